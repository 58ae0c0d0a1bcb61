// The export panel's bundle row: seal the board, plan the bundle, ask, check the seal again, then
// write it where the save dialog answers (the native writer streams the files out of the media
// store) or, without the native side, build it in the page and write it as an ordinary export.
import {
  BUNDLE_EXT,
  buildBundle,
  bundlePlan,
  collectAssetRefs,
  sealBoard,
  staleReason,
  writeBundle,
} from './bundle.js';
import { boardName, exportFilename, writeExport } from './core.js';
import { assetInfo, getAsset } from '../media/media-store.js';
import { canSaveCopy, saveArchiveAs, writeArchiveCopy } from '../storage/save-copy.js';

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

export function bundleQuestion(doc, plan) {
  const files = plan.entries.length - 2;
  const mb = (plan.bytes / 1048576).toFixed(1);
  let body =
    `The bundle carries the whole board and a copy of ${plural(files, 'file', 'files')} (${mb} MB) in one file. ` +
    'Anyone you send it to gets those files.';
  const m = plan.missing.length;
  if (m > 0) {
    body += ` ${plural(m, 'referenced file is', 'referenced files are')} missing from this machine and will be listed as missing.`;
  }
  return { title: `Write a bundle of "${boardName(doc)}"?`, body };
}

const DEFAULTS = { assetInfo, getAsset, canSaveCopy, saveArchiveAs, writeArchiveCopy, writeExport };

export function makeBundleRow(overrides = {}) {
  const d = { ...DEFAULTS, ...overrides };

  async function run({ store, confirm }) {
    const doc = store.doc;
    const seal = sealBoard(doc);
    const infos = new Map();
    for (const ref of collectAssetRefs(doc)) {
      const info = await d.assetInfo(ref);
      if (info) infos.set(ref, info);
    }
    const early = staleReason(seal, store.doc);
    if (early) throw new Error(early);
    const plan = bundlePlan({ doc, infos });
    if (!(await confirm(bundleQuestion(doc, plan)))) return { via: 'cancelled' };
    const late = staleReason(seal, store.doc);
    if (late) throw new Error(late);
    const name = exportFilename(boardName(doc), BUNDLE_EXT);
    if (!d.canSaveCopy()) {
      const assets = [];
      for (const [ref, info] of infos) {
        const asset = await d.getAsset(ref, info);
        if (asset) assets.push(asset);
      }
      return d.writeExport({ name, mime: 'application/zip', bytes: buildBundle({ doc, assets }) });
    }
    let path = null;
    const done = await writeBundle({
      doc,
      infos,
      write: async (entries, attempt) => {
        if (attempt > 1) return d.writeArchiveCopy(path, entries);
        const receipt = await d.saveArchiveAs(entries, name);
        path = receipt?.path ?? null;
        return receipt;
      },
    });
    if (done === null) return { via: 'cancelled' };
    return { name, bytes: done.receipt.byteLength, via: 'saved', path: done.receipt.path };
  }

  return { run };
}
