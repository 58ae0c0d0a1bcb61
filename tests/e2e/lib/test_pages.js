// A test page (tests/e2e/pages/<name>) laid over a copy of dist-app, so it loads the app's own
// modules and sheets: a folder the page host or the real window can serve.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT } from './common.js';

export function testPageDir(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `vantrel-${name}-`));
  fs.cpSync(path.join(ROOT, 'dist-app'), dir, { recursive: true });
  fs.cpSync(path.join(ROOT, 'tests/e2e/pages', name), dir, { recursive: true });
  return dir;
}
