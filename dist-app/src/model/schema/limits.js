// Board schema limits: the caps every stored field is cut to, the patterns ids and
// colours must match, and the word lists of the enumerated fields.

import { BOARD_SHAPES } from '../../interaction/shape-geometry.js';

// ---------------------------------------------------------------- limits

export const TEXT_CAP = 20000;
export const BOX_CAP = 10000;
export const SIBLING_RATIO_CAP = 10000;
export const SIBLING_RATIO_STEP = 4;
export const SCALE_MIN = 0.01;
export const TEXT_PX_CAP = 10000;
export const BASE_TEXT_PX = 13;
export const MAX_TEXT_EM = 1.5;
export const SCALE_MAX = Math.floor(TEXT_PX_CAP / (BASE_TEXT_PX * MAX_TEXT_EM));
export const POS_CAP = 8388608;
export const SHAPE_MIN_PX = 12;
export const SHAPE_BORDER_MAX = 24;
export const SHAPE_CORNER_DEFAULT = 'nw';
export const SRC_CAP = 4000;
export const TAG_CAP = 48;
export const TAG_COUNT_CAP = 40;
export const MARK_COUNT_CAP = 40;
export const ATTACH_COUNT_CAP = 80;
export const HREF_CAP = 2000;
export const MIME_CAP = 120;
export const SIG_LIMIT = 96;
// Values kept as they were found (picture markup, set-aside memories, the
// identity envelope, memory dates) are cut at this nesting depth so copying,
// comparing and saving them can never run out of stack.
export const KEPT_DEPTH_CAP = 64;

export const ASSET_REF_RE = /^sha256:[0-9a-f]{64}$/;
export const HEX_RE = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/;
export const INS_ID_RE = /^INS[0-9]+$/;

// ---------------------------------------------------------------- word lists

export const NODE_TYPES = Object.freeze(['concept', 'comment', 'image', 'video', 'pdf', 'voice']);
export const PAYLOAD_TYPES = Object.freeze(['image', 'video', 'pdf', 'voice']);
export const STATUS_VALUES = Object.freeze(['', 'todo', 'doing', 'blocked', 'review', 'done']);
export const MARK_TYPES = Object.freeze(['circle', 'rect', 'arrow', 'num', 'text']);
export const CLAIM = Object.freeze({
  content: 'content',
  structural: 'structural',
  irrelevant: 'claim-irrelevant',
  immutable: 'immutable',
});

// The shape catalog has one home, the shape geometry; the schema reads its ids and labels.
export const BOARD_SHAPE_TYPES = Object.freeze(BOARD_SHAPES.map((row) => row.id));
export const BOARD_SHAPE_LABELS = Object.freeze(
  Object.assign(Object.create(null), Object.fromEntries(BOARD_SHAPES.map((row) => [row.id, row.label]))),
);
export const DIAGONAL_SHAPES = Object.freeze(['line', 'arc', 'arrow', 'double-arrow']);
