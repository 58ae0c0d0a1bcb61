// Copies between the board and places the user picked: the seams over the native archive
// commands. Without the native bridge (a plain browser) each call is refused in words.

function bridge() {
  const b = globalThis.__VANTREL_BRIDGE__;
  return b && typeof b.invoke === "function" ? b : null;
}

// The native rejection's own words, else its message, else `fallback`.
function rejectionError(rejection, fallback) {
  if (typeof rejection === "string" && rejection !== "") return new Error(rejection);
  if (rejection && typeof rejection === "object") {
    if (typeof rejection.sentence === "string" && rejection.sentence !== "") return new Error(rejection.sentence);
    if (typeof rejection.message === "string" && rejection.message !== "") return new Error(rejection.message);
  }
  return new Error(fallback);
}

async function call(command, args, fallback) {
  try {
    return await bridge().invoke(command, args);
  } catch (rejection) {
    throw rejectionError(rejection, fallback);
  }
}

export async function readArchiveHead(path) {
  if (!bridge()) throw new Error("Opening a bundle without reading it into memory needs the desktop build.");
  return call("read_bundle_head", { path: String(path) }, "That bundle could not be read.");
}

export async function restoreArchiveAssets(path) {
  if (!bridge()) throw new Error("Restoring a bundle's files without reading them into memory needs the desktop build.");
  return call("restore_bundle_assets", { path: String(path) }, "That bundle could not be read.");
}

// Writes an archive to a path the save dialog already answered in this session (a bundle planned
// again after a file vanished goes to the same place without asking twice).
export async function writeArchiveCopy(path, entries) {
  if (!bridge()) throw new Error("Writing an archive of your files needs the desktop build; a browser has no save picker to open.");
  return call("write_archive_copy", { path: String(path).trim(), entries }, "That archive could not be written.");
}
