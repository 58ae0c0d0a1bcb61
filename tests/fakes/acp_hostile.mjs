#!/usr/bin/env node
// A hostile ACP agent written by hand: it answers the handshake, then on each prompt does what
// FAKE_ACP_HOSTILE names, and logs every line it gets to FAKE_ACP_LOG.
//   overlong     a 9 MiB line
//   garbage      "[" nested 10,000 deep, bytes FF FE, a line that is JSON but not JSON-RPC, a
//                response to an id never asked, then a chunk and the turn's end
//   ask-file     asks fs/read_text_file and logs the answer, then ends the turn
//   stderr=MB    writes that many MiB to its error output, then ends the turn
//   other-session an update for another session, then ends the turn
//   stop-reading  once the session is open, never reads its input again
//   odd-types     every text of its answers given as a number or a list
import { appendFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const log = (s) => process.env.FAKE_ACP_LOG && appendFileSync(process.env.FAKE_ACP_LOG, s + '\n');
const mode = process.env.FAKE_ACP_HOSTILE || '';
const send = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const writeAll = (chunk) =>
  new Promise((done) => (process.stdout.write(chunk) ? done() : process.stdout.once('drain', done)));
const update = (sessionId, text) =>
  send({
    jsonrpc: '2.0',
    method: 'session/update',
    params: { sessionId, update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text } } },
  });

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on('line', async (line) => {
  log(line);
  const m = JSON.parse(line);
  if (m.method === 'initialize' && mode === 'odd-types')
    return send({
      jsonrpc: '2.0',
      id: m.id,
      result: {
        protocolVersion: 1,
        agentCapabilities: 7,
        agentInfo: { name: 5, version: [] },
        authMethods: [{ id: 1, name: {} }, 'x'],
      },
    });
  if (m.method === 'initialize')
    return send({ jsonrpc: '2.0', id: m.id, result: { protocolVersion: 1, agentCapabilities: {}, authMethods: [] } });
  if (m.method === 'session/new' && mode === 'odd-types')
    return send({
      jsonrpc: '2.0',
      id: m.id,
      result: { sessionId: 5, modes: { currentModeId: 3 }, configOptions: 'none' },
    });
  if (m.method === 'session/new') {
    if (mode === 'stop-reading') {
      lines.close();
      process.stdin.pause();
      setInterval(() => {}, 1 << 30); // stays, reading nothing
    }
    return send({ jsonrpc: '2.0', id: m.id, result: { sessionId: 's' } });
  }
  if (m.id === 'file-1') return log('# file answer ' + line);
  if (m.method !== 'session/prompt') return;
  const sid = m.params.sessionId;
  if (mode === 'overlong') {
    await writeAll('{"jsonrpc":"2.0","method":"x","params":"' + 'a'.repeat(9 * 1024 * 1024) + '"}\n');
    return;
  }
  if (mode === 'garbage') {
    await writeAll('['.repeat(10000) + '\n');
    await writeAll(Buffer.from([0xff, 0xfe, 0x0a]));
    await writeAll('{"hello":"world"}\n');
    send({ jsonrpc: '2.0', id: 999, result: {} });
    update(sid, 'still here');
  }
  if (mode === 'ask-file')
    send({
      jsonrpc: '2.0',
      id: 'file-1',
      method: 'fs/read_text_file',
      params: { sessionId: sid, path: '/etc/hostname' },
    });
  if (mode.startsWith('stderr=')) {
    const block = Buffer.alloc(1024 * 1024, 0x65);
    for (let i = 0; i < Number(mode.slice(7)); i++)
      await new Promise((done) => (process.stderr.write(block) ? done() : process.stderr.once('drain', done)));
  }
  if (mode === 'other-session') {
    update('someone-else', 'not yours');
    update(sid, 'yours');
  }
  if (mode === 'ask-file') await new Promise((r) => setTimeout(r, 200));
  if (mode === 'odd-types') {
    send({
      jsonrpc: '2.0',
      method: 'session/update',
      params: { sessionId: 5, update: { sessionUpdate: 'tool_call', title: 9 } },
    });
    send({
      jsonrpc: '2.0',
      id: 'p-1',
      method: 'session/request_permission',
      params: { sessionId: 5, options: [{ optionId: 4, kind: 'allow_once' }] },
    });
    return send({ jsonrpc: '2.0', id: m.id, result: { stopReason: 12 } });
  }
  send({ jsonrpc: '2.0', id: m.id, result: { stopReason: 'end_turn' } });
});
