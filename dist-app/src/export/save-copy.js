// Copies of single files and archives of stored files, written where the person chooses: the
// desktop save dialog and the native writers when the shell is there. In a plain browser there
// is no dialog (`canSaveCopy` is false) and callers write through the export writer instead.
import { IS_DESKTOP, callNative, refusalText } from "../storage/desktop.js";

export function canSaveCopy() {
  return IS_DESKTOP;
}

export function splitDataUri(href) {
  const m = /^data:([^,]*?);base64,(.*)$/is.exec(typeof href === "string" ? href.trim() : "");
  if (!m) return null;
  return { mime: m[1].split(";")[0].trim().toLowerCase(), base64: m[2].replace(/\s+/g, "") };
}

async function choosePath(suggestedName) {
  let chosen;
  try {
    chosen = await callNative("choose_save_path", { suggestedName });
  } catch (error) {
    throw new Error(refusalText(error));
  }
  const path = typeof chosen === "string" ? chosen : chosen?.path;
  return typeof path === "string" && path !== "" ? path : null;
}

// Answers {path, ...} once written, null when the dialog was cancelled; rejects with a sentence.
export async function saveCopyAs(source, suggestedName) {
  if (!canSaveCopy()) throw new Error("This build has no save dialog, so the copy goes through the browser's downloads.");
  const path = await choosePath(suggestedName);
  if (path === null) return null;
  try {
    const answer = source?.ref
      ? await callNative("save_asset_copy", { assetRef: source.ref, path })
      : await callNative("save_bytes_copy", { base64: source?.base64 ?? "", path });
    return { ...(answer && typeof answer === "object" ? answer : {}), path };
  } catch (error) {
    throw new Error(refusalText(error));
  }
}

export async function saveArchiveAs(entries, suggestedName) {
  if (!canSaveCopy()) throw new Error("This build has no save dialog, so archives go through the browser's downloads.");
  const path = await choosePath(suggestedName);
  if (path === null) return null;
  try {
    const answer = await callNative("write_archive_copy", { path, entries });
    return {
      path,
      byteLength: answer?.byteLength ?? 0,
      entries: answer?.entries ?? entries.length,
      missing: Array.isArray(answer?.missing) ? answer.missing : [],
    };
  } catch (error) {
    throw new Error(refusalText(error));
  }
}
