// The seat reports the session view benches read: a resident seat's record of 400 lines of 4 KB,
// and a Cursor turn of 10,000 events reduced to its wire (the newest 400, as the recorder keeps).
// A plain module with no imports: node benches import it, the window bench lays a copy beside
// its page as `session-reports.js`.
export function sessionReports() {
  const base = {
    ok: true,
    connected: true,
    provider: 'claude',
    pid: 7,
    exe: '/usr/bin/claude',
    cwd: '/home/u',
    commandLine: 'claude -p',
    startedAtMs: 1,
    budgetMs: 540000,
    turnOpen: true,
    turnOpenMs: 30000,
  };
  const resident = {
    ...base,
    lines: Array.from({ length: 400 }, (_, i) => ({
      atMs: 1000 + i * 20,
      stream: 'stdout',
      text: `{"type":"assistant","n":${i},"t":"${'x'.repeat(4000)}"}`,
      method: i % 3 ? 'assistant' : 'item/agentMessage/delta',
      handled: i % 7 !== 0,
    })),
  };
  const events = Array.from({ length: 10000 }, (_, i) => ({
    atMs: 1000 + i,
    stream: 'stdout',
    text: `{"type":"thinking","subtype":"delta","text":"word ${i} "}`,
    method: 'thinking/delta',
    handled: true,
    human: `word ${i} `,
  }));
  const cursor = { ...base, provider: 'cursor', lines: events.slice(-400) };
  return { base, resident, cursor };
}
