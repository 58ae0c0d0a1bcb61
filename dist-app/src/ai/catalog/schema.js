// The small builders the tool declarations are written in: closed object schemas, node and shape
// address arguments (remembered, so the locks can find them), strings, numbers and lists.

const ADDRESS = new WeakMap(); // rule -> "node" | "node+shape" | "shape"
const ADDRESS_NOTE = 'A node named by ID (n766), Location (8.2.2) or permanent OR number (OR76).';

export function strict(properties, required = []) {
  return { type: 'object', properties, required, additionalProperties: false };
}

export function address(kind, required, note = ADDRESS_NOTE) {
  const rule = { type: 'string' };
  if (required) rule.minLength = 1;
  rule.maxLength = 64;
  rule.description =
    kind === 'shape'
      ? "An inserted shape's INS id."
      : kind === 'node+shape'
        ? `${note} Or an inserted shape's INS id.`
        : note;
  ADDRESS.set(rule, kind);
  return rule;
}

export function addressKind(rule) {
  return rule && typeof rule === 'object' ? (ADDRESS.get(rule) ?? null) : null;
}

export const str = (max, min) =>
  min === undefined ? { type: 'string', maxLength: max } : { type: 'string', minLength: min, maxLength: max };
export const text = (max) => (max === undefined ? { type: 'string' } : { type: 'string', maxLength: max });
export const num = (min, max) => {
  const rule = { type: 'number' };
  if (min !== undefined) rule.minimum = min;
  if (max !== undefined) rule.maximum = max;
  return rule;
};
export const int = (min, max) => {
  const rule = { type: 'integer' };
  if (min !== undefined) rule.minimum = min;
  if (max !== undefined) rule.maximum = max;
  return rule;
};
export const bool = () => ({ type: 'boolean' });
export const oneOfWords = (words) => ({ type: 'string', enum: [...words] });
export const list = (items, max, min) => {
  const rule = { type: 'array', items };
  if (min !== undefined) rule.minItems = min;
  if (max !== undefined) rule.maxItems = max;
  return rule;
};

export const FENCE_FIELDS = Object.freeze({
  actionKey: { type: 'string', maxLength: 128, description: 'Your own id for this call, so a retry is recognisable.' },
  expectedRev: { type: 'integer', minimum: 0, description: 'The board revision you believe you are writing against.' },
});
