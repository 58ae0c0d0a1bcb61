// A test page (tests/e2e/pages/<name>) laid over a copy of dist-app, so it loads the app's own
// modules and sheets: a folder the page host or the real window can serve. A test page without
// an index.html of its own is the app's own page with the test page's scripts added after the
// app's, so it can never fall behind the sheets and modules the app's page links; `shared`
// names a page of tests/e2e/pages/shared to take instead of the app's. `app` is the folder of
// the app's page files (a bench sets another checkout's beside this one's).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT } from './common.js';

export function testPageDir(name, { shared = null, app = path.join(ROOT, 'dist-app') } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `vantrel-${name}-`));
  fs.cpSync(app, dir, { recursive: true });
  const own = path.join(ROOT, 'tests/e2e/pages', name);
  fs.cpSync(own, dir, { recursive: true });
  // Scripts that run inside the real page pass its board picker with this, and report with the
  // kit.
  fs.copyFileSync(path.join(ROOT, 'tests/e2e/lib/page_picker.js'), path.join(dir, 'e2e-picker.js'));
  fs.copyFileSync(path.join(ROOT, 'tests/e2e/lib/page_kit.js'), path.join(dir, 'e2e-kit.js'));
  if (!fs.existsSync(path.join(own, 'index.html'))) {
    const scripts = fs
      .readdirSync(own)
      .filter((f) => f.endsWith('.js'))
      .sort();
    const tags = scripts.map((f) => `<script type="module" src="${f}"></script>\n`).join('');
    const page = path.join(dir, 'index.html');
    const from = shared ? path.join(ROOT, 'tests/e2e/pages/shared', `${shared}.html`) : page;
    fs.writeFileSync(page, fs.readFileSync(from, 'utf8').replace('</body>', `${tags}</body>`));
  }
  return dir;
}
