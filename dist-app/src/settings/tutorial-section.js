// The settings panel's "Tutorial" section: chapters of lessons, each a few paragraphs and one
// picture of the real app with numbered marks over it and a numbered list of what each mark is.
// It only reads; nothing in it changes a setting. The pictures are page files under "tutorial/",
// each taken by its own capture script (tools/tutorial/shots/<from>).

import { make, textEl } from './settings-dom.js';

export const PLACEHOLDER_ACCOUNT = 'you';
export const TUTORIAL_HEAD = Object.freeze({
  title: 'How this app works',
  line: 'Pictures of the real app with the important parts marked, and a line about each mark underneath. Nothing here changes a setting — read as much or as little of it as you like, in any order.',
  chapters: 'Tutorial chapters',
});

// Tour sounds shipped beside the pages: the quick intro's step cue, and three that travel with
// the page files and that no part of the page plays.
export const TOUR_SOUNDS = Object.freeze(['intro-step.mp3', 'tour-chapter.mp3', 'tour-done.mp3', 'tour-step.mp3']);

// A shared sentence the settings panel appends to its description of highlighting.
export const HIGHLIGHT_PUT_OUT =
  'Clicking a card, or double-clicking the empty board, puts it out — panning and reaching for the panels leave it lit.';

const box = (x, y, w, h, text) => Object.freeze({ kind: 'box', x, y, w, h, text });
const pin = (x, y, text) => Object.freeze({ kind: 'pin', x, y, text });
const shot = (file, w, h, alt, from) => Object.freeze({ file, w, h, alt, from });
const lesson = (id, title, body, picture, notes = []) =>
  Object.freeze({ id, title, body: Object.freeze(body), shot: picture, notes: Object.freeze(notes) });
const chapter = (id, title, blurb, lessons) => Object.freeze({ id, title, blurb, lessons: Object.freeze(lessons) });

export const TUTORIAL = Object.freeze({
  version: 1,
  shotRoot: 'tutorial/',
  chapters: Object.freeze([
    chapter('around-the-app', 'Around the app', 'The surfaces the app is built from, and where each one sits.', [
      lesson(
        'where-things-live',
        'Where things live',
        [
          'Vantrel is a board of cards, with a few surfaces around it. This is where each one sits.',
          'The numbers on the picture match the list under it.',
        ],
        shot(
          'the-app.png',
          1258,
          802,
          'The whole app: the top bar, a board with two cards joined by a line, the tray along the bottom, and the Inspector down the right.',
          'the-app.mjs',
        ),
        [
          box(
            0.0,
            0.0,
            1.0,
            0.0499,
            'The top bar. Menus on the left, the board’s name in the middle, and the panel switches on the right.',
          ),
          box(
            0.4308,
            0.6758,
            0.1049,
            0.0527,
            'A card. Click one to select it; the small squares at its corners drag to make the whole card bigger or smaller, text and all.',
          ),
          box(
            0.4114,
            0.866,
            0.1773,
            0.0287,
            'The tray. It appears when something is selected and every button on it acts on that selection.',
          ),
          box(
            0.6502,
            0.0499,
            0.3498,
            0.8803,
            'The Inspector. Everything about the one selected card — its status, its writing, its dates, its tags.',
          ),
        ],
      ),
    ]),
    chapter(
      'the-board',
      'The board',
      'What a board actually is, how to move around one, and how to pick things up off it.',
      [
        lesson(
          'around-the-board',
          'Moving around the board',
          [
            'A board is one file of cards. The part you see is a window onto it: drag the empty board to pan, and turn the wheel to zoom towards the pointer.',
            'Fit to content brings every card back into view at once.',
          ],
          shot(
            'the-board.png',
            1258,
            802,
            'A board of several cards in a tree, with the tool pad at the top left, the zoom cluster at the top and the dock along the bottom.',
            'the-board.mjs',
          ),
          [
            box(0.0, 0.0, 1.0, 0.0499, 'The top bar: the board’s menus, its name and the panel switches.'),
            box(
              0.0064,
              0.0599,
              0.0541,
              0.1297,
              'The tool pad. Its buttons decide how the board is drawn: the grid, merged lines, companion wires, square lines and hiding the interface.',
            ),
            box(0.4587, 0.0599, 0.0827, 0.0324, 'The zoom cluster: zoom out, the current zoom, zoom in.'),
            box(
              0.37,
              0.8965,
              0.2599,
              0.0337,
              'The dock: search, the assistant, undo and redo, fit to content and the radar.',
            ),
            box(
              0.1,
              0.18,
              0.8,
              0.65,
              'The board itself. Drag an empty spot to pan; the wheel zooms towards the pointer.',
            ),
            pin(0.5, 0.5, 'Double-click an empty spot of the board to start a new card there.'),
          ],
        ),
        lesson(
          'the-grid',
          'The grid behind the board',
          [
            'The grid is a drawing behind the cards. The grid button on the pad turns it on; right-click the same button and choose Edit Grid Settings for the panel in this picture.',
            'Its knobs change the gaps, the lines and whether dragging snaps to them.',
          ],
          shot(
            'the-grid.png',
            724,
            1624,
            'The grid panel with its knobs for spacing, lines, major lines, zoom and snapping.',
            'the-grid.mjs',
          ),
          [
            box(0.0249, 0.0111, 0.9337, 0.0468, 'The panel’s title and its close button.'),
            box(
              0.058,
              0.0579,
              0.8674,
              0.1723,
              'Spacing: the gap across and the gap down, in board units, kept the same unless you untick the link.',
            ),
            box(
              0.058,
              0.2302,
              0.8674,
              0.2147,
              'Lines: which lines are drawn, how thick, in what colour and how strongly.',
            ),
            box(0.058, 0.445, 0.8674, 0.0837, 'Major lines: every so many lines, one is drawn heavier.'),
            box(
              0.058,
              0.5287,
              0.8674,
              0.1166,
              'Zoom: how dense the grid may get as you zoom out, and whether it fades instead of coarsening. Snapping, under it as you scroll, makes dragged cards snap to these lines.',
            ),
            box(0.0249, 0.6453, 0.9337, 0.053, 'Reset to defaults puts every knob back at once.'),
            box(0.0, 0.705, 1.0, 0.295, 'The board behind the panel shows every change as you make it.'),
          ],
        ),
      ],
    ),
    chapter(
      'the-card',
      'A card, end to end',
      'Making one, naming it, moving it, folding it, pinning it — and cutting the line it hangs from.',
      [
        lesson(
          'a-card-of-your-own',
          'Make a card, name it, move it',
          [
            'Select a card and press Tab for a child, or Enter for a sibling. Type to name it; Enter keeps the name.',
            'Drag a card to move it. Drop it on another card to hang it there.',
          ],
          shot('a-card.png', 483, 378, 'A selected card with a child below it, joined by a line.', 'a-card.mjs'),
          [
            box(0.3, 0.05, 0.398, 0.22, 'The selected card: its outline is lit.'),
            box(0.3, 0.73, 0.398, 0.17, 'Its child, made with Tab.'),
            box(0.47, 0.27, 0.06, 0.46, 'The line from the child to its parent.'),
            pin(0.3085, 0.1058, 'The corner squares resize the whole card, text and all.'),
            pin(0.46, 0.21, 'Double-click the text to rename the card in place.'),
          ],
        ),
        lesson(
          'folding-a-branch',
          'Folding a branch away',
          [
            'A card with children can fold them out of sight. A folded card shows how many cards it holds.',
            'Unfold it again with the same control; nothing inside a fold is lost.',
          ],
          shot(
            'folding-a-branch.png',
            1258,
            802,
            'A board where one branch is folded and its card shows the count of cards it hides.',
            'folding-a-branch.mjs',
          ),
          [
            box(0.2611, 0.4651, 0.1249, 0.0727, 'The folded card. Its children are hidden, not deleted.'),
            box(0.5154, 0.4651, 0.2839, 0.2722, 'A branch that is still open.'),
            pin(0.3683, 0.4871, 'The fold control: click it to fold or unfold the branch.'),
          ],
        ),
        lesson(
          'pinning-a-card',
          'Pinning a card down',
          ['A pinned card stays where you put it when the board is arranged for you.'],
          shot('a-pinned-card.png', 850, 220, 'A card marked as pinned beside one that is not.', 'a-pinned-card.mjs'),
          [
            box(0.05, 0.2, 0.4, 0.6, 'A pinned card: Arrange leaves it where it is.'),
            pin(0.167, 0.4056, 'The pin mark on the card, just left of this badge.'),
          ],
        ),
        lesson(
          'the-line-between-two-cards',
          'The line between two cards',
          [
            'Right-click the line between a card and its parent for its menu: recolour it, or cut it so the card becomes a root of its own.',
          ],
          shot(
            'the-line-menu.png',
            1350,
            764,
            'The menu of a line between two cards, open beside the line.',
            'the-line-menu.mjs',
          ),
          [
            box(0.477, 0.277, 0.102, 0.077, 'The parent card.'),
            box(0.477, 0.636, 0.102, 0.058, 'The child card.'),
            box(
              0.53,
              0.493,
              0.185,
              0.142,
              'The line’s menu: its colour, and detaching the child so it becomes a root of its own.',
            ),
          ],
        ),
        lesson(
          'auto-colour-a-branch',
          'Auto colour',
          [
            'Auto colour gives every branch of a card a colour of its own, so branches are easy to tell apart at a glance. It is one change, and one undo takes it back.',
          ],
          shot('auto-colour.png', 1258, 802, 'A board whose branches each have their own colour.', 'auto-colour.mjs'),
          [
            box(0.145, 0.235, 0.77, 0.515, 'Branches coloured apart from each other.'),
            box(0.519, 0.893, 0.0303, 0.0407, 'Undo, in the dock, takes the whole colouring back in one step.'),
          ],
        ),
      ],
    ),
    chapter('the-tray', 'The tray', 'The buttons that appear along the bottom when a card is selected, one by one.', [
      lesson(
        'tray-buttons',
        'Every button on the tray',
        ['The tray appears when something is selected. Every button on it acts on the whole selection.'],
        shot(
          'the-tray.png',
          726,
          192,
          'The tray with its buttons, as it shows when a card is selected.',
          'the-tray.mjs',
        ),
        [
          'Make the card smaller, text and all.',
          'How the lines to its children are drawn.',
          'Light it up for a moment, so it is easy to find.',
          'Pin it where it is: Arrange leaves it alone.',
          'Focus: bring it and its branch into view.',
          'Its colour.',
          'Wire it to another card as a companion.',
          'Attach a file to it.',
          'Add a link to it.',
          'Delete it; one undo brings it back.',
          'Make the card bigger, text and all.',
        ].map((text, i) => pin(Number((0.3278 + i * 0.0344).toFixed(4)), 0.4948, text)),
      ),
    ]),
    chapter('the-inspector', 'The Inspector', 'Everything about the one card you have selected, row by row.', [
      lesson(
        'inspector-rows',
        'Open it, and read the top',
        [
          'The Inspector switch in the top bar opens it. It shows the one selected card; Save keeps what you typed as one step, Revert drops it.',
        ],
        shot(
          'the-inspector.png',
          896,
          1412,
          'The Inspector open on a selected card, with one field typed and not saved yet.',
          'the-inspector.mjs',
        ),
        [
          // Each pin sits at the left end of the row it names.
          pin(0.1456, 0.0878, 'The card’s key: its short name for links and the assistant.'),
          pin(0.03, 0.2257, 'Its status.'),
          pin(0.03, 0.3204, 'Its title line.'),
          pin(0.03, 0.457, 'Its notes.'),
          pin(0.03, 0.8122, 'How it should be judged.'),
          pin(0.03, 0.5807, 'Its due day.'),
          pin(0.03, 0.6605, 'Its tags.'),
          pin(0.03, 0.9157, 'Its companions and attachments, folded until you open them.'),
          pin(0.03, 0.1402, 'Save and Revert: shown while a typed field is not kept yet.'),
        ],
      ),
    ]),
    chapter(
      'the-node-browser',
      'The Node browser',
      'Every card on the board as a list, including the ones a fold is hiding.',
      [
        lesson(
          'node-browser',
          'The card list',
          [
            'The Node browser lists every card of the board as an indented tree, folded branches included. Click a row to go to its card.',
          ],
          shot(
            'the-node-browser.png',
            880,
            724,
            'The Node browser listing the cards of a board as an indented tree.',
            'the-node-browser.mjs',
          ),
          [
            box(0.0, 0.0, 1.0, 0.1188, 'The drawer’s head: its search and its close button.'),
            box(0.0, 0.1188, 1.0, 0.8812, 'The list: one row per card, indented under its parent.'),
            pin(0.08, 0.2429, 'A root card.'),
            pin(0.11, 0.3147, 'A child, one step in.'),
            pin(0.79, 0.5302, 'The fold of a branch: how many cards it hides.'),
            pin(0.975, 0.2429, 'How many cards a row holds.'),
            pin(0.4, 0.3866, 'Click a row to bring its card into view.'),
            pin(0.4, 0.602, 'Cards hidden by a fold are listed too.'),
          ],
        ),
      ],
    ),
    chapter(
      'where-things-are-kept',
      'Where your work is kept',
      'Which folder your boards are files in, and how to move it.',
      [
        lesson(
          'where-projects-live',
          'Where your projects are saved',
          [
            'Every board is a file in the projects folder. Settings, Storage shows which folder that is and lets you choose another.',
            'For example C:\\Users\\you\\Documents\\Vantrel on Windows; here, a folder in your home.',
          ],
          shot(
            'saving-folder.png',
            1804,
            326,
            'The storage settings with the projects folder and the button that moves it.',
            'saving-folder.mjs',
          ),
          [
            box(0.022, 0.325, 0.185, 0.075, 'The folder your boards are saved in.'),
            box(
              0.168,
              0.4,
              0.088,
              0.1,
              'Choose another folder; the boards there are listed the next time the picker opens.',
            ),
          ],
        ),
        lesson(
          'writing-a-memory',
          'Writing a memory',
          ['A memory is a note kept with a card or with the whole board, for you and for the assistant.'],
          shot('memory-row.png', 870, 610, 'A memory being written under a card.', 'memory-row.mjs'),
          [
            box(0.16, 0.435, 0.175, 0.105, 'The selected card: a memory written here is kept with it.'),
            box(0.505, 0.77, 0.29, 0.085, 'What to remember, in a sentence or two.'),
            box(0.793, 0.77, 0.132, 0.054, 'Whether it belongs to this card alone or to its whole branch.'),
            box(0.924, 0.77, 0.066, 0.05, 'Add keeps it; one undo takes it back.'),
          ],
        ),
        lesson(
          'who-else-writes-memory',
          'Other ways a memory is written',
          ['The assistant writes memories too, and marks them as its own, so you can always tell who wrote what.'],
          shot(
            'memories-browser.png',
            1258,
            802,
            'The memories of a board, with who wrote each.',
            'memories-browser.mjs',
          ),
        ),
        lesson(
          'what-a-companion-is',
          'Companions',
          [
            'A companion is a line between two cards outside the tree: a link that does not make one the parent of the other.',
          ],
          shot(
            'companion-helix.png',
            1258,
            802,
            'Cards joined by companion lines across their branches.',
            'companion-helix.mjs',
          ),
        ),
        lesson(
          'the-ai-seat',
          'What the assistant can touch',
          [
            'The assistant works on the open board through the same changes you make, and every one of them can be undone.',
          ],
          shot('ai-panel-tabs.png', 1258, 802, 'The assistant’s panel beside the board.', 'ai-panel-tabs.mjs'),
        ),
        lesson(
          'it-travels-in-the-file',
          'It all travels with the file',
          [
            'Cards, lines, companions, memories and settings are all in the board’s one file: copy the file and all of it goes along.',
          ],
          shot(
            'memory-travels.png',
            1258,
            802,
            'A board with its memories, opened from a copied file.',
            'memory-travels.mjs',
          ),
        ),
      ],
    ),
  ]),
});

// A Windows home-folder path keeps its drive and "Users" but not the account name.
const HOME_PATH = /([A-Za-z]:[\\/]Users[\\/])[^\\/\s"'<>|]+/g;

export function scrubPersonal(text) {
  return String(text ?? '').replace(HOME_PATH, `$1${PLACEHOLDER_ACCOUNT}`);
}

const pct = (v) => `${(v * 100).toFixed(2)}%`;

function markEl(doc, note, n) {
  const badge = textEl(doc, 'span', 'tut-badge', String(n));
  if (note.kind === 'pin') {
    const el = make(doc, 'span', 'tut-pin', { 'data-mark': n });
    el.style.left = pct(note.x);
    el.style.top = pct(note.y);
    el.append(badge);
    return el;
  }
  const el = make(doc, 'span', 'tut-box', { 'data-mark': n });
  el.style.left = pct(note.x);
  el.style.top = pct(note.y);
  el.style.width = pct(note.w);
  el.style.height = pct(note.h);
  el.append(badge);
  return el;
}

function pictureEl(doc, lessonRow) {
  const s = lessonRow.shot;
  const figure = make(doc, 'figure', 'tut-figure');
  const frame = make(doc, 'div', 'tut-frame');
  frame.style.width = `${s.w}px`;
  frame.style.aspectRatio = `${s.w} / ${s.h}`;
  const img = make(doc, 'img', 'tut-shot', {
    src: `${TUTORIAL.shotRoot}${s.file}`,
    width: s.w,
    height: s.h,
    loading: 'lazy',
    decoding: 'async',
  });
  img.alt = scrubPersonal(s.alt);
  frame.append(img, ...lessonRow.notes.map((note, i) => markEl(doc, note, i + 1)));
  figure.append(frame);
  img.addEventListener(
    'error',
    () => {
      const plate = make(doc, 'div', 'tut-plate', { role: 'img', 'aria-label': scrubPersonal(s.alt) });
      plate.style.aspectRatio = `${s.w} / ${s.h}`;
      img.replaceWith(plate);
      figure.append(
        textEl(
          doc,
          'p',
          'tut-missing',
          `This picture has not been added yet — ${TUTORIAL.shotRoot}${s.file}, re-take it from ${s.from}`,
        ),
      );
    },
    { once: true },
  );
  return figure;
}

function lessonEl(doc, lessonRow) {
  const el = make(doc, 'article', 'tut-lesson', { 'data-lesson': lessonRow.id });
  el.append(textEl(doc, 'h4', 'tut-lesson-title', scrubPersonal(lessonRow.title)));
  for (const para of lessonRow.body) el.append(textEl(doc, 'p', 'tut-para', scrubPersonal(para)));
  el.append(pictureEl(doc, lessonRow));
  if (lessonRow.notes.length > 0) {
    const list = make(doc, 'ol', 'tut-notes');
    for (const note of lessonRow.notes) list.append(textEl(doc, 'li', null, scrubPersonal(note.text)));
    el.append(list);
  }
  return el;
}

/** The section's element, built afresh on each call. */
export function buildTutorialSection({ doc = globalThis.document } = {}) {
  const el = make(doc, 'section', 'settings-group tut');
  const head = make(doc, 'div', 'tut-head');
  head.append(
    textEl(doc, 'h3', 'settings-heading', TUTORIAL_HEAD.title),
    textEl(doc, 'p', 'settings-hint', TUTORIAL_HEAD.line),
  );
  const rail = make(doc, 'nav', 'tut-chapters', { 'aria-label': TUTORIAL_HEAD.chapters });
  head.append(rail);
  el.append(head);
  for (const ch of TUTORIAL.chapters) {
    const chapterEl = make(doc, 'section', 'tut-chapter', { 'data-chapter': ch.id });
    const title = textEl(doc, 'h3', 'tut-chapter-title', scrubPersonal(ch.title));
    chapterEl.append(title, textEl(doc, 'p', 'tut-blurb', scrubPersonal(ch.blurb)));
    for (const l of ch.lessons) chapterEl.append(lessonEl(doc, l));
    el.append(chapterEl);
    const go = make(doc, 'button', 'btn btn-quiet tut-chapter-btn', {
      type: 'button',
      'data-chrome-key': `settings-tutorial-chapter:${ch.id}`,
    });
    go.textContent = ch.title;
    go.addEventListener('click', () => title.scrollIntoView({ block: 'start' }));
    rail.append(go);
  }
  return { el };
}
