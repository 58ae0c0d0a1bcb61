// One poll of the ACP seat in the page: the status answer read (parsed from its text, as the
// bridge hands it over), the snapshot copied, the listeners told, and the ACP block's facts and
// controls repainted; against the least a poll must do with the same answer: parse it and write
// its answer into one element.
import { createAcpSeat } from '/src/ai/acp-seat.js';
import { buildAcpEditor } from '/src/ai/acp-editor.js';
import { createBus } from '/src/app/bus.js';

function statusText(answerChars, optionCount, round) {
  const options = [];
  for (let i = 0; i < optionCount; i++)
    options.push({
      id: `option-${i}`,
      name: `Option ${i}`,
      description: 'A setting the agent offers.',
      type: 'select',
      currentValue: 'a',
      options: [
        { value: 'a', name: 'First' },
        { value: 'b', name: 'Second' },
        { name: 'More', options: [{ value: 'c' }, { value: 'd' }] },
      ],
    });
  return JSON.stringify({
    ok: true,
    seat: 1,
    protocol: 1,
    agent: { name: 'Bench Agent', version: '1.0' },
    authMethods: [{ id: 'token', name: 'Token' }],
    capabilities: {
      image: true,
      audio: false,
      embeddedContext: true,
      loadSession: false,
      mcpHttp: true,
      mcpSse: false,
    },
    session: 'sess-1',
    board: 'http http://127.0.0.1:8791/mcp',
    connected: true,
    busy: true,
    turnStartedMs: 5,
    answer: `${round} `.padEnd(answerChars, 'answer text '),
    working: 'read_board',
    stopReason: '',
    usage: { used: 1200, size: 200000, cost: { amount: 0.12, currency: 'USD' } },
    permissions: 3,
    permissionsCancelled: 1,
    configOptions: options,
    lastError: '',
    ended: '',
  });
}

export async function run({ answerChars = 65536, optionCount = 64, rounds = 9, polls = 50 } = {}) {
  const texts = [0, 1].map((r) => statusText(answerChars, optionCount, r));
  let turn = 0;
  const store = createBus();
  const seat = createAcpSeat({
    desktop: true,
    invoke: async () => JSON.parse(texts[turn++ % 2]),
    timers: { every: () => 0, cancel: () => {}, sleep: async () => {} },
  });
  store.on('ai-acp-status', (bag) => (bag.snapshot = seat.snapshot()));
  const editor = buildAcpEditor({ store, desktop: false });
  document.body.append(editor.el);
  seat.on(() => store.emit('ai-claim-changed', {}));
  const plainEl = document.createElement('p');
  document.body.append(plainEl);
  const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
  const many = async (one) => {
    const times = [];
    for (let i = 0; i < polls; i++) {
      const start = performance.now();
      await one();
      document.body.offsetHeight;
      times.push(performance.now() - start);
    }
    return { p50: quantile(times, 0.5), p99: quantile(times, 0.99) };
  };
  const runs = await globalThis.benchRounds.interleaveFigures(rounds, {
    poll: () => many(() => seat.refresh()),
    plain: () =>
      many(async () => {
        const status = JSON.parse(texts[turn++ % 2]);
        plainEl.textContent = status.answer.slice(0, 80);
      }),
  });
  const snap = seat.snapshot();
  editor.destroy();
  return {
    runs,
    options: snap.configOptions.length,
    answer: snap.answer.length,
    facts: document.querySelectorAll('.acp-facts p').length,
  };
}
window.ready = true;
window.run = run;
