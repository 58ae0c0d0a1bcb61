// Takes the tutorial's pictures from the real app: each script under shots/ builds a board on
// the real page (Chromium through the page test host, build-test/tools/page_host), sets the
// scene with real clicks and writes its picture into dist-app/tutorial/ at the picture's natural
// size. A shot with `scale` 2 is a panel drawn at twice its CSS size: its clip is w / 2 by h / 2
// CSS pixels.
//   node tools/tutorial/capture.mjs              every picture
//   node tools/tutorial/capture.mjs the-app.mjs  one (or more) by script name
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openBrowser } from '../../tests/e2e/lib/browser.js';
import { startHost } from '../../tests/e2e/lib/page_host.js';
import { createKit } from './kit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const OUT = path.resolve(here, '../../dist-app/tutorial');
const asked = process.argv.slice(2);
const scripts = asked.length
  ? asked
  : fs
      .readdirSync(path.join(here, 'shots'))
      .filter((f) => f.endsWith('.mjs'))
      .sort();

fs.mkdirSync(OUT, { recursive: true });
const browser = await openBrowser();
let doubled = null; // a second browser for the shots drawn at twice their size, opened when asked
let failed = 0;
try {
  for (const name of scripts) {
    const { shot } = await import(pathToFileURL(path.join(here, 'shots', name)).href);
    const host = await startHost();
    const scale = shot.scale ?? 1;
    if (scale !== 1 && !doubled) doubled = await openBrowser({ deviceScaleFactor: scale });
    const page = await (scale === 1 ? browser : doubled).newPage();
    try {
      const w = shot.w / scale;
      const h = shot.h / scale;
      await page.setViewportSize(shot.viewport ?? { width: w, height: h });
      const kit = createKit(page, host);
      await kit.open(shot.board ?? [], shot.settings ?? {});
      const clip = (await shot.take?.(page, kit)) ?? { x: 0, y: 0 };
      const file = path.join(OUT, shot.file);
      const view = page.viewportSize();
      const at = (v, room) => Math.max(0, Math.min(room, Math.round(v)));
      const area = { x: at(clip.x, view.width - w), y: at(clip.y, view.height - h), width: w, height: h };
      await page.screenshot({ path: file, clip: area });
      console.log(`${name}: ${shot.file} ${shot.w}x${shot.h}`);
      // Where the parts the lesson's marks name lie in the picture, as the fractions the marks
      // are written in: a mark that no longer matches its part shows here.
      for (const [part, selector] of Object.entries(shot.parts?.(kit) ?? {})) {
        const b = await kit.box(selector);
        const f = (v) => Number(v.toFixed(4));
        console.log(
          `  ${part}: ${b ? [f((b.x - area.x) / w), f((b.y - area.y) / h), f(b.w / w), f(b.h / h)].join(', ') : 'not shown'}`,
        );
      }
    } catch (error) {
      failed += 1;
      console.error(`${name}: ${error.stack ?? error}`);
    } finally {
      await page.close();
      await host.stop();
    }
  }
} finally {
  await browser.close();
  await doubled?.close();
}
process.exitCode = failed ? 1 : 0;
