#!/usr/bin/env node
// A fake ACP agent of ours on the protocol's own SDK, run by scenario. Every byte it receives is
// appended to the log file FAKE_ACP_LOG (one frame per line, as sent), and what it did is
// written there too as lines starting with "#", so tests can read the wire back.
//
// FAKE_ACP_SCENARIO: comma-separated words.
//   silent-init      never answers initialize
//   version-2        negotiates protocol version 2
//   no-http          does not advertise the HTTP MCP transport
//   ignore-turn      never answers session/prompt; starts a grandchild that sleeps
//   exit-after-two   on a prompt sends two chunks, writes "boom" to stderr and exits 3
//   flood=N          on a prompt sends N chunks of 10 characters, then ends the turn
//   ask              on a prompt asks permission with reject_once, allow_always, allow_once
//   stdio-board      on a prompt starts the stdio board door of session/new and calls a tool
//   exit-after-turn  exits 0 once a turn has been answered
//   init-error       answers initialize with error -32000 "Authentication required", data "log in first"
//   prompt-error     answers session/prompt with error -32603 "model overloaded"
//   claim-http       on a prompt holding a claim key, claims it through the HTTP board door
//   markup-names     its sign-in and its settings are named in markup
//   story            on a prompt calls a tool, asks permission half way, and answers 40 numbered
//                    lines in 200 chunks over about 6 s (FAKE_ACP_STORY_MS between chunks, 30);
//                    with claim-http, not on the prompt that hands it the board
// FAKE_ACP_NAME: the name it gives itself (default "fake-acp-agent").
import { spawn } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { Readable, Writable } from 'node:stream';
import { RequestError, agent, methods, ndJsonStream } from '@agentclientprotocol/sdk';
import { STORY_TEXT, piecesOf } from './seat_fake_lib.js';

const logFile = process.env.FAKE_ACP_LOG || '';
const words = (process.env.FAKE_ACP_SCENARIO || '').split(',').filter(Boolean);
const has = (w) => words.includes(w);
const value = (w) => {
  const hit = words.find((x) => x.startsWith(w + '='));
  return hit ? hit.slice(w.length + 1) : null;
};
const note = (line) => logFile && appendFileSync(logFile, '# ' + line + '\n');

const tap = new TransformStream({
  transform(chunk, controller) {
    if (logFile) appendFileSync(logFile, chunk);
    controller.enqueue(chunk);
  },
});
const input = Readable.toWeb(process.stdin).pipeThrough(tap);
const output = Writable.toWeb(process.stdout);

let mcpServers = [];
const never = new Promise(() => {});

async function callBoard(server) {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
  const env = Object.fromEntries((server.env || []).map((e) => [e.name, e.value]));
  const transport = new StdioClientTransport({
    command: server.command,
    args: server.args,
    env: { ...process.env, ...env },
  });
  const client = new Client({ name: 'fake-acp-agent', version: '0.1.0' });
  await client.connect(transport);
  const tools = await client.listTools();
  note('board tools ' + tools.tools.map((t) => t.name).join(' '));
  const name = process.env.FAKE_ACP_TOOL || tools.tools[0]?.name;
  const result = await client.callTool({ name, arguments: {} });
  note('board answered ' + JSON.stringify(result));
  await client.close();
  return result;
}

// Claims the key through the board's HTTP door, as an agent told to by its first prompt.
async function claimOverHttp(key) {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StreamableHTTPClientTransport } = await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
  const server = mcpServers.find((s) => s.type === 'http' || s.url);
  const headers = Object.fromEntries((server.headers || []).map((h) => [h.name, h.value]));
  const transport = new StreamableHTTPClientTransport(new URL(server.url), { requestInit: { headers } });
  const client = new Client({ name: agentName, version: '0.1.0' });
  await client.connect(transport);
  const result = await client.callTool({ name: 'vantrel_claim', arguments: { invite: key } });
  note('claim answered ' + JSON.stringify(result));
  await client.close();
  return result;
}

const agentName = process.env.FAKE_ACP_NAME || 'fake-acp-agent';
const markup = has('markup-names');
const modelOption = (current) => ({
  id: 'model',
  name: markup ? '<b onmouseover=alert(3)>Model</b>' : 'Model',
  type: 'select',
  currentValue: current,
  options: [
    { value: 'small', name: markup ? '<i>Small</i>' : 'Small' },
    { value: 'large', name: 'Large' },
  ],
});

note('pid ' + process.pid);

const app = agent({ name: 'fake-acp-agent' })
  .onRequest(methods.agent.initialize, async () => {
    note('initialize');
    if (has('silent-init')) return never;
    if (has('init-error')) throw new RequestError(-32000, 'Authentication required', 'log in first');
    return {
      protocolVersion: has('version-2') ? 2 : 1,
      agentCapabilities: {
        loadSession: false,
        promptCapabilities: { image: true, audio: false, embeddedContext: false },
        mcpCapabilities: { http: !has('no-http'), sse: false },
      },
      agentInfo: { name: agentName, version: '0.1.0' },
      authMethods: [{ id: 'token', name: markup ? '<img src=x onerror=alert(2)>' : 'Token', description: null }],
    };
  })
  .onRequest(methods.agent.authenticate, async ({ params }) => {
    note('authenticate ' + params.methodId);
    return {};
  })
  .onRequest(methods.agent.session.new, async ({ params }) => {
    mcpServers = params.mcpServers;
    if (has('ignore-turn')) {
      const child = spawn('sleep', ['1000'], { stdio: 'ignore' });
      note('grandchild ' + child.pid);
    }
    return {
      sessionId: 'sess-1',
      modes: { currentModeId: 'ask', availableModes: [{ id: 'ask', name: 'Ask' }] },
      configOptions: [modelOption('small')],
    };
  })
  .onRequest(methods.agent.session.setConfigOption, async ({ params }) => ({
    configOptions: [modelOption(params.value)],
  }))
  .onNotification(methods.agent.session.cancel, async () => note('cancel'))
  .onRequest(methods.agent.session.prompt, async ({ params, client }) => {
    const say = (text) =>
      client.notify(methods.client.session.update, {
        sessionId: params.sessionId,
        update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text } },
      });
    if (has('ignore-turn')) return never;
    const key = params.prompt
      .map((p) => (p.type === 'text' ? p.text : ''))
      .join('\n')
      .match(/van-claim-[0-9a-f]+/);
    if (has('prompt-error')) throw new RequestError(-32603, 'model overloaded');
    if (has('exit-after-two')) {
      await say('first ');
      await say('second');
      setTimeout(() => {
        process.stderr.write('boom\n');
        process.exit(3);
      }, 50);
      return never;
    }
    // The board's hand-over (a prompt holding a claim key) is no one's question: no story for it.
    if (has('story') && !(has('claim-http') && key)) {
      const update = (u) => client.notify(methods.client.session.update, { sessionId: params.sessionId, update: u });
      const pieces = piecesOf(STORY_TEXT, 200);
      const gap = Number(process.env.FAKE_ACP_STORY_MS || 30);
      await update({
        sessionUpdate: 'tool_call',
        toolCallId: 'read-1',
        title: 'Read the board',
        status: 'in_progress',
      });
      for (let i = 0; i < 200; i++) {
        if (i === 60) await update({ sessionUpdate: 'tool_call_update', toolCallId: 'read-1', status: 'completed' });
        if (i === 100) {
          const answer = await client.request(methods.client.session.requestPermission, {
            sessionId: params.sessionId,
            toolCall: { toolCallId: 'write-1', title: 'Add a card under n1' },
            options: [
              { optionId: 'once', name: 'Once', kind: 'allow_once' },
              { optionId: 'no', name: 'No', kind: 'reject_once' },
            ],
          });
          note('permission ' + JSON.stringify(answer.outcome));
        }
        await say(pieces[i]);
        await new Promise((resolve) => setTimeout(resolve, gap));
      }
      return { stopReason: 'end_turn' };
    }
    const flood = value('flood');
    if (flood) {
      for (let i = 0; i < Number(flood); i++) await say('0123456789');
      // The answer is written before the exit: stdout drains before node ends.
      if (has('exit-after-turn')) setTimeout(() => process.exit(0), 50);
      return { stopReason: 'end_turn' };
    }
    if (has('ask')) {
      const answer = await client.request(methods.client.session.requestPermission, {
        sessionId: params.sessionId,
        toolCall: { toolCallId: 't1', title: 'Write a file' },
        options: [
          { optionId: 'no', name: 'No', kind: 'reject_once' },
          { optionId: 'always', name: 'Always', kind: 'allow_always' },
          { optionId: 'once', name: 'Once', kind: 'allow_once' },
        ],
      });
      note('permission ' + JSON.stringify(answer.outcome));
    }
    if (has('claim-http') && key) {
      const claimed = await claimOverHttp(key[0]);
      await say(claimed.isError ? 'The claim was refused. ' : 'Claimed the board. ');
    }
    if (has('stdio-board')) {
      const server = mcpServers.find((s) => s.command);
      const result = await callBoard(server);
      await say('board: ' + JSON.stringify(result.content));
    }
    await say('Hel');
    await say('lo');
    return { stopReason: 'end_turn' };
  });

const connection = app.connect(ndJsonStream(output, input));
await connection.closed;
