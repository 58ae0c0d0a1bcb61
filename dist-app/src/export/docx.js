// The Word export: the board as an outline of headings with card bodies as paragraphs, packed
// as the smallest WordprocessingML package Word opens: content types, two relationship parts,
// the document and its styles, in a stored zip.

import { badges, boardName, exportBody, exportLabel, walkDoc, xmlSafe } from './core.js';
import { zipStore } from './zip.js';

export const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const DOCX_PARTS = Object.freeze([
  '[Content_Types].xml',
  '_rels/.rels',
  'word/_rels/document.xml.rels',
  'word/document.xml',
  'word/styles.xml',
]);
export const MAX_HEADING_LEVEL = 6;
export const HEADING_SIZES = Object.freeze([32, 28, 26, 24, 22, 22]);
const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n';
const DEEP_INDENT = 360;
const BODY_INDENT = 240;
const BADGE_COLOR = '595959';

const W_NS = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const PKG_RELS_NS = 'http://schemas.openxmlformats.org/package/2006/relationships';
const OFFICE_DOCUMENT = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument';
const STYLES_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles';

const ESCAPES = Object.freeze({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' });

export function docxEscape(value) {
  return xmlSafe(value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

function run(text, italicGrey = false) {
  const props = italicGrey ? `<w:rPr><w:i/><w:color w:val="${BADGE_COLOR}"/></w:rPr>` : '';
  return `<w:r>${props}<w:t xml:space="preserve">${docxEscape(text)}</w:t></w:r>`;
}

function paragraph(runs, { style, indent } = {}) {
  let props = '';
  if (style) props += `<w:pStyle w:val="${style}"/>`;
  if (indent) props += `<w:ind w:left="${indent}"/>`;
  return `<w:p>${props ? `<w:pPr>${props}</w:pPr>` : ''}${runs.join('')}</w:p>`;
}

export function toDocxXml(board, options = {}) {
  const out = [paragraph([run(boardName(board))], { style: 'Title' })];
  walkDoc(
    board,
    (card, depth) => {
      const label = exportLabel(card);
      const marks = badges(card);
      if (depth < MAX_HEADING_LEVEL) {
        const runs = [run(label)];
        if (marks.length > 0) runs.push(run(`  (${marks.join(', ')})`, true));
        out.push(paragraph(runs, { style: `Heading${depth + 1}` }));
      } else {
        const text = marks.length > 0 ? `${label} (${marks.join(', ')})` : label;
        out.push(paragraph([run(text)], { indent: (depth - MAX_HEADING_LEVEL + 1) * DEEP_INDENT }));
      }
      const indent = Math.min(depth + 1, MAX_HEADING_LEVEL) * BODY_INDENT;
      for (const line of exportBody(card).split(/\r\n|\r|\n/)) {
        if (line.trim() !== '') out.push(paragraph([run(line)], { indent }));
      }
    },
    options.only ?? null,
  );
  const section =
    '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>' +
    '<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="709" w:footer="709" w:gutter="0"/></w:sectPr>';
  return `${XML_HEAD}<w:document xmlns:w="${W_NS}"><w:body>${out.join('')}${section}</w:body></w:document>`;
}

const CONTENT_TYPES =
  `${XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
  '<Default Extension="xml" ContentType="application/xml"/>' +
  '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
  '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>' +
  '</Types>';

const PACKAGE_RELS = `${XML_HEAD}<Relationships xmlns="${PKG_RELS_NS}"><Relationship Id="rId1" Type="${OFFICE_DOCUMENT}" Target="word/document.xml"/></Relationships>`;
const DOCUMENT_RELS = `${XML_HEAD}<Relationships xmlns="${PKG_RELS_NS}"><Relationship Id="rId1" Type="${STYLES_REL}" Target="styles.xml"/></Relationships>`;

function headingStyle(level) {
  const size = HEADING_SIZES[level - 1];
  return (
    `<w:style w:type="paragraph" w:styleId="Heading${level}"><w:name w:val="heading ${level}"/>` +
    '<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>' +
    `<w:pPr><w:keepNext/><w:spacing w:before="240" w:after="60"/><w:outlineLvl w:val="${level - 1}"/></w:pPr>` +
    `<w:rPr><w:b/><w:sz w:val="${size}"/><w:szCs w:val="${size}"/></w:rPr></w:style>`
  );
}

const STYLES =
  `${XML_HEAD}<w:styles xmlns:w="${W_NS}">` +
  '<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Calibri"/>' +
  '<w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:rPrDefault>' +
  '<w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>' +
  '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>' +
  '<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/>' +
  '<w:pPr><w:spacing w:after="240"/></w:pPr><w:rPr><w:b/><w:sz w:val="56"/><w:szCs w:val="56"/></w:rPr></w:style>' +
  [1, 2, 3, 4, 5, 6].map(headingStyle).join('') +
  '</w:styles>';

export function docxParts(board, options = {}) {
  const texts = [CONTENT_TYPES, PACKAGE_RELS, DOCUMENT_RELS, toDocxXml(board, options), STYLES];
  return DOCX_PARTS.map((name, i) => ({ name, bytes: texts[i] }));
}

export function toDocxBytes(board, options = {}) {
  return zipStore(docxParts(board, options));
}
