// The card panel's fields: Status, Display, Content, Due, Tags, Judgment and the size boxes with
// the text-area handles. Edits go into the draft under the card that was current when the field
// took the focus; Status, the size boxes, the handles and the format menu commit at once.
// Each row is built in fields/ on one shared record (fields/record.js).
import { renderLine, renderMarkdown } from './markdown.js';
import { isTyping, makeFieldsRecord, ownerOf } from './fields/record.js';
import { insertAtCaret } from './fields/caret.js';
import { buildContent, buildDisplay, buildStatus, wireRichFields } from './fields/text-fields.js';
import { buildDue, buildJudgment, buildTags, markDue, paintTags } from './fields/detail-fields.js';
import { buildSizeBoxes, paintSize, previewSize } from './fields/size.js';

export { JUDGMENT_PLACEHOLDER } from './fields/detail-fields.js';

function paint(f, id, full) {
  const { draft, ctx, doc, status, display, content, due, judgment } = f;
  f.owners.set(status, id);
  if (!isTyping(status)) status.value = draft.value(id, 'status') ?? '';
  if (!isTyping(display) && ctx.dictatingInto() !== display) renderLine(display, draft.value(id, 'text') ?? '', doc);
  if (!isTyping(content) && ctx.dictatingInto() !== content)
    renderMarkdown(content, draft.value(id, 'body') ?? '', doc);
  f.dueRow.el.hidden = !full;
  f.tagsRow.el.hidden = !full;
  f.judgmentRow.el.hidden = !full;
  if (full) {
    if (!isTyping(due)) due.value = draft.value(id, 'due') ?? '';
    markDue(f);
    if (!isTyping(judgment)) judgment.value = draft.value(id, 'judgment') ?? '';
    paintTags(f, id);
  }
  paintSize(f, id);
}

export function buildCardFields(ctx) {
  const f = makeFieldsRecord(ctx);
  buildStatus(f);
  buildDisplay(f);
  buildContent(f);
  wireRichFields(f);
  buildDue(f);
  buildJudgment(f);
  buildTags(f);
  buildSizeBoxes(f);
  const { readers } = f;
  return {
    rows: {
      status: f.statusRow.el,
      text: f.displayRow.el,
      body: f.contentRow.el,
      due: f.dueRow.el,
      tags: f.tagsRow.el,
      judgment: f.judgmentRow.el,
    },
    fields: {
      display: f.display,
      content: f.content,
      judgment: f.judgment,
      status: f.status,
      due: f.due,
      tagInput: f.tagInput,
    },
    mics: { display: f.micDisplay, content: f.micContent },
    sizeEl: f.sizeEl,
    paint: (id, full) => paint(f, id, full),
    preview: (p) => previewSize(f, p),
    insertAtCaret: (field, text) => insertAtCaret(f.doc, field, text),
    closeFormat: () => f.format.close(),
    formatMenu: f.format,
    readField: (field) => (readers.has(field) ? readers.get(field)[1](field) : ''),
    nameOf: (field) => (readers.has(field) ? readers.get(field)[0] : null),
    ownerOf: (el) => ownerOf(f, el),
  };
}
