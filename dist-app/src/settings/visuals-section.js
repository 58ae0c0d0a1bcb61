// The Visuals page: theme and brightness, the UI and text colours, the highlight colours,
// lengths and claims, and the media simplification and video settings.

import { mountSelect } from '../menu/menu-select.js';
import { THEMES, cleanTheme } from '../theme/themes.js';
import { cleanBrightness } from '../theme/brightness.js';
import { liveToken, followTheme } from '../theme/theme-apply.js';
import {
  PALETTE,
  paletteEntry,
  highlightHex,
  DEFAULT_USER_COLOUR,
  DEFAULT_AI_COLOUR,
} from '../highlight/highlight-palette.js';
import { releaseClaim } from '../highlight/highlight.js';
import { make, textEl, section, hint, button, checkbox } from './settings-dom.js';

export const HIGHLIGHT_MS_MIN = 450;
export const HIGHLIGHT_MS_MAX = 60000;
export const HIGHLIGHT_MS_DEFAULT = 1200;

/** Seconds typed into a length field, as the milliseconds stored: clamped, rounded, 1200 for no number. */
export function highlightMsFromSeconds(value) {
  const n = typeof value === 'number' ? value : Number.parseFloat(value);
  if (!Number.isFinite(n)) return HIGHLIGHT_MS_DEFAULT;
  return Math.min(HIGHLIGHT_MS_MAX, Math.max(HIGHLIGHT_MS_MIN, Math.round(n * 1000)));
}

/** A stored length, cleaned the same way (1200 when absent). */
export function cleanHighlightMs(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return HIGHLIGHT_MS_DEFAULT;
  return Math.min(HIGHLIGHT_MS_MAX, Math.max(HIGHLIGHT_MS_MIN, Math.round(value)));
}

const HEX = /^#[0-9a-f]{6}$/;
const COLOUR_ROWS = Object.freeze([
  {
    key: 'uiColour',
    label: 'UI',
    preview: 'ui',
    token: '--surface-base',
    change: 'ui colour',
    hint: 'The top bar, the dock, menus and panels. The three shades under it are worked out from what you pick, so nothing ends up the same colour as the thing behind it.',
  },
  {
    key: 'inkColour',
    label: 'Text and glyphs',
    preview: 'ink',
    token: '--text-primary',
    change: 'text and glyphs colour',
    hint: 'Every word and every icon — icons take the colour of the text around them, so they are one setting. Dimmer text keeps its distance from the brightest, at whatever colour you choose.',
  },
]);

const HIGHLIGHT_ROWS = Object.freeze([
  {
    colourKey: 'highlightColor',
    msKey: 'highlightMs',
    colourLabel: 'Your highlight colour',
    msLabel: 'Your highlight lasts',
    def: DEFAULT_USER_COLOUR,
  },
  {
    colourKey: 'aiHighlightColor',
    msKey: 'aiHighlightMs',
    colourLabel: 'AI highlight colour',
    msLabel: 'AI highlights last',
    def: DEFAULT_AI_COLOUR,
  },
]);

const MEDIA_HINTS = Object.freeze([
  'Zoomed out past this, cards drop their pictures, video and sound and show their text instead; at half this zoom they give up the text too and become dots. Set it lower to keep detail further out, or higher to spare a machine that is working hard. A selected card — and any card with a clip open — keeps its media at any zoom, and a board of under 120 cards is left alone: there is nothing there to save.',
  'Never means never: every card stays exactly as it is at every zoom, dots included, and the limit on how many cards can be drawn in full at once comes off with it. On a board of a few thousand cards, zoomed out to see all of them, that is every picture on the board decoded at once — which is the point of the setting, and is worth knowing before a big board feels slow. Cards off screen are still skipped.',
  'This percentage is a real zoom level, not the 0-100 in the zoom pill. The pill says how far in you are along this board\u2019s own range, so on a big board the two will not match — they are measuring different things.',
]);

export const MEDIA_ZOOM_DEFAULT = 0.2;

/** The media settings kept in the application state: `mediaZoom` (0 to 0.6) and `multiVideo`. */
export function mediaPrefsFromState(state) {
  const s = state && typeof state === 'object' ? state : {};
  const z =
    typeof s.mediaZoom === 'number' && Number.isFinite(s.mediaZoom)
      ? Math.min(0.6, Math.max(0, Math.round(s.mediaZoom * 100) / 100))
      : MEDIA_ZOOM_DEFAULT;
  return { mediaZoom: z, multiVideo: typeof s.multiVideo === 'boolean' ? s.multiVideo : true };
}

// The media settings through the storage door's state keeper, merged into the stored state.
export function stateMediaPrefs(keeper) {
  const read = () => {
    try {
      const loaded = keeper?.load?.();
      return mediaPrefsFromState(loaded?.ok ? loaded.state : null);
    } catch {
      return mediaPrefsFromState(null);
    }
  };
  const write = (patch) => {
    try {
      const loaded = keeper?.load?.();
      if (loaded?.ok) keeper.save({ ...loaded.state, ...patch });
    } catch {
      // Kept as shown; the next read says what was stored.
    }
  };
  return { read, setZoom: (v) => write({ mediaZoom: v }), setMultiVideo: (b) => write({ multiVideo: Boolean(b) }) };
}

const HIGHLIGHT_HINT =
  'The light bulb in the strip along the bottom flashes each selected card, its children and the lines between them, then leaves a faint glow. Clicking a card, or double-clicking the empty board, puts it out — panning and reaching for the panels leave it lit.';
const CLAIMS_HINT =
  'An assistant is known by one colour and may borrow any other that nobody holds. Your own colour is never one it can take. The tag on a glow is what tells you who lit a card — so you may still wear an assistant\u2019s colour yourself. Delete a claim to hand the colour back.';
const MULTI_VIDEO_HINT =
  'On, a clip keeps playing when you start another. Off, starting one stops the rest. Either way a clip that is playing keeps its full card however far you zoom out, so you can always see where the sound is coming from.';

/** The Visuals page `{el, reveal, destroy}`. */
export function buildVisualsSection({ store, media, doc = globalThis.document }) {
  // The page's state record; the group builders below take it.
  const v = { store, media, doc, selects: [] };
  const el = make(doc, 'div', 'settings-page-body');
  const theme = themeGroup(v);
  const colour = colourGroup(v);
  const hl = highlightGroup(v);
  const mediaPart = mediaGroup(v);
  el.append(theme.el, colour.el, hl.el, mediaPart.el);

  function paintBoard() {
    theme.select.setValue(boardTheme(v));
    colour.paints.forEach((p) => p());
    hl.paints.forEach((p) => p());
    hl.paintClaims();
  }
  const stops = [store.on('change', paintBoard), followTheme(paintBoard, doc)];
  paintBoard();

  return {
    el,
    reveal() {
      theme.paintBrightness();
      paintBoard();
      mediaPart.paint();
    },
    destroy() {
      stops.forEach((stop) => stop());
      v.selects.forEach((s) => s.destroy());
    },
  };
}

const settingsOf = (v) => v.store.doc?.settings ?? {};
const boardTheme = (v) => cleanTheme(settingsOf(v).theme);

// Theme and brightness.
function themeGroup(v) {
  const { store, doc } = v;
  const group = section(doc, 'Theme and highlight');
  const themeRow = make(doc, 'div', 'settings-row');
  themeRow.append(textEl(doc, 'span', 'settings-label', 'Theme'));
  const themeMount = make(doc, 'div', 'settings-control');
  themeRow.append(themeMount);
  const select = mountSelect({
    mount: themeMount,
    label: 'Theme',
    options: THEMES.map((t) => ({ id: t.id, label: t.label })),
    value: boardTheme(v),
    ownerKey: 'settings-select',
    onChange: ({ id }) => store.emit('theme-pick', { theme: cleanTheme(id) }),
  });
  v.selects.push(select);
  const brightRow = make(doc, 'div', 'settings-row');
  const slider = make(doc, 'input', 'settings-slider', {
    type: 'range',
    min: '25',
    max: '175',
    step: '5',
    'aria-label': 'App brightness',
  });
  const readout = textEl(doc, 'span', 'settings-readout', '100%');
  brightRow.append(textEl(doc, 'span', 'settings-label', 'App brightness'), slider, readout);
  slider.addEventListener('input', () => {
    readout.textContent = `${slider.value}%`;
    store.emit('brightness-preview', { level: Number(slider.value) / 100 });
  });
  slider.addEventListener('change', () => store.emit('brightness-pick', { level: Number(slider.value) / 100 }));
  group.append(
    themeRow,
    hint(doc, 'Node spacing moved to the Arrange panel, beside the layout it changes. One control, one home.'),
    brightRow,
  );
  const paintBrightness = () => {
    const level = cleanBrightness(settingsOf(v).appBrightness);
    slider.value = String(Math.round(level * 100));
    readout.textContent = `${slider.value}%`;
  };
  return { el: group, select, paintBrightness };
}

function colourGroup(v) {
  const group = section(v.doc, 'Colour');
  const paints = COLOUR_ROWS.map((row) => colourRow(v, row, group));
  return { el: group, paints };
}

// One colour of the chrome: a picker previewing as it moves, and a way back to the theme's.
function colourRow(v, row, group) {
  const { store, doc } = v;
  const line = make(doc, 'div', 'settings-row');
  const swatch = make(doc, 'span', 'settings-swatch', { 'aria-hidden': 'true' });
  const input = make(doc, 'input', 'settings-colour', { type: 'color', 'aria-label': row.label });
  const reset = button(doc, 'Use the theme\u2019s', `settings-${row.preview}-reset`, 'btn btn-quiet');
  line.append(textEl(doc, 'span', 'settings-label', row.label), swatch, input, reset);
  input.addEventListener('input', () => store.emit('chrome-preview', { [row.preview]: input.value.toLowerCase() }));
  input.addEventListener('change', () => {
    store.emit('chrome-preview', null);
    const value = input.value.toLowerCase();
    store.mutate(row.change, (d) => {
      d.settings[row.key] = value;
    });
  });
  reset.addEventListener('click', () => {
    store.emit('chrome-preview', null);
    store.mutate(`${row.change} back to the theme`, (d) => {
      d.settings[row.key] = null;
    });
  });
  group.append(line, hint(doc, row.hint));
  return () => {
    const settings = settingsOf(v);
    const stored = typeof settings[row.key] === 'string' && HEX.test(settings[row.key]) ? settings[row.key] : null;
    const shown = stored ?? liveToken(row.token, doc) ?? '#808080';
    // The colour being chosen previews on the page; the page repainting must not take it back.
    if (doc.activeElement !== input) input.value = shown;
    swatch.style.background = shown;
    reset.hidden = stored === null;
  };
}

function highlightGroup(v) {
  const { doc } = v;
  const group = section(doc, 'Highlight');
  group.append(hint(doc, HIGHLIGHT_HINT));
  const paints = HIGHLIGHT_ROWS.map((row) => highlightRow(v, row, group));
  group.append(hint(doc, CLAIMS_HINT));
  const claims = make(doc, 'div', 'settings-claims');
  group.append(claims);
  const paintClaims = () => paintClaimList(v, claims);
  return { el: group, paints, paintClaims };
}

// One side's highlight: its colour from the palette and how long it lasts.
function highlightRow(v, row, group) {
  const { store, doc } = v;
  const line = make(doc, 'div', 'settings-row');
  const swatch = make(doc, 'span', 'settings-swatch', { 'aria-hidden': 'true' });
  const mount = make(doc, 'div', 'settings-control');
  line.append(textEl(doc, 'span', 'settings-label', row.colourLabel), swatch, mount);
  const pick = mountSelect({
    mount,
    label: row.colourLabel,
    options: PALETTE.map((p) => ({ id: p.id, label: p.label })),
    ownerKey: 'settings-select',
    onChange: ({ id }) =>
      store.mutate(`highlight ${row.colourKey}`, (d) => {
        d.settings[row.colourKey] = id;
      }),
  });
  v.selects.push(pick);
  const msLine = make(doc, 'div', 'settings-row');
  const field = make(doc, 'input', 'settings-number', {
    type: 'number',
    min: '0.5',
    max: '60',
    step: '0.1',
    'aria-label': row.msLabel,
  });
  msLine.append(
    textEl(doc, 'span', 'settings-label', row.msLabel),
    field,
    textEl(doc, 'span', 'settings-unit', 'seconds'),
  );
  field.addEventListener('change', () => {
    const ms = highlightMsFromSeconds(field.value);
    store.mutate(`highlight ${row.msKey}`, (d) => {
      d.settings[row.msKey] = ms;
    });
    field.value = String(ms / 1000);
  });
  group.append(line, msLine);
  return () => {
    const stored = settingsOf(v)[row.colourKey];
    const id = typeof stored === 'string' && paletteEntry(stored) ? stored : row.def;
    pick.setValue(id);
    swatch.style.background = highlightHex(id, boardTheme(v));
    if (doc.activeElement !== field) field.value = String(cleanHighlightMs(settingsOf(v)[row.msKey]) / 1000);
  };
}

function paintClaimList(v, claims) {
  const { doc } = v;
  const settings = settingsOf(v);
  const map = settings.highlightClaims && typeof settings.highlightClaims === 'object' ? settings.highlightClaims : {};
  const ids = Object.keys(map).sort();
  if (ids.length === 0) {
    claims.replaceChildren(hint(doc, 'No assistant has claimed a colour yet.'));
    return;
  }
  claims.replaceChildren(...ids.map((id) => claimLine(v, claims, id, map[id])));
}

function claimLine(v, claims, id, claim) {
  const { doc } = v;
  const line = make(doc, 'div', 'settings-row');
  const swatch = make(doc, 'span', 'settings-swatch', { 'aria-hidden': 'true' });
  swatch.style.background = highlightHex(id, boardTheme(v));
  const by = typeof claim?.by === 'string' && claim.by.trim() ? claim.by : 'An assistant that did not name itself';
  const colour = paletteEntry(id)?.label ?? id;
  const del = button(doc, 'Delete', `settings-claim-${id}`, 'btn btn-danger-quiet');
  // Claims live outside the undo history, as the agents' claims are written.
  del.addEventListener('click', () => {
    releaseClaim(v.store, id);
    paintClaimList(v, claims);
  });
  line.append(swatch, textEl(doc, 'span', 'settings-label', by), textEl(doc, 'span', 'settings-meta', colour), del);
  return line;
}

const zoomText = (value) => (Number(value) === 0 ? 'Never' : `${value}%`);

function mediaGroup(v) {
  const { doc, media } = v;
  const group = section(doc, 'Media');
  const zoomLine = make(doc, 'div', 'settings-row');
  const zoom = make(doc, 'input', 'settings-slider', {
    type: 'range',
    min: '0',
    max: '60',
    step: '1',
    'aria-label': 'Simplify cards below this zoom',
  });
  const zoomReadout = textEl(doc, 'span', 'settings-readout', '');
  const multi = checkbox(doc, 'Allow several videos to play at the same time', true, (on) =>
    media?.setMultiVideo?.(on),
  );
  const paint = () => {
    const prefs = media?.read?.() ?? mediaPrefsFromState(null);
    const pct = Math.round(prefs.mediaZoom * 100);
    zoom.value = String(pct);
    zoomReadout.textContent = zoomText(pct);
    multi.box.checked = prefs.multiVideo;
  };
  zoom.addEventListener('input', () => {
    zoomReadout.textContent = zoomText(zoom.value);
  });
  zoom.addEventListener('change', () => {
    media?.setZoom?.(Number(zoom.value) / 100);
    paint();
  });
  zoomLine.append(textEl(doc, 'span', 'settings-label', 'Simplify cards below'), zoom, zoomReadout);
  group.append(zoomLine, ...MEDIA_HINTS.map((t) => hint(doc, t)), multi.row, hint(doc, MULTI_VIDEO_HINT));
  return { el: group, paint };
}
