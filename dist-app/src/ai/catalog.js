// The one declaration of every board tool an agent can call: the board actions with their
// kind, argument schema and claim rule, the bootstrap and portal tools, and the two MCP tool
// lists built from them. The executor implements exactly these; the locks read the claim rules.
//
// The declaration is kept in catalog/, one concern a module: limits and word lists, the schema
// builders, the actions table, the tool lists, the fence and address paths, and the check that
// they all agree. This module is the one door callers import through.
export {
  TIMEOUTS,
  MAX_DOWNLOAD_MB,
  PORTAL_MESSAGE_MAX_CHARS,
  BRIEF_CAP,
  APPLY_MAX_OPS,
  SAY_MAX_CHARS,
  STATUS_VALUES,
  SHAPE_TYPES,
  LINE_COLOUR_IDS,
  HIGHLIGHT_IDS,
  SURFACES,
  AI_COMMANDS,
  AI_COMMANDS_OUTSIDE_ONLY,
  AI_COMMANDS_INSIDE_ONLY,
  aiCommandsFor,
  aiMayRunCommand,
} from './catalog/limits.js';
export { strict, addressKind, FENCE_FIELDS } from './catalog/schema.js';
export { ACTIONS, ACTION_NAMES, action, isMutation } from './catalog/actions.js';
export {
  BOOTSTRAP_TOOLS,
  PORTAL_TOOLS,
  bootstrapToolsFor,
  briefOf,
  withoutDescriptions,
  publishedSchema,
  workerProxyToolList,
  residentStdioToolList,
  invitedToolNames,
  toolDetail,
} from './catalog/tool-lists.js';
export { mintActionKey, resolveFence, EACH, addressPathsFor, shapeAddressPathsFor } from './catalog/fence.js';
export { catalogProblems, assertTargetsResolve } from './catalog/consistency.js';
