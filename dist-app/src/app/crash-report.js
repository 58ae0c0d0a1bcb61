// Problem reporting: the page cannot write files, so it hands its troubles to the native side,
// which writes them to the shell log. Reporting never throws and never waits.
import { nativeBridge } from './native-bridge.js';

const DETAIL_MAX = 400;
const STACK_LINES = 6;

// Cut to `max` UTF-16 code units without leaving half a surrogate pair behind: the native side
// cannot read a lone surrogate, and the whole report would be lost with it.
function cut(text, max = DETAIL_MAX) {
  let out = text.length > max ? text.slice(0, max) : text;
  const last = out.charCodeAt(out.length - 1);
  if (text.length > max && last >= 0xd800 && last <= 0xdbff) out = out.slice(0, -1);
  return typeof out.toWellFormed === 'function' ? out.toWellFormed() : out;
}

function asText(value) {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

// A failure in words: its stack's first lines, else "{name}: {message}", else the fallback.
export function describe(value, fallback) {
  try {
    if (value === undefined || value === null) return cut(fallback);
    if (typeof value === 'string') return cut(value);
    const stack = value.stack;
    if (typeof stack === 'string' && stack !== '') {
      return cut(
        stack
          .split('\n')
          .slice(0, STACK_LINES)
          .map((line) => line.trim())
          .join(' | '),
      );
    }
    const name = value.name ? asText(value.name) : 'Error';
    const message = value.message !== undefined && value.message !== null ? asText(value.message) : asText(value);
    return cut(`${name}: ${message}`);
  } catch {
    return cut(fallback);
  }
}

// Sends one problem to the shell log; "problem" when no kind is named.
export function report(kind, detail) {
  const b = nativeBridge();
  if (!b) return;
  try {
    const k = kind === undefined || kind === null || kind === '' ? 'problem' : cut(asText(kind), Infinity);
    const d = detail === undefined || detail === null ? '' : cut(asText(detail));
    const pending = b.invoke('log_page_problem', { kind: k, detail: d });
    if (pending && typeof pending.then === 'function') pending.then(undefined, () => {});
  } catch {
    // The page never learns whether a report arrived.
  }
}

function onError(event) {
  let detail = describe(event.error, event.message || 'an uncaught error');
  if (event.filename) detail += ` (${event.filename}:${event.lineno || 0})`;
  report('error', detail);
}

function onRejection(event) {
  report('rejection', describe(event.reason, 'a promise rejected with no reason'));
}

// Reports uncaught errors and unhandled rejections; answers the function that stops it.
export function attachCrashReport() {
  const target = globalThis;
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}

// The shell log's path for the storage settings; "" when it cannot be had.
export async function shellLogPath() {
  const b = nativeBridge();
  if (!b) return '';
  try {
    const path = await b.invoke('shell_log_path');
    return path === undefined || path === null ? '' : asText(path);
  } catch {
    return '';
  }
}
