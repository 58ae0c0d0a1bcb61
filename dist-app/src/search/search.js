// Search: the index and the query language (pure functions other parts call too) and the
// "Find a node" panel that uses them.

export {
  WALK_GUARD,
  FIELDS,
  SearchError,
  SearchRecord,
  normalizeText,
  normalizeBoard,
  ancestorPath,
  foldedAncestors,
  fileNameOf,
  attachmentNames,
  createRecord,
  createIndex,
  updateIndex,
} from './records.js';
export {
  QUERY_KEYS,
  parseQuery,
  matchesFilter,
  textMatchScore,
  scoreRecord,
  searchIndex,
  searchNodes,
  localToday,
  dueBucket,
  SearchHit,
} from './query.js';
export { mountSearch, RESULT_CAP, DIM_OPACITY, SEARCH_TEXTS } from './panel.js';
