// The picture interior: an empty card's drop plate, or the picture with its markup overlay,
// the markup launcher in the card's title strip, and a problem line.
import { bindSource, problemLine } from './media-dom.js';
import { createMarkupLayer } from './media-markup.js';

export const NOT_SHOWN = 'That picture could not be displayed.';

function emptyPlate(ctx) {
  const plate = document.createElement('div');
  plate.className = 'media-drop';
  const hint = document.createElement('p');
  hint.textContent = 'Drop a picture here';
  const choose = document.createElement('button');
  choose.type = 'button';
  choose.textContent = 'Choose a picture…';
  plate.append(hint, choose);
  if (ctx.paste) {
    const paste = document.createElement('button');
    paste.type = 'button';
    paste.textContent = 'Paste';
    paste.title = 'Add the picture currently on the clipboard';
    paste.addEventListener('click', (e) => {
      e.stopPropagation();
      ctx.paste();
    });
    plate.append(paste);
  }
  plate.addEventListener('click', (e) => {
    e.stopPropagation();
    ctx.chooseSource?.();
  });
  plate.addEventListener('dragover', (e) => {
    if (!e.dataTransfer?.types?.includes('Files')) return;
    e.preventDefault();
    plate.classList.add('is-over');
  });
  plate.addEventListener('dragleave', () => plate.classList.remove('is-over'));
  plate.addEventListener('drop', (e) => {
    const file = e.dataTransfer?.files?.[0];
    plate.classList.remove('is-over');
    if (!file) return;
    e.preventDefault();
    e.stopPropagation();
    ctx.acceptDrop?.(file);
  });
  return plate;
}

export function createImageInterior(ctx) {
  let node = ctx.node;
  const root = document.createElement('div');
  root.className = 'media-image';
  const p = node.payload ?? {};
  if (!p.assetRef && !p.src) {
    root.append(emptyPlate(ctx));
    return {
      root,
      update(next) {
        node = next;
      },
      destroy() {
        root.remove();
      },
    };
  }
  const frame = document.createElement('div');
  frame.className = 'media-picture';
  const img = document.createElement('img');
  img.draggable = false;
  frame.append(img);
  root.append(frame);
  const problem = problemLine(root);
  const layer = createMarkupLayer(ctx.store, node.id);
  frame.append(layer.svg);
  layer.setAspect(p.w, p.h);
  const strip = ctx.cardEl?.querySelector?.('.node-strip, .card-strip');
  (strip ?? root).append(layer.launcher);

  let address = null;
  const alt = () => node.payload?.alt || node.text || '';
  img.alt = alt();
  img.addEventListener('load', () => {
    root.classList.remove('is-waiting');
    layer.setAspect(img.naturalWidth, img.naturalHeight);
  });
  img.addEventListener('error', () => {
    if (address) problem.set(NOT_SHOWN);
  });
  root.classList.add('is-waiting');
  const source = bindSource(p, (url, reason) => {
    address = url;
    problem.set(reason);
    root.classList.toggle('is-waiting', !url && !reason);
    if (url) img.src = url;
    else img.removeAttribute('src');
  });
  return {
    root,
    update(next, payload) {
      node = next;
      img.alt = alt();
      source.refresh(payload);
      layer.sync(next);
    },
    destroy() {
      source.stop();
      layer.destroy();
      root.remove();
    },
  };
}
