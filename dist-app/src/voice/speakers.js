// The 48 reply speakers the installed voice package renders. The list mirrors the native voice
// catalogue row for row (same order, names and speaker ids); the page test holds the two together.

export const PACKAGE_ID = 'kokoro.multi.v1_0';

// Speaker ids that no listed voice uses: the package's voices.bin holds them, the app offers none.
export const WITHHELD_SIDS = Object.freeze([37, 38, 39, 40, 41]);

export const LOCALE_LABEL = Object.freeze({
  'en-US': 'English (US)',
  'en-GB': 'English (UK)',
  'es-ES': 'Spanish',
  'fr-FR': 'French',
  'hi-IN': 'Hindi',
  'it-IT': 'Italian',
  'pt-BR': 'Portuguese',
  'zh-CN': 'Mandarin',
});

// short name, display name, locale, gender, speaker id
const ROWS = [
  ['af_alloy', 'Alloy — U.S. female', 'en-US', 'female', 0],
  ['af_aoede', 'Aoede — U.S. female', 'en-US', 'female', 1],
  ['af_bella', 'Bella — U.S. female', 'en-US', 'female', 2],
  ['af_heart', 'Heart — U.S. female', 'en-US', 'female', 3],
  ['af_jessica', 'Jessica — U.S. female', 'en-US', 'female', 4],
  ['af_kore', 'Kore — U.S. female', 'en-US', 'female', 5],
  ['af_nicole', 'Nicole — U.S. female', 'en-US', 'female', 6],
  ['af_nova', 'Nova — U.S. female', 'en-US', 'female', 7],
  ['af_river', 'River — U.S. female', 'en-US', 'female', 8],
  ['af_sarah', 'Sarah — U.S. female', 'en-US', 'female', 9],
  ['af_sky', 'Sky — U.S. female', 'en-US', 'female', 10],
  ['am_adam', 'Adam — U.S. male', 'en-US', 'male', 11],
  ['am_echo', 'Echo — U.S. male', 'en-US', 'male', 12],
  ['am_eric', 'Eric — U.S. male', 'en-US', 'male', 13],
  ['am_fenrir', 'Fenrir — U.S. male', 'en-US', 'male', 14],
  ['am_liam', 'Liam — U.S. male', 'en-US', 'male', 15],
  ['am_michael', 'Michael — U.S. male', 'en-US', 'male', 16],
  ['am_onyx', 'Onyx — U.S. male', 'en-US', 'male', 17],
  ['am_puck', 'Puck — U.S. male', 'en-US', 'male', 18],
  ['am_santa', 'Santa — U.S. male', 'en-US', 'male', 19],
  ['bf_alice', 'Alice — U.K. female', 'en-GB', 'female', 20],
  ['bf_emma', 'Emma — U.K. female', 'en-GB', 'female', 21],
  ['bf_isabella', 'Isabella — U.K. female', 'en-GB', 'female', 22],
  ['bf_lily', 'Lily — U.K. female', 'en-GB', 'female', 23],
  ['bm_daniel', 'Daniel — U.K. male', 'en-GB', 'male', 24],
  ['bm_fable', 'Fable — U.K. male', 'en-GB', 'male', 25],
  ['bm_george', 'George — U.K. male', 'en-GB', 'male', 26],
  ['bm_lewis', 'Lewis — U.K. male', 'en-GB', 'male', 27],
  ['ef_dora', 'Dora — Spanish female', 'es-ES', 'female', 28],
  ['em_alex', 'Alex — Spanish male', 'es-ES', 'male', 29],
  ['ff_siwis', 'Siwis — French female', 'fr-FR', 'female', 30],
  ['hf_alpha', 'Alpha — Hindi female', 'hi-IN', 'female', 31],
  ['hf_beta', 'Beta — Hindi female', 'hi-IN', 'female', 32],
  ['hm_omega', 'Omega — Hindi male', 'hi-IN', 'male', 33],
  ['hm_psi', 'Psi — Hindi male', 'hi-IN', 'male', 34],
  ['if_sara', 'Sara — Italian female', 'it-IT', 'female', 35],
  ['im_nicola', 'Nicola — Italian male', 'it-IT', 'male', 36],
  ['pf_dora', 'Dora — Portuguese female', 'pt-BR', 'female', 42],
  ['pm_alex', 'Alex — Portuguese male', 'pt-BR', 'male', 43],
  ['pm_santa', 'Santa — Portuguese male', 'pt-BR', 'male', 44],
  ['zf_xiaobei', 'Xiaobei — Mandarin female', 'zh-CN', 'female', 45],
  ['zf_xiaoni', 'Xiaoni — Mandarin female', 'zh-CN', 'female', 46],
  ['zf_xiaoxiao', 'Xiaoxiao — Mandarin female', 'zh-CN', 'female', 47],
  ['zf_xiaoyi', 'Xiaoyi — Mandarin female', 'zh-CN', 'female', 48],
  ['zm_yunjian', 'Yunjian — Mandarin male', 'zh-CN', 'male', 49],
  ['zm_yunxi', 'Yunxi — Mandarin male', 'zh-CN', 'male', 50],
  ['zm_yunxia', 'Yunxia — Mandarin male', 'zh-CN', 'male', 51],
  ['zm_yunyang', 'Yunyang — Mandarin male', 'zh-CN', 'male', 52],
];

export const SPEAKERS = Object.freeze(
  ROWS.map(([upstreamName, displayName, locale, gender, sid]) =>
    Object.freeze({ id: `${PACKAGE_ID}.${upstreamName}`, sid, upstreamName, displayName, locale, gender }),
  ),
);

const BY_ID = new Map(SPEAKERS.map((s) => [s.id, s]));

export function speakerById(id) {
  return typeof id === 'string' ? (BY_ID.get(id) ?? null) : null;
}

export function speakerGroups() {
  const groups = new Map();
  for (const voice of SPEAKERS) {
    if (!groups.has(voice.locale)) {
      groups.set(voice.locale, { locale: voice.locale, label: LOCALE_LABEL[voice.locale] ?? voice.locale, voices: [] });
    }
    groups.get(voice.locale).voices.push(voice);
  }
  return [...groups.values()];
}
