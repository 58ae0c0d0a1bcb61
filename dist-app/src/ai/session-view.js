// What the seat's program is doing and what it said, turned into something a person can read:
// a title, a few paragraphs, and two fixed-width texts (a summary that folds runs of alike lines,
// and every line as it arrived). Pure: the report comes in, the view goes out.

export const SESSION_LINE_CHARS = 200;
export const SESSION_RUN_CHARS = 1200;
export const SESSION_METHOD_CHARS = 80;
export const SESSION_PRE_BUDGET = 15000;
const HEADING_RESERVE = 120;
const END_KEEP = 40;

const ACTIONS = {
  copy: 'Copy the command line',
  raw: 'Show every line as it arrived',
  digest: 'Back to the summary',
};

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const squash = (text) =>
  String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
const cut = (text, n, tail = '...') => (text.length > n ? text.slice(0, n) + tail : text);
const plural = (n, one, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function spanText(ms) {
  if (!isNum(ms) || ms < 0) return 'an unknown time';
  if (ms < 1000) return `${Math.floor(ms)}ms`;
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${s % 60}s`;
}

export function clockText(atMs) {
  if (!isNum(atMs) || atMs < 0) return '--:--:--.---';
  const d = new Date(atMs);
  if (Number.isNaN(d.getTime())) return '--:--:--.---';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

const methodOf = (line) => cut(squash(line?.method) || '-', SESSION_METHOD_CHARS, '');
const markOf = (line) => (line?.handled === false ? '!' : ' ');
const streamOf = (line) => String(line?.stream ?? '');

function suspectsOf(report, lines) {
  const counts = new Map();
  const given = report.unhandledMethods;
  if (given && typeof given === 'object' && !Array.isArray(given)) {
    for (const [method, count] of Object.entries(given)) if (isNum(count) && count > 0) counts.set(method, count);
  } else {
    for (const line of lines) {
      if (line?.handled !== false) continue;
      const method = squash(line.method) || 'unnamed';
      counts.set(method, (counts.get(method) ?? 0) + 1);
    }
  }
  return [...counts]
    .map(([method, count]) => ({ method, count }))
    .sort((a, b) => b.count - a.count || (a.method < b.method ? -1 : a.method > b.method ? 1 : 0));
}

// Consecutive lines with one method, stream and not-acted-on mark make one run.
export function collapseRuns(lines) {
  const runs = [];
  for (const line of lines ?? []) {
    const key = `${methodOf(line)}\u0000${streamOf(line)}\u0000${markOf(line)}`;
    const last = runs[runs.length - 1];
    if (last && last.key === key) last.lines.push(line);
    else runs.push({ key, method: methodOf(line), stream: streamOf(line), mark: markOf(line), lines: [line] });
  }
  return runs.map(({ key, ...run }) => run);
}

function commonStart(texts) {
  let n = texts[0].length;
  for (const t of texts) {
    let i = 0;
    while (i < n && i < t.length && t[i] === texts[0][i]) i++;
    n = i;
  }
  return texts[0].slice(0, n);
}

function commonEnd(texts) {
  let n = texts[0].length;
  const a = texts[0];
  for (const t of texts) {
    let i = 0;
    while (i < n && i < t.length && t[t.length - 1 - i] === a[a.length - 1 - i]) i++;
    n = i;
  }
  return n === 0 ? '' : a.slice(a.length - n);
}

// The frame the texts share, "<>" where they differ, and what filled the gap in order.
export function runDifference(texts) {
  const all = (texts ?? []).map(squash);
  if (all.length === 0) return { shared: '', differing: '' };
  if (all.length === 1 || all.every((t) => t === all[0])) return { shared: all[0], differing: '' };
  const start = commonStart(all);
  const rests = all.map((t) => t.slice(start.length));
  const rawEnd = commonEnd(rests);
  const from = rawEnd.search(/["'}\]),]/);
  const end = from < 0 ? '' : rawEnd.slice(from);
  const differing = rests.map((r) => r.slice(0, r.length - end.length)).join('');
  const shownEnd = end.length > END_KEEP ? `...${end.slice(end.length - END_KEEP)}` : end;
  const room = SESSION_LINE_CHARS - shownEnd.length - 2;
  const head = start.length > room ? `${start.slice(0, Math.max(0, room - 3))}...` : start;
  return { shared: `${head}<>${shownEnd}`, differing };
}

// The program's own words for a run: one summary when they agree, else their shared start once
// and then what each added.
export function runHuman(summaries) {
  const all = (summaries ?? []).map((s) => String(s ?? ''));
  if (all.length === 0) return '';
  if (all.every((s) => s === all[0])) return all[0];
  const prefix = commonStart(all);
  const space = prefix.lastIndexOf(' ');
  const start = space > 0 && prefix.slice(0, space).trim() !== '' ? prefix.slice(0, space + 1) : '';
  return start + all.map((s) => s.slice(start.length)).join('');
}

function hang(text, indent) {
  const pad = ' '.repeat(indent);
  const out = [];
  for (let i = 0; i < text.length; i += SESSION_LINE_CHARS) out.push(pad + text.slice(i, i + SESSION_LINE_CHARS));
  return out;
}

function stampOf(mark, atMs, prevMs, stream, method) {
  const gap = isNum(prevMs) && isNum(atMs) ? `+${((atMs - prevMs) / 1000).toFixed(1)}s` : '-';
  return `${mark} ${clockText(atMs)} ${gap.padStart(8)}  ${stream.padEnd(6)} ${method}`;
}

function rawRows(lines) {
  let prev = null;
  return lines.map((line) => {
    let row = stampOf(markOf(line), line?.atMs, prev, streamOf(line), methodOf(line));
    if (isNum(line?.atMs)) prev = line.atMs;
    if (line?.clipped === true) row += '  [cut short by the recorder]';
    const text = squash(line?.text);
    if (text) row += `\n      ${cut(text, SESSION_LINE_CHARS)}`;
    return { text: row, lines: 1, retold: false };
  });
}

function summaryRows(runs) {
  let prev = null;
  return runs.map((run) => {
    const first = run.lines[0];
    const times = run.lines.map((l) => l?.atMs).filter(isNum);
    let stamp = stampOf(run.mark, first?.atMs, prev, run.stream, run.method);
    if (run.lines.length > 1) stamp += ` x${run.lines.length}`;
    if (times.length > 1 && times[times.length - 1] > times[0])
      stamp += ` over ${spanText(times[times.length - 1] - times[0])}`;
    if (times.length) prev = times[times.length - 1];
    const body = [];
    const humans = run.lines.map((l) => (typeof l?.human === 'string' ? l.human : ''));
    const retold = humans.every((h) => h.trim() !== '');
    if (retold) {
      const told = squash(runHuman(humans));
      body.push(...hang(cut(told, run.lines.length > 1 ? SESSION_RUN_CHARS : SESSION_LINE_CHARS), 6));
    } else {
      const texts = run.lines.map((l) => squash(l?.text));
      const { shared, differing } = runDifference(texts);
      if (shared) body.push(`      ${cut(shared, SESSION_LINE_CHARS)}`);
      if (differing) body.push(...hang(cut(differing, SESSION_RUN_CHARS), 8));
    }
    return { text: [stamp, ...body].join('\n'), lines: run.lines.length, retold };
  });
}

function headingOf(report) {
  const out = [
    'COMMAND LINE',
    squash(report.commandLine) ? String(report.commandLine) : '(the desktop side recorded no command line)',
    '',
    'WHERE IT RUNS',
  ];
  out.push(`  program  ${squash(report.exe) ? String(report.exe) : '(not recorded)'}`);
  if (squash(report.cwd)) out.push(`  folder   ${report.cwd}`);
  if (isNum(report.pid)) out.push(`  pid      ${report.pid}`);
  if (isNum(report.startedAtMs) && report.startedAtMs > 0) out.push(`  started  ${clockText(report.startedAtMs)}`);
  out.push('', '');
  return out.join('\n');
}

const LEGEND_MARK = '  ! in the left column marks a line this app does not act on.';
const LEGEND_RAW = "  Each line's own text hangs under its stamp, cut to 200 characters.";
const LEGEND_FOLD = [
  '  Consecutive lines with one method are one row, counted: method x12.',
  '  <> is where those lines differed; what filled it hangs under, joined in order, cut to 1200.',
];
const LEGEND_RETOLD =
  "  A row in plain words is the program's own account of those lines; the raw view has their text.";

// Keeps the newest rows that fit the budget, oldest first.
function fitRows(rows, room) {
  const kept = [];
  let used = 0;
  for (let i = rows.length - 1; i >= 0; i--) {
    const size = rows[i].text.length + 1;
    if (used + size > room) break;
    used += size;
    kept.unshift(rows[i]);
  }
  return kept;
}

function buildText(heading, rows, totalLines, summary) {
  const legend = [LEGEND_MARK];
  if (summary) {
    legend.push(...LEGEND_FOLD);
    if (rows.some((r) => r.retold)) legend.push(LEGEND_RETOLD);
  } else legend.push(LEGEND_RAW);
  const legendText = legend.join('\n');
  const kept = fitRows(rows, SESSION_PRE_BUDGET - heading.length - legendText.length - HEADING_RESERVE);
  const shownLines = kept.reduce((n, r) => n + r.lines, 0);
  let what;
  if (totalLines === 0) what = 'nothing has been recorded yet';
  else if (kept.length === rows.length)
    what =
      summary && rows.length < totalLines
        ? `all ${totalLines} recorded lines in ${rows.length} runs, oldest first`
        : `all ${plural(totalLines, 'recorded line')}, oldest first`;
  else
    what = summary
      ? `the last ${kept.length} of ${rows.length} runs, ${shownLines} of ${totalLines} recorded lines, oldest first`
      : `the last ${kept.length} of ${totalLines} recorded lines, oldest first`;
  const parts = [heading + `OUTPUT — ${what}`, legendText];
  if (kept.length) parts.push('', kept.map((r) => r.text).join('\n'));
  return { text: parts.join('\n'), shownLines, shownRows: kept.length };
}

function titleOf(report, unhandledTotal) {
  const budget = isNum(report.budgetMs) ? report.budgetMs : 540000;
  if (report.connected === false) return 'The program is gone — this is what it left behind';
  if (report.turnOpen === true) {
    if (isNum(report.turnOpenMs) && report.turnOpenMs >= budget)
      return `No answer for ${spanText(report.turnOpenMs)} — past its ${spanText(budget)} budget`;
    const quiet = isNum(report.lastEventAgoMs) ? `, nothing new for ${spanText(report.lastEventAgoMs)}` : '';
    return `Waiting ${spanText(report.turnOpenMs)} for an answer${quiet}`;
  }
  if (unhandledTotal > 0) return `Nothing is running — ${plural(unhandledTotal, 'line')} this app does not act on`;
  return 'Nothing is running, and every line was acted on';
}

function bodyOf(report, suspects) {
  const budget = isNum(report.budgetMs) ? report.budgetMs : 540000;
  const out = [];
  if (squash(report.headline)) out.push(String(report.headline));
  out.push(
    suspects.length
      ? `Not acted on: ${suspects.map((s) => `${s.method} x${s.count}`).join(', ')}. Those are lines the program sent that this app has no handler for. When a reply never arrives, start here.`
      : 'Every kept line carried an event this app acts on, so nothing arrived and was quietly dropped.',
  );
  let turn =
    report.turnOpen === true
      ? `A turn is open: ${spanText(report.turnOpenMs)} so far, against a ${spanText(budget)} budget.`
      : 'No turn is open.';
  if (isNum(report.lastEventAgoMs))
    turn += ` The last line was ${squash(report.lastEvent) || 'unnamed'}, ${spanText(report.lastEventAgoMs)} ago.`;
  out.push(turn);
  const pid = isNum(report.pid) ? report.pid : null;
  out.push(
    report.connected === false
      ? `The program is NOT running any more${pid !== null ? ` — it was pid ${pid}` : ''}. Everything below is what it left behind.`
      : `The program is still running${pid !== null ? ` as pid ${pid}` : ''}.`,
  );
  out.push(
    squash(report.envOmitted)
      ? String(report.envOmitted)
      : 'The desktop side did not say what it withheld from the launch environment, so treat the command line below as incomplete either way.',
  );
  if (squash(report.commandLine))
    out.push(
      squash(report.commandLineNote)
        ? String(report.commandLineNote)
        : 'Pasting this will not reproduce the seat: the environment it was launched with is not part of the line.',
    );
  return out.join('\n\n');
}

export function sessionReport(report) {
  const empty = {
    suspects: [],
    unhandledTotal: 0,
    shownLines: 0,
    totalLines: 0,
    shownRows: 0,
    totalRows: 0,
    retoldRows: 0,
    pre: '',
    rawPre: '',
    commandLine: '',
  };
  if (!report || typeof report !== 'object' || report.ok !== true) {
    const reason = squash(report?.reason);
    return {
      ...empty,
      evidence: false,
      title: 'The session could not be read',
      body: reason ? String(report.reason) : 'The desktop side was asked what is running and answered with nothing.',
    };
  }
  const lines = Array.isArray(report.lines) ? report.lines.filter((l) => l && typeof l === 'object') : [];
  if (!squash(report.exe) && lines.length === 0) {
    return {
      ...empty,
      evidence: false,
      title: 'No program has been started from here',
      body: 'Nothing has been launched in this session, so there is no command line to show and no output to read. Connect a helper in Settings and look again.',
    };
  }
  const suspects = suspectsOf(report, lines);
  const unhandledTotal = suspects.reduce((n, s) => n + s.count, 0);
  const heading = headingOf(report);
  const runs = collapseRuns(lines);
  const summary = summaryRows(runs);
  const digest = buildText(heading, summary, lines.length, true);
  const raw = buildText(heading, rawRows(lines), lines.length, false);
  return {
    evidence: true,
    title: titleOf(report, unhandledTotal),
    body: bodyOf(report, suspects),
    pre: digest.text,
    rawPre: raw.text,
    commandLine: squash(report.commandLine) ? String(report.commandLine) : '',
    suspects,
    unhandledTotal,
    shownLines: digest.shownLines,
    totalLines: lines.length,
    shownRows: digest.shownRows,
    totalRows: runs.length,
    retoldRows: summary.filter((r) => r.retold).length,
  };
}

export function sessionView(view, viewId = 'digest') {
  const id = viewId === 'raw' ? 'raw' : 'digest';
  const actions = [];
  if (view?.commandLine) actions.push({ id: 'copy', label: ACTIONS.copy });
  if (view && (view.totalRows < view.totalLines || view.retoldRows > 0)) {
    const other = id === 'raw' ? 'digest' : 'raw';
    actions.push({ id: other, label: ACTIONS[other] });
  }
  return { viewId: id, pre: id === 'raw' ? (view?.rawPre ?? '') : (view?.pre ?? ''), actions };
}

export const COPY_DONE =
  'Command line copied. On its own it will not reproduce this connection — the environment it was started with is not in it.';
export const COPY_REFUSED = 'The clipboard refused the command line.';
