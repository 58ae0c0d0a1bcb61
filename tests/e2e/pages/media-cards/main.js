// Media interiors mounted on plain card elements, as the board renderer mounts them: the test
// makes a store, stores files and calls syncCardMedia on each card it draws.
import * as mediaStore from '/src/media/media-store.js';
import * as hydrate from '/src/media/media-hydrate.js';
import * as media from '/src/media/media.js';
import * as markupHost from '/src/media/media-markup-host.js';
import * as model from '/src/model/model.js';
import * as boardStore from '/src/store/store.js';
import * as pane from '/src/settings/attachments-section.js';
import * as inputMedia from '/src/media/input-media.js';
import * as transport from '/src/media/media-transport.js';
import * as volume from '/src/media/volume.js';
import * as video from '/src/media/media-video.js';

const store = boardStore.createStore(model.makeDoc('media cards'), {});
const notices = [];
store.on('notice', (n) => notices.push(n));
media.mountMedia({ store });

function draw(id) {
  let el = document.querySelector(`.node[data-id="${id}"]`);
  if (!el) {
    el = document.createElement('div');
    el.className = 'node';
    el.dataset.id = id;
    const strip = document.createElement('div');
    strip.className = 'node-strip';
    el.append(strip);
    document.getElementById('board').append(el);
  }
  media.syncCardMedia(el, store.doc.nodes[id], store);
  return el;
}
store.on('change', () => {
  for (const el of document.querySelectorAll('.node')) if (store.doc.nodes[el.dataset.id]) draw(el.dataset.id);
});

window.kit = {
  mediaStore,
  hydrate,
  media,
  markupHost,
  model,
  boardStore,
  pane,
  inputMedia,
  transport,
  volume,
  video,
  store,
  notices,
  draw,
};
window.kitReady = true;
