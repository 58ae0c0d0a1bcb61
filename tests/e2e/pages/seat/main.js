// A board page that stands in for the seat's side of the board: it answers the resident seat's
// door calls with one board tool, add_node, which draws a card, and its buttons connect the
// seat and send turns as the AI panel will. Reports go through the shell log (kind "e2e").
const bridge = window.__VANTREL_BRIDGE__;
const report = (name, extra = {}) =>
  bridge.invoke('log_page_problem', { kind: 'e2e', detail: JSON.stringify({ name, ...extra }) });
const status = (text) => (document.getElementById('status').textContent = text);

const TOOLS = [
  {
    name: 'add_node',
    description: 'Add a card with this text to the board.',
    inputSchema: {
      type: 'object',
      properties: { text: { type: 'string' } },
      required: ['text'],
      additionalProperties: false,
    },
  },
];

const verbs = {
  ai_tool_list: () => ({ ok: true, result: { tools: TOOLS } }),
  ai_resident_call: (args) => {
    if (args.name !== 'add_node') return { ok: false, reason: `this board has no tool ${args.name}` };
    const card = document.createElement('div');
    card.className = 'card';
    card.textContent = String(args.args?.text ?? '');
    document.getElementById('board').append(card);
    report('card', { text: card.textContent });
    return { ok: true, result: { id: `n${document.querySelectorAll('.card').length}` } };
  },
};

globalThis.__vantrelDoorReceive = (id, verb, argsText) => {
  const run = verbs[verb];
  const reply = run ? run(JSON.parse(argsText)) : { ok: false, reason: `this test page has no verb ${verb}` };
  bridge.invoke('door_result', { id, reply }).catch(() => {});
};

async function call(name, args) {
  try {
    return await bridge.invoke(name, args);
  } catch (refusal) {
    return { refused: String(refusal?.message ?? refusal) };
  }
}

async function connect() {
  const answer = await call('resident_connect', {
    provider: 'claude',
    model: 'claude-opus-5[1m]',
    effort: 'high',
    web: false,
  });
  await report('connected', { answer });
  return answer;
}

async function send(text) {
  status(`sending ${text}`);
  const answer = await call('resident_send', { text });
  status(`answered: ${JSON.stringify(answer)}`);
  await report('sent', { text, answer });
}

document.getElementById('hello').addEventListener('click', async () => {
  const answer = await connect();
  if (answer?.ok) await send('hello');
});
document.getElementById('long').addEventListener('click', () => send('#strays'));

try {
  await report('ready', { door: await call('door_ready') });
} catch (e) {
  await report('ready', { error: String(e) });
}
