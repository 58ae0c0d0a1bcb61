// Hands the media modules to the test, which drives them with page.evaluate.
import * as mediaStore from '/src/media/media-store.js';
import * as hydrate from '/src/media/media-hydrate.js';
import * as media from '/src/media/media.js';
import * as attach from '/src/media/media-attach.js';
import * as markup from '/src/media/media-markup-model.js';
import * as markupHost from '/src/media/media-markup-host.js';
import * as raster from '/src/media/media-markup-raster.js';
import * as pdfDoc from '/src/media/media-pdf-doc.js';
import * as pane from '/src/settings/attachments-model.js';
import * as zip from '/src/export/zip.js';
import * as model from '/src/model/model.js';
import * as boardStore from '/src/store/store.js';

window.kit = { mediaStore, hydrate, media, attach, markup, markupHost, raster, pdfDoc, pane, zip, model, boardStore };
window.kitReady = true;
