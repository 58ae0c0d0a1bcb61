// Hands the export modules to the test, which drives them with page.evaluate.
import * as core from '/src/export/core.js';
import * as raster from '/src/export/raster.js';
import * as html from '/src/export/html.js';
import * as text from '/src/export/text.js';
import * as docx from '/src/export/docx.js';
import * as zip from '/src/export/zip.js';

window.kit = { core, raster, html, text, docx, zip };
window.kitReady = true;
