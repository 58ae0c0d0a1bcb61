// What the picture export needs of the media side to flatten a picture card with its marks:
// the stored picture as a blob, its size, and the marks drawn over it.
import { getAsset } from './media-store.js';
import { probeSize } from './media-dom.js';
import { cleanOverlay, viewOf } from './media-markup-model.js';
import { rasterizeMarkup, readPalette } from './media-markup-raster.js';

export function pictureExportMedia() {
  return {
    async getAsset(ref) {
      const asset = await getAsset(ref);
      return asset ? new Blob([asset.bytes], { type: asset.mime }) : null;
    },
    probeSize,
    readMarkupFence: (card) => (card && card.type === 'image' ? card : null),
    async rasterizeMarkup(src, marks, out) {
      const objects = cleanOverlay(marks, viewOf(out.w, out.h).aspect);
      const { blob } = await rasterizeMarkup({
        imageUrl: src,
        width: out.w,
        height: out.h,
        objects,
        palette: readPalette(),
      });
      return blob;
    },
  };
}
