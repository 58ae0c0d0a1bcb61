// A board page that stands in for the real door receiver: it answers each door call from a
// script of its own, opens its side of the door with door_ready, and reports through the shell
// log (kind "e2e"). The verb "test_mute" makes it stop answering a verb; the tool "pair" holds
// its first call until the second arrives and then answers the second first; "silent" is never
// answered. With `?busy=N` the first N ai_status calls are not answered.
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });

export const HANDLE = 'dh-0123456789abcdef0123456789abcdef01234567';
const closed = (properties = {}) => ({ type: 'object', properties, required: [], additionalProperties: false });
const INVITED_TOOLS = [
  {
    name: 'vantrel_claim',
    description: 'Claim the board with the invite.',
    inputSchema: closed({ invite: { type: 'string' } }),
  },
  { name: 'vantrel_reconnect', description: 'Reconnect with a key.', inputSchema: closed({ key: { type: 'string' } }) },
  { name: 'vantrel_connection_info', description: 'Facts of this connection.', inputSchema: closed() },
  { name: 'read_board', description: 'Read the whole board.', inputSchema: closed({ depth: { type: 'integer' } }) },
  { name: 'pair', description: 'Answered in reverse order.', inputSchema: closed({ n: { type: 'integer' } }) },
  { name: 'silent', description: 'Never answered.', inputSchema: closed() },
];
const RESIDENT_TOOLS = [
  { name: 'read_board', description: 'Read the whole board.', inputSchema: closed({ depth: { type: 'integer' } }) },
];

const muted = new Set();
let heldPair = null;
const answer = (id, reply) => bridge.invoke('door_result', { id, reply }).catch(() => {});

const verbs = {
  ai_status: () => ({ ok: true, result: { page: 'door-test' } }),
  ai_tool_list: (args) => ({ ok: true, result: { tools: args.seat === 'resident' ? RESIDENT_TOOLS : INVITED_TOOLS } }),
  ai_claim: (args) =>
    args.invite === 'van-claim-test-invite'
      ? { ok: true, result: { handle: HANDLE, client: args.client ?? null } }
      : { ok: false, reason: 'that invitation is not one this board made' },
  ai_reconnect: () => ({ ok: false, reason: 'no reconnect keys in this test' }),
  ai_connection_info: (args) => ({ ok: true, result: { handle: args.handle } }),
  ai_tool_call: (args, id) => {
    if (args.handle !== HANDLE) return { ok: false, reason: 'that handle is not claimed' };
    // The real tools' schemas are closed: a handle among the arguments would be refused.
    if (args.args && Object.hasOwn(args.args, 'handle'))
      return { ok: false, reason: 'read_board takes no argument "handle"' };
    if (args.name === 'silent') return null;
    if (args.name === 'pair') {
      if (!heldPair) {
        heldPair = { id, args };
        return null;
      }
      const first = heldPair;
      heldPair = null;
      setTimeout(() => answer(first.id, { ok: true, result: { n: first.args.args.n } }), 50);
      return { ok: true, result: { n: args.args.n } };
    }
    return { ok: true, result: { tool: args.name, args: args.args } };
  },
  ai_resident_call: (args) => ({ ok: true, result: { tool: args.name, args: args.args, seat: 'resident' } }),
  test_mute: (args) => {
    muted.add(args.verb);
    return { ok: true, result: { muted: [...muted] } };
  },
};

// `?busy=N`: the first N ai_status calls go unanswered, as from a page busy when the server starts
let busy = Number(new URLSearchParams(location.search).get('busy') ?? 0);

globalThis.__vantrelDoorReceive = (id, verb, argsText) => {
  const args = JSON.parse(argsText);
  if (verb === 'ai_status' && busy > 0) {
    busy -= 1;
    return;
  }
  const item = document.createElement('li');
  item.textContent = `${id} ${verb} ${argsText.slice(0, 80)}`;
  document.getElementById('calls').append(item);
  if (muted.has(verb)) return;
  const run = verbs[verb];
  const reply = run ? run(args, id) : { ok: false, reason: `this test page has no verb ${verb}` };
  if (reply !== null) answer(id, reply);
};

try {
  const ready = await bridge.invoke('door_ready');
  document.getElementById('status').textContent = `door ready: ${JSON.stringify(ready)}`;
  await report('door-ready', { ready });
} catch (refusal) {
  await report('door-ready', { refusal: String(refusal) });
}
