// A page folder for the page host or the window: the app's page with one test page beside it
// under __test/<name>/, so the test page imports the app's modules by their own paths. With
// `asIndex` the test page is also the folder's index.html, which is what the window opens.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ROOT } from './common.js';

const TEST_PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'pages');

export function composePageDir(name, { base, asIndex = false } = {}) {
  const dir = fs.mkdtempSync(path.join(base ?? os.tmpdir(), 'vantrel-page-'));
  fs.cpSync(path.join(ROOT, 'dist-app'), dir, { recursive: true });
  fs.cpSync(path.join(TEST_PAGES, name), path.join(dir, '__test', name), { recursive: true });
  if (asIndex) fs.copyFileSync(path.join(TEST_PAGES, name, 'index.html'), path.join(dir, 'index.html'));
  return { dir, url: (origin) => new URL(`__test/${name}/index.html`, origin).href, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}
