// The export panel in Chromium through the page test host: its doors, every row written as a
// download and checked by a real reader, the import box with its refusals, and the panel's keys
// and dismissal.
import { describe, test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './lib/page_host.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

describe('the export panel in Chromium', () => {
  let run, browser;
  let host;
  let page;
  let scratch;
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-panel-'));
    run = await openHostAndBrowser({ page: 'export-panel' });
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  });
  // Each case's page loads in the file's one kept tab, handed over as a new tab would be.
  beforeEach(async () => {
    page = await browser.keptPage(host.url);
    await page.setViewportSize({ width: 1000, height: 720 });
    await page.goto(host.url);
    await page.waitForFunction(() => window.ready === true);
  });

  const notices = () => page.evaluate(() => window.t.notices.map((n) => [n.kind ?? '', n.text]));
  const rev = () => page.evaluate(() => window.t.store.doc.rev);

  async function download(rowId) {
    const [file] = await Promise.all([page.waitForEvent('download'), page.click(`[data-export="${rowId}"]`)]);
    const target = path.join(scratch, file.suggestedFilename());
    await file.saveAs(target);
    return target;
  }

  test('the export door lists the families and rows under the File button, and closes by Escape', async () => {
    await page.focus('#file');
    await page.evaluate(() => window.t.store.emit('export-open'));
    const view = await page.evaluate(() => {
      const panel = window.t.panel.element;
      const file = document.getElementById('file').getBoundingClientRect();
      const box = panel.getBoundingClientRect();
      return {
        hidden: panel.hidden,
        title: panel.querySelector('.export-title').textContent,
        close: panel.querySelector('.export-close').getAttribute('aria-label'),
        families: [...panel.querySelectorAll('.export-family-title')].map((h) => h.textContent),
        rows: [...panel.querySelectorAll('.export-row')].map((b) => [
          b.dataset.export,
          b.querySelector('.export-row-label').textContent,
          b.querySelector('.export-row-ext').textContent,
        ]),
        selection: [
          panel.querySelector('[data-export="selection-png"] .export-row-note').textContent,
          panel.querySelector('[data-export="selection-png"]').disabled,
        ],
        foot: panel.querySelector('.export-foot').textContent,
        below: Math.round(box.top - file.bottom),
        left: Math.round(box.left - file.left),
        width: box.width,
      };
    });
    assert.equal(view.hidden, false);
    assert.deepEqual([view.title, view.close], ['Export', 'Close export']);
    assert.deepEqual(view.families, ['Text', 'Image', 'Document', 'Bundle']);
    assert.deepEqual(
      view.rows.map((r) => r[0]),
      ['markdown', 'mermaid', 'opml', 'csv', 'svg', 'png', 'selection-png', 'html', 'docx', 'print', 'bundle'],
    );
    assert.deepEqual(view.rows[9], ['print', 'Print — save as PDF from the dialog', 'print']);
    assert.deepEqual(view.selection, ['select cards first', true]);
    assert.equal(view.foot, 'every row is written from the board as it stands');
    assert.deepEqual([view.below, view.left], [6, 0]);
    assert.ok(view.width <= 420);

    await page.evaluate(() => window.t.store.setSelection(Object.keys(window.t.store.doc.nodes).slice(0, 2)));
    const note = await page.evaluate(() => [
      document.querySelector('[data-export="selection-png"] .export-row-note').textContent,
      document.querySelector('[data-export="selection-png"]').disabled,
    ]);
    assert.deepEqual(note, ['2 cards selected', false]);
    await page.screenshot({ path: path.join(ARTIFACTS, 'export-panel.png') });

    await page.keyboard.press('Escape');
    assert.deepEqual(
      await page.evaluate(() => [window.t.panel.isOpen(), window.t.panel.element.hidden, document.activeElement.id]),
      [false, true, 'file'],
    );

    await page.evaluate(() => window.t.store.emit('export-open'));
    await page.click('.export-close');
    assert.equal(await page.evaluate(() => window.t.panel.isOpen()), false, 'the close button closes it');
    await page.evaluate(() => window.t.store.emit('export-open'));
    await page.mouse.click(600, 600);
    assert.equal(await page.evaluate(() => window.t.panel.isOpen()), false, 'an outside press dismisses the panel');
  });

  test('every row writes its file, each one read by a real reader, and the board never changes', async () => {
    await page.evaluate(() => window.t.store.emit('export-open'));
    const before = await rev();
    const md = await download('markdown');
    assert.equal(path.basename(md), 'Trip plan.md');
    assert.match(fs.readFileSync(md, 'utf8'), /^# Trip plan\n\n- Plan the trip\n {2}- Book <trains> & "hotels"\n/);
    const csv = fs.readFileSync(await download('csv'), 'utf8');
    assert.ok(csv.includes(",'=SUM(A1),") && csv.endsWith('\r\n'));
    assert.ok(fs.readFileSync(await download('mermaid'), 'utf8').startsWith('%% board layout: down'));
    for (const row of ['opml', 'svg']) {
      const file = await download(row);
      const lint = spawnSync('xmllint', ['--noout', file], { encoding: 'utf8' });
      assert.equal(lint.status, 0, `${row}: ${lint.stderr}`);
    }
    const docx = await download('docx');
    assert.equal(path.basename(docx), 'Trip plan.docx');
    execFileSync('unzip', ['-t', '-q', docx]);
    const documentXml = execFileSync('unzip', ['-p', docx, 'word/document.xml']);
    const partFile = path.join(scratch, 'document.xml');
    fs.writeFileSync(partFile, documentXml);
    execFileSync('xmllint', ['--noout', partFile]);
    const png = fs.readFileSync(await download('png'));
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    const html = fs.readFileSync(await download('html'), 'utf8');
    assert.ok(html.startsWith('<!doctype html>') && html.includes('<div id="hud">Trip plan — read-only'));

    await page.click('[data-export="print"]');
    await waitFor(
      async () => (await notices()).some((n) => n[1].startsWith('Print dialog opened')),
      10000,
      'the print notice',
    );
    await page.click('[data-export="bundle"]');
    await waitFor(async () => (await notices()).some((n) => n[0] === 'bad'), 5000, 'the bundle refusal');

    assert.deepEqual(await notices(), [
      ['ok', 'Markdown outline written.'],
      ['ok', 'CSV table written.'],
      ['ok', 'Mermaid graph written.'],
      ['ok', 'OPML outline written.'],
      ['ok', 'Vector image (SVG) written.'],
      ['ok', 'Word document (DOCX) written.'],
      ['ok', 'Raster image (PNG) written.'],
      ['ok', 'Standalone HTML viewer written.'],
      ['ok', 'Print dialog opened — choose "Save as PDF" there.'],
      ['bad', 'Bundles are not part of this build yet, so nothing was written.'],
    ]);
    assert.equal(await rev(), before, 'no export changes the board');
    assert.equal(await page.evaluate(() => window.t.store.log.all().length), 0);
  });

  test('palette commands and bus events run rows; an unknown row and an empty selection are refused', async () => {
    const ids = await page.evaluate(() =>
      window.t.panel.commands().map((c) => `${c.id}|${c.label}|${c.group}|${c.hint ?? ''}`),
    );
    assert.equal(ids.length, 12);
    assert.equal(ids[0], 'export.markdown|Export: Markdown outline|Export|md');
    assert.equal(ids[9], 'export.print|Print — save as PDF from the dialog|Export|print');
    assert.equal(ids[11], 'import.outline|Import an outline|Import|');
    const refusals = await page.evaluate(async () => {
      const out = [];
      for (const id of ['nope', 'selection-png']) out.push(await window.t.panel.run(id).catch((e) => e.message));
      return out;
    });
    assert.deepEqual(refusals, ['There is no "nope" export.', 'Select the cards you want in the picture first.']);
    const [file] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate(() => window.t.store.emit('export-run', { id: 'csv' })),
    ]);
    assert.equal(file.suggestedFilename(), 'Trip plan.csv');
    await page.evaluate(() =>
      window.t.panel
        .commands()
        .find((c) => c.id === 'import.outline')
        .run(),
    );
    assert.equal(
      await page.evaluate(() => window.t.panel.element.querySelector('.export-title').textContent),
      'IMPORT',
    );
  });

  test('the import door adds one undoable step under the selected card', async () => {
    await page.evaluate(() => window.t.store.emit('import-open'));
    const view = await page.evaluate(() => {
      const panel = window.t.panel.element;
      const area = panel.querySelector('textarea');
      return {
        title: panel.querySelector('.export-title').textContent,
        close: panel.querySelector('.export-close').getAttribute('aria-label'),
        focused: document.activeElement === area,
        placeholder: area.placeholder,
        spell: area.getAttribute('spellcheck'),
        rows: area.rows,
        accept: panel.querySelector('input[type=file]').accept,
        buttons: [...panel.querySelectorAll('.btn')].map((b) => b.textContent),
        foot: panel.querySelector('.export-foot').textContent,
      };
    });
    assert.deepEqual(view, {
      title: 'IMPORT',
      close: 'Close import',
      focused: true,
      placeholder: 'Paste headings or a bulleted list…',
      spell: 'false',
      rows: 4,
      accept: '.md,.markdown,.txt,.opml,text/plain,text/markdown',
      buttons: ['Choose a text file…', 'Import'],
      foot: 'import lands as one undoable step',
    });
    const target = await page.evaluate(() => {
      const id = Object.keys(window.t.store.doc.nodes)[2];
      window.t.store.setSelection([id]);
      return id;
    });
    await page.keyboard.type('# A\n## B\n- c\n  - d');
    await page.screenshot({ path: path.join(ARTIFACTS, 'export-import.png') });
    await page.click('.export-import');
    const after = await page.evaluate(() => {
      const s = window.t.store;
      const added = Object.values(s.doc.nodes).slice(4);
      return {
        added: added.map((n) => [n.text, n.parentId === null ? null : s.doc.nodes[n.parentId].text]),
        steps: s.log.all().map((e) => e.label),
        selection: [...s.selection].map((id) => s.doc.nodes[id].text),
        area: document.querySelector('textarea').value,
        firstParent: added[0].parentId,
      };
    });
    assert.deepEqual(after.added, [
      ['A', '=SUM(A1)'],
      ['B', 'A'],
      ['c', 'B'],
      ['d', 'c'],
    ]);
    assert.equal(after.firstParent, target);
    assert.deepEqual(after.steps, ['import 4 cards']);
    assert.deepEqual(after.selection, ['A']);
    assert.equal(after.area, '');
    assert.deepEqual((await notices()).at(-1), ['ok', 'Imported 4 cards.']);
  });

  test('files: board files are refused, OPML is read by its outlines, a cut file says so', async () => {
    await page.evaluate(() => window.t.store.emit('import-open'));
    const before = await rev();
    await page.setInputFiles('.export-panel input[type=file]', {
      name: 'Trip.VANBUNDLE',
      mimeType: 'application/zip',
      buffer: Buffer.from('PK'),
    });
    await waitFor(async () => (await notices()).length === 1, 5000, 'the refusal');
    assert.deepEqual((await notices())[0], [
      'bad',
      'A board file or a bundle is opened from the project picker, not imported here — File ▸ Back to projects…, then Import.',
    ]);
    assert.equal(await rev(), before);

    const opml =
      '<?xml version="1.0"?>\n<opml version="2.0"><head/><body>\n<outline text="One &amp; only">\n  <outline text="Two"/>\n</outline>\n</body></opml>\n';
    await page.setInputFiles('.export-panel input[type=file]', {
      name: 'plan.opml',
      mimeType: 'text/x-opml',
      buffer: Buffer.from(opml),
    });
    await waitFor(async () => (await notices()).length === 2, 5000, 'the OPML import');
    assert.deepEqual((await notices())[1], ['ok', 'Imported 2 cards.']);
    const texts = await page.evaluate(() =>
      Object.values(window.t.store.doc.nodes)
        .slice(4)
        .map((n) => n.text),
    );
    assert.deepEqual(texts, ['One & only', 'Two']);

    const long = `- first\n- ${'x'.repeat(250000)}\n- never seen\n`;
    await page.setInputFiles('.export-panel input[type=file]', {
      name: 'long.md',
      mimeType: 'text/markdown',
      buffer: Buffer.from(long),
    });
    await waitFor(async () => (await notices()).length === 3, 5000, 'the long import');
    assert.deepEqual((await notices())[2], [
      'ok',
      'Imported 2 cards. The file was longer than 200,000 characters, so the rest of it was left out.',
    ]);
  });

  test('a large import asks first, and writes nothing when the board changed or the answer is no', async () => {
    const text = Array.from({ length: 201 }, (_, i) => `- item ${i}`).join('\n');
    const out = await page.evaluate(async (text) => {
      const t = window.t;
      t.answer = false;
      const declined = await t.panel.importText(text);
      t.hold = (resolve) => {
        t.store.mutate('edit meanwhile', (d) => {
          d.nodes[d.roots[0]].text = 'changed';
        });
        resolve(true);
      };
      const stale = await t.panel.importText(text);
      t.hold = (resolve) => {
        t.store.doc.identity = { ...t.store.doc.identity, id: 'f'.repeat(32) };
        resolve(true);
      };
      const other = await t.panel.importText(text);
      t.hold = null;
      t.answer = true;
      const nothing = await t.panel.importText('   \n\n');
      const fine = await t.panel.importText(text);
      return {
        declined,
        stale,
        other,
        nothing,
        fine: fine.ids.length,
        confirms: t.confirms,
        steps: t.store.log.all().map((e) => e.label),
      };
    }, text);
    assert.deepEqual(out.declined, { ok: false, cancelled: true });
    assert.equal(
      out.stale.error,
      'The board changed while that dialog was open — check the target card and import again.',
    );
    assert.equal(out.other.error, 'A different board is open now, so nothing was imported.');
    assert.equal(out.nothing.error, 'There was nothing in that text to import.');
    assert.equal(out.fine, 201);
    assert.deepEqual(out.confirms[0], {
      title: 'Import 201 cards?',
      body: 'They arrive as one undoable step under the selected card.',
    });
    assert.deepEqual(out.steps, ['edit meanwhile', 'import 201 cards']);
  });
});
