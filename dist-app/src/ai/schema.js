// Checks tool arguments against the catalog's closed schemas. The first failure ends the check
// and is thrown as a sentence with the path it was found at.

export class SchemaError extends Error {
  constructor(message) {
    super(message);
    this.code = 'schema_validation';
  }
}

function fail(path, problem) {
  throw new SchemaError(`${path}: ${problem}`);
}

function typeName(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (typeof value === 'number' && Number.isInteger(value)) return 'integer';
  return typeof value;
}

function typeMatches(value, type) {
  if (type === 'number') return typeof value === 'number' && Number.isFinite(value);
  if (type === 'integer') return Number.isSafeInteger(value);
  if (type === 'object') return value !== null && typeof value === 'object' && !Array.isArray(value);
  const own = typeName(value);
  return own === type || (type === 'number' && own === 'integer');
}

function passes(value, rule, path) {
  try {
    validate(value, rule, path);
    return null;
  } catch (error) {
    if (error instanceof SchemaError) return error;
    throw error;
  }
}

export function validate(value, schema, path = 'value') {
  if (!schema || typeof schema !== 'object') return true;
  if (Array.isArray(schema.oneOf)) {
    const results = schema.oneOf.map((rule) => passes(value, rule, path));
    const passed = results.filter((r) => r === null).length;
    if (passed > 1) fail(path, 'matched more than one allowed shape');
    if (passed === 0) {
      const last = results[results.length - 1];
      if (last) throw last;
      fail(path, 'did not match an allowed shape');
    }
  }
  if (Array.isArray(schema.anyOf)) {
    if (!schema.anyOf.some((rule) => passes(value, rule, path) === null)) fail(path, 'did not match an allowed shape');
  }
  if ('const' in schema && JSON.stringify(value) !== JSON.stringify(schema.const)) {
    fail(path, `must equal ${JSON.stringify(schema.const)}`);
  }
  if (Array.isArray(schema.enum)) {
    const textValue = JSON.stringify(value);
    if (!schema.enum.some((member) => JSON.stringify(member) === textValue)) {
      fail(path, `must be one of ${schema.enum.map((m) => JSON.stringify(m)).join(', ')}`);
    }
  }
  if (typeof schema.type === 'string' && !typeMatches(value, schema.type)) fail(path, `must be ${schema.type}`);
  if (typeof value === 'string') {
    if (typeof schema.minLength === 'number' && value.length < schema.minLength) fail(path, 'is too short');
    if (typeof schema.maxLength === 'number' && value.length > schema.maxLength)
      fail(path, `is longer than ${schema.maxLength} characters`);
    if (typeof schema.pattern === 'string' && !new RegExp(schema.pattern, 'u').test(value))
      fail(path, 'has an invalid format');
  }
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) fail(path, 'must be finite');
    if (typeof schema.minimum === 'number' && value < schema.minimum) fail(path, `must be at least ${schema.minimum}`);
    if (typeof schema.maximum === 'number' && value > schema.maximum) fail(path, `must be at most ${schema.maximum}`);
  }
  if (Array.isArray(value)) {
    if (typeof schema.minItems === 'number' && value.length < schema.minItems)
      fail(path, `needs at least ${schema.minItems} item(s)`);
    if (typeof schema.maxItems === 'number' && value.length > schema.maxItems)
      fail(path, `allows at most ${schema.maxItems} item(s)`);
    if (schema.items) value.forEach((item, i) => validate(item, schema.items, `${path}[${i}]`));
  }
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    const properties = schema.properties ?? {};
    for (const key of Array.isArray(schema.required) ? schema.required : []) {
      if (!Object.prototype.hasOwnProperty.call(value, key) || value[key] === undefined)
        fail(`${path}.${key}`, 'is required');
    }
    for (const key of Object.keys(value)) {
      if (Object.prototype.hasOwnProperty.call(properties, key))
        validate(value[key], properties[key], `${path}.${key}`);
      else if (schema.additionalProperties === false) fail(`${path}.${key}`, 'is not an allowed property');
    }
  }
  return true;
}
