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
import { spawn } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { Readable, Writable } from 'node:stream';
import { RequestError, agent, methods, ndJsonStream } from '@agentclientprotocol/sdk';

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
      agentInfo: { name: 'fake-acp-agent', version: '0.1.0' },
      authMethods: [{ id: 'token', name: 'Token', description: null }],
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
      configOptions: [
        {
          id: 'model',
          name: 'Model',
          type: 'select',
          currentValue: 'small',
          options: [
            { value: 'small', name: 'Small' },
            { value: 'large', name: 'Large' },
          ],
        },
      ],
    };
  })
  .onRequest(methods.agent.session.setConfigOption, async ({ params }) => ({
    configOptions: [
      {
        id: 'model',
        name: 'Model',
        type: 'select',
        currentValue: params.value,
        options: [
          { value: 'small', name: 'Small' },
          { value: 'large', name: 'Large' },
        ],
      },
    ],
  }))
  .onNotification(methods.agent.session.cancel, async () => note('cancel'))
  .onRequest(methods.agent.session.prompt, async ({ params, client }) => {
    const say = (text) =>
      client.notify(methods.client.session.update, {
        sessionId: params.sessionId,
        update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text } },
      });
    if (has('ignore-turn')) return never;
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
