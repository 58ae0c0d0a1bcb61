// The searchable list of dictation languages: one card per language with its download,
// use, uninstall or cancel action. It keeps no state of its own beyond the last snapshot and
// the query; every action goes to the handlers it was given.

import { make, textEl } from './settings-dom.js';
import { busyRing, setBusy } from '../common/busy-ring.js';
import { searchLanguages } from '../voice/seam.js';
import { languageDetails } from './voice-options.js';

const CACHED_TIP = 'This language is loaded and held in memory, so dictation starts without rebuilding it.';
const keepKeys = (el) => el.addEventListener('keydown', (e) => e.stopPropagation());

export function createPackagesView(actions = {}, doc = globalThis.document) {
  const el = make(doc, 'section', 'settings-sect voice-packages');
  const title = textEl(doc, 'h3', 'settings-sect-title', 'Dictation languages');
  // The view's state record; the free functions below take it.
  const v = {
    doc,
    call: (name, value) => actions[name]?.(value),
    last: null,
    explain: textEl(doc, 'p', 'voice-hint', ''),
    search: make(doc, 'input', 'voice-search', {
      type: 'search',
      placeholder: 'Search languages — French, es, 中文…',
      'aria-label': 'Search dictation languages',
      'data-chrome-key': 'language-search',
    }),
    list: make(doc, 'div', 'pkg-lang-list', { role: 'list' }),
    empty: textEl(doc, 'p', 'voice-hint pkg-empty', ''),
  };
  v.empty.hidden = true;
  el.append(title, v.explain, v.search, v.list, v.empty);
  keepKeys(v.search);
  v.search.addEventListener('input', () => paint(v));

  return {
    el,
    query: () => v.search.value,
    refresh(state) {
      v.last = state ?? null;
      paint(v);
    },
  };
}

function actionButton(v, label, key, className, onClick, disabled = false) {
  const b = make(v.doc, 'button', className, { type: 'button', 'data-chrome-key': key });
  b.textContent = label;
  b.disabled = disabled;
  b.addEventListener('click', onClick);
  return b;
}

function card(v, row, langs) {
  const { doc } = v;
  const active = row.id === langs.active;
  const held = row.installed && Boolean(langs.held) && row.id === langs.held;
  const c = make(doc, 'div', 'pkg-lang', { role: 'listitem', 'data-state': row.state, 'data-language': row.tag });
  if (active) c.setAttribute('data-active', '');
  if (held) c.setAttribute('data-held', '');
  const details = languageDetails(row);
  const info = actionButton(v, '', `language-info:${row.tag}`, 'pkg-info', () => v.call('showDetail', details.text));
  info.append(textEl(doc, 'span', null, '!'));
  info.title = details.text;
  info.setAttribute('aria-label', details.name);
  const name = make(doc, 'span', 'pkg-name');
  name.append(doc.createTextNode(row.language), textEl(doc, 'span', 'pkg-tag', row.tag));
  const meta = textEl(doc, 'span', 'pkg-meta', `${row.size} · ${row.files} files`);
  // A failed download says so on its card, with what to do, until the next try.
  const problem = row.state === 'error' ? textEl(doc, 'span', 'pkg-problem', row.reason ?? '') : null;
  const acts = make(doc, 'span', 'pkg-actions');
  acts.append(busyRing(`Downloading ${row.language} — ${row.size}`, doc));
  setBusy(acts, row.state === 'installing');
  acts.append(...cardActions(v, row, active, held));
  c.append(info, name, meta, acts);
  if (problem) c.append(problem);
  return c;
}

// Use and uninstall an installed language, cancel a download, or download.
function cardActions(v, row, active, held) {
  const { doc, call } = v;
  if (row.installed) {
    const out = [
      actionButton(
        v,
        active ? 'Dictating in this' : 'Dictate in this',
        `language-use:${row.tag}`,
        'btn btn-quiet',
        () => call('use', row.id),
        active,
      ),
    ];
    if (held) {
      const mark = textEl(doc, 'span', 'pkg-held', 'cached');
      mark.title = CACHED_TIP;
      out.push(mark);
    }
    out.push(
      actionButton(v, 'Uninstall', `language-remove:${row.tag}`, 'btn btn-quiet', () => call('uninstall', row.id)),
    );
    return out;
  }
  if (row.state === 'installing')
    return [actionButton(v, 'Cancel', `language-cancel:${row.tag}`, 'btn btn-quiet', () => call('cancel'))];
  return [
    actionButton(v, `Download ${row.size}`, `language-install:${row.tag}`, 'btn btn-primary', () =>
      call('install', row.id),
    ),
  ];
}

function paint(v) {
  const { search, list, empty } = v;
  const langs = v.last?.languages ?? { available: false, languages: [], active: '' };
  const rows = Array.isArray(langs.languages) ? langs.languages : [];
  v.explain.textContent = langs.available
    ? 'The microphone needs one of these downloaded before it works. Each downloads once, into the same engine, and can be uninstalled again.'
    : langs.reason || 'Dictation languages need the desktop build.';
  const shown = searchLanguages(rows, search.value);
  list.replaceChildren(...shown.map((row) => card(v, row, langs)));
  const q = search.value.trim();
  empty.hidden = shown.length > 0;
  empty.textContent =
    shown.length === 0 && langs.available
      ? `No language matches “${q}”. This build ships ${rows.length} in the sherpa engine it already uses.`
      : '';
}
