// The PDF interior: one page of the document drawn into a canvas by the page's own PDF reader
// (media-pdf-pages.js: no script of the document runs), with page turning, a quarter-turn
// rotation saved on the card, and a button that opens the document outside. The card is
// shaped by the page's box.
// The view's parts are in pdf/view.js, each handed the interior's state record.
import { cancelPdf } from './media-pdf-doc.js';
import { releasePdf } from './media-pdf-pages.js';
import { draw, follow, makePdfRecord, paint, readFacts, shape, widthNow, wireControls } from './pdf/view.js';

export { SHARP_LIMIT, chipText, sharpness, wheelStep } from './pdf/view.js';

export function createPdfInterior(ctx) {
  const d = makePdfRecord(ctx);
  wireControls(d);
  follow(d, d.node.payload);
  readFacts(d, d.node.payload);
  paint(d);
  // A new width or a new turn draws the page again, at the sharpness that width asks for.
  let lastWidth = widthNow(d);
  const resize =
    typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => {
          shape(d);
          if (widthNow(d) !== lastWidth) {
            lastWidth = widthNow(d);
            draw(d);
          }
        })
      : null;
  resize?.observe(d.root);

  return {
    root: d.root,
    update(nextNode, payload) {
      const before = d.node.payload;
      d.node = nextNode;
      const more = Number(payload?.pageCount) || 0;
      if (more > d.count) d.count = more;
      follow(d, payload);
      if ((before?.assetRef || before?.src) !== (payload?.assetRef || payload?.src)) readFacts(d, payload);
      if (Number(before?.rotate) !== Number(payload?.rotate)) draw(d);
      paint(d);
    },
    destroy() {
      d.drawSeq += 1;
      cancelPdf(d.node.id);
      if (d.source) releasePdf(d.source);
      d.source = '';
      resize?.disconnect();
      d.title.remove();
      d.root.remove();
    },
    page: () => d.page,
  };
}
