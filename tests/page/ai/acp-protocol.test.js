import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  ACP_WORKING_RULES,
  boardClaimSentence,
  boardDoor,
  claimHandoff,
  configOptionChange,
  configOptionsFrom,
  detectFailure,
  detectLine,
  negotiatedVersion,
  programCandidates,
  programNotFound,
  splitArgs,
  startFailure,
  stopFailure,
  stopSentence,
  turnFinished,
  usageFrom,
  workingFrom,
  authMethodsFrom,
  capabilitiesFrom,
} from '../../../dist-app/src/ai/acp-protocol.js';

const HANDSHAKE =
  'This is not an ACP agent — it ran and never spoke the protocol. Either the program is the wrong one, or it is an ACP agent that needs a different argument to enter ACP mode (most want one, such as --acp or acp).';
const NOT_FOUND =
  'There is no program by that name on this machine. Check the spelling, and remember this box wants the program itself rather than the folder it sits in.';
const TYPE_IT =
  'Type the program’s path below if you have an agent somewhere else — that is what the two boxes are for, and every ACP agent works through them whether it is on the list or not.';

describe('splitting an arguments line', () => {
  test('quotes, blanks and backslashes', () => {
    const cases = [
      [`--model "big one" 'x y' z`, ['--model', 'big one', 'x y', 'z']],
      ['a\\b', ['a\\b']],
      ['   ', []],
      ['a ""  b', ['a', 'b']],
      ['say "it\'s fine"', ['say', "it's fine"]],
      ['x"y z"w', ['xy zw']],
      ['open "no end here', ['open', 'no end here']],
      ['\ttab\tsplit ', ['tab', 'split']],
    ];
    for (const [line, want] of cases) assert.deepEqual(splitArgs(line), want, line);
  });
});

describe('starting, stopping and the version', () => {
  test('startFailure reads the native refusal', () => {
    const signedOut = 'This agent needs to be signed in before it can be used (Authentication required).';
    const cases = [
      ['This program did not complete an ACP handshake.', [], HANDSHAKE, false],
      [signedOut, [], /wants you to log in first/, true],
      ['The agent did not answer initialize within 20 seconds.', [], /very first question/, false],
      ['The "x" sign-in is not one of the auth methods this agent advertised.', [], /any more/, true],
      ['The negotiated protocol version was 2.', [], /version of ACP this build does not/, false],
      ['could not start gemini: it was not found on PATH (os error 2)', ['gemini'], NOT_FOUND, false],
      // Nothing here appends program endings, so the endings sentence never appears.
      ['could not start gemini: it was not found on PATH (os error 2)', ['gemini', 'gemini.cmd'], NOT_FOUND, false],
      [
        'could not start ./agent: permission denied (os error 13)',
        [],
        'This system refused to run that program. Check that the file is marked executable and that its folder is not mounted noexec.',
        false,
      ],
      ['could not start x: not a directory (os error 20)', [], '', false],
      ['The agent said no.', [], '', false],
    ];
    for (const [reason, tried, diagnosis, signIn] of cases) {
      const got = startFailure(reason, tried);
      assert.equal(got.reason, reason);
      if (diagnosis instanceof RegExp) assert.match(got.diagnosis, diagnosis, reason);
      else assert.equal(got.diagnosis, diagnosis, reason);
      assert.equal(got.signIn, signIn, reason);
    }
    assert.deepEqual(startFailure('  '), {
      reason: 'The agent could not be started, and it gave no reason.',
      diagnosis:
        'That is a fault in this app rather than anything you typed — a refusal is supposed to arrive with a sentence.',
      signIn: false,
    });
  });

  test('no program endings are tried on this system', () => {
    for (const command of ['gemini', '/usr/local/bin/gemini', 'agent.cmd', 'C:\\tools\\', ''])
      assert.deepEqual(programCandidates(command), [], command);
    assert.equal(programNotFound('Program not found'), true);
    assert.equal(programNotFound('it failed (OS error 2)'), true);
    assert.equal(programNotFound('it failed (os error 21)'), false);
  });

  test('stopFailure says whether anything may be left running', () => {
    assert.deepEqual(stopFailure('No ACP agent is connected.'), {
      reason: 'No ACP agent is connected.',
      orphan: false,
      sentence: 'No ACP agent is connected. There was nothing for this app to stop, so nothing has been left running.',
    });
    assert.deepEqual(stopFailure(''), {
      reason: 'The seat did not say whether it stopped the agent.',
      orphan: true,
      sentence:
        'The seat did not say whether it stopped the agent. The agent may still be running; if it was started through a wrapper such as npx, close it yourself.',
    });
  });

  test('the version, the stop reasons and a finished turn', () => {
    assert.deepEqual(negotiatedVersion({}), {
      ok: false,
      version: 0,
      reason: 'The agent did not say which protocol version it speaks.',
    });
    assert.deepEqual(negotiatedVersion({ protocol: 2 }), {
      ok: false,
      version: 2,
      reason: 'This agent speaks ACP version 2 and this seat speaks 1.',
    });
    assert.deepEqual(negotiatedVersion({ protocol: 1 }), { ok: true, version: 1, reason: '' });
    assert.equal(stopSentence(' cancelled '), 'Stopped.');
    assert.equal(stopSentence('end_turn'), '');
    assert.equal(stopSentence('other'), '');
    assert.equal(stopSentence('refusal'), 'The agent refused to answer this one.');
    assert.equal(turnFinished(' end_turn'), true);
    assert.equal(turnFinished('cancelled'), false);
  });
});

describe('reading the status', () => {
  test('configuration options: groups, blanks and booleans', () => {
    const got = configOptionsFrom({
      configOptions: [
        {
          id: ' model ',
          name: '',
          type: 'select',
          currentValue: 'b',
          options: [{ value: ' a ', name: 'A' }, { value: 'b' }],
        },
        { id: 'empty', type: 'select', options: [{ value: '  ' }, { value: '' }] },
        { id: '', type: 'select', options: [{ value: 'x' }] },
        { id: 'fast', name: 'Fast', type: 'boolean', currentValue: 'true' },
        {
          id: 'effort',
          type: 'select',
          options: [
            { name: 'Thinking', options: [{ value: 'hi' }] },
            { group: 'Plain', options: [{ value: 'lo' }] },
          ],
        },
      ],
    });
    assert.deepEqual(
      got.map((o) => o.id),
      ['model', 'fast', 'effort'],
    );
    assert.deepEqual(got[0], {
      id: 'model',
      name: 'model',
      description: '',
      category: '',
      kind: 'select',
      currentValue: 'b',
      values: [
        { value: 'a', name: 'A', description: '', group: '' },
        { value: 'b', name: 'b', description: '', group: '' },
      ],
    });
    assert.equal(got[1].kind, 'boolean');
    assert.equal(got[1].currentValue, false);
    assert.deepEqual(
      got[2].values.map((v) => [v.value, v.group]),
      [
        ['hi', 'Thinking'],
        ['lo', 'Plain'],
      ],
    );
    assert.deepEqual(configOptionsFrom({ configOptions: 'no' }), []);
  });

  test('the other readers never fail', () => {
    assert.equal(capabilitiesFrom({ capabilities: 'x' }), null);
    assert.deepEqual(capabilitiesFrom({ capabilities: { image: 'true', mcpHttp: true } }), {
      loadSession: false,
      image: false,
      audio: false,
      embeddedContext: false,
      mcpHttp: true,
      mcpSse: false,
    });
    assert.deepEqual(authMethodsFrom({ authMethods: [{ id: ' t ', name: 'T' }, { id: '' }, 5] }), [
      { id: 't', name: 'T', description: '' },
    ]);
    assert.deepEqual(usageFrom({ usage: { used: -3, size: 10, cost: { amount: 1.5, currency: 'USD' } } }), {
      used: 0,
      size: 10,
      cost: { amount: 1.5, currency: 'USD' },
    });
    assert.equal(usageFrom({ usage: null }), null);
    assert.equal(workingFrom({ busy: true, working: '  ' }), null);
    assert.deepEqual(workingFrom({ busy: true, working: ' read_board ' }), {
      kind: 'tool',
      tool: 'read_board',
      steps: 0,
    });
  });

  test('a configuration change is checked first', () => {
    const options = configOptionsFrom({
      configOptions: [
        { id: 'model', name: 'Model', currentValue: 'small', options: [{ value: 'small' }, { value: 'large' }] },
        { id: 'fast', name: 'Fast', type: 'boolean' },
      ],
    });
    const cases = [
      [options, ' ', 'x', 'Name the setting to change.'],
      [options, 'speed', 'x', 'This agent has no setting called "speed".'],
      [[], 'speed', 'x', 'This agent advertised no settings this app can change.'],
      [options, 'fast', 'on', /"Fast" is an on\/off setting/],
      [options, 'model', 'huge', '"huge" is not one of the values this agent offered for "Model".'],
    ];
    for (const [list, id, value, reason] of cases) {
      const got = configOptionChange(list, id, value);
      assert.equal(got.ok, false);
      if (reason instanceof RegExp) assert.match(got.reason, reason);
      else assert.equal(got.reason, reason);
    }
    assert.equal(configOptionChange(options, 'model', 'small').changed, false);
    assert.equal(configOptionChange(options, 'model', ' large ').value, 'large');
    assert.equal(configOptionChange(options, 'model', 'large').changed, true);
  });
});

describe('the board', () => {
  test('door objects', () => {
    const cases = [
      [{}, { ok: true, door: null }],
      [{ kind: 'none' }, { ok: true, door: null }],
      [
        { kind: 'http', url: ' http://127.0.0.1:8791/mcp ' },
        { ok: true, door: { kind: 'http', url: 'http://127.0.0.1:8791/mcp', headers: {} } },
      ],
      [
        { kind: 'sse', url: 'http://x' },
        { ok: true, door: { kind: 'sse', url: 'http://x' } },
      ],
      [
        { kind: 'stdio', command: 'b', args: '-a "b c"' },
        { ok: true, door: { kind: 'stdio', command: 'b', args: ['-a', 'b c'], env: {} } },
      ],
      [
        { kind: 'http', url: ' ' },
        { ok: false, reason: 'Type the board door’s address, or choose chat only.' },
      ],
      [{ kind: 'stdio' }, { ok: false, reason: 'A stdio board door needs a program to run.' }],
      [{ kind: ' HTTP ' }, { ok: false, reason: '"HTTP" is not a board door this app offers.' }],
    ];
    for (const [choice, want] of cases) {
      const got = boardDoor(choice);
      assert.equal(got.ok, want.ok, JSON.stringify(choice));
      if (want.ok) assert.deepEqual(got.door, want.door);
      else assert.equal(got.reason, want.reason);
    }
  });

  test('the hand-over text holds the key and the seven working rules', () => {
    assert.equal(claimHandoff('   '), '');
    const lines = claimHandoff(' van-claim-abc ').split('\n');
    assert.equal(
      lines[0],
      'You have just been given a board: the MCP server on your list called "vantrel" is a live Vantrel board, and it is the app you are talking to right now.',
    );
    assert.equal(lines[2], 'Before you do anything else, call vantrel_claim once with this key:');
    assert.equal(lines[4], 'van-claim-abc');
    assert.deepEqual(lines.slice(11, 18), [...ACP_WORKING_RULES]);
    assert.equal(ACP_WORKING_RULES.length, 7);
    // Two empty lines before the rules, one after.
    assert.deepEqual([lines[9], lines[10], lines[18]], ['', '', '']);
    assert.match(lines[19], /— vantrel_wait_for_message and vantrel_reply —/);
    assert.equal(lines.length, 20);
  });

  test('claim sentences', () => {
    for (const word of ['none', 'offered', 'held', 'unused', 'refused', 'unreadable', 'unwired', 'revoked'])
      assert.notEqual(boardClaimSentence(word), '', word);
    assert.equal(boardClaimSentence('constructor'), '');
    assert.equal(boardClaimSentence(''), '');
  });
});

describe('a Detect sweep that found nothing', () => {
  const missing = (label) => ({ label, reason: `could not start ${label}: it was not found on PATH (os error 2)` });
  test('openings, one short line per program, then what was not tried and what to do', () => {
    const threeMissing = detectFailure({ refusals: [missing('a'), missing('b'), missing('c')], skipped: [] });
    assert.deepEqual(threeMissing, {
      lead: 'Not one of these programs is on this machine — every one of them was refused because nothing by that name could be found, so this is entirely about what is installed here.',
      lines: ['a', 'b', 'c'].map((l) => `${l} is not on this machine — install it if you want to use it.`),
      tail: TYPE_IT,
    });
    const same = { reason: 'This program did not complete an ACP handshake.' };
    const told = (lead, lines, tail = TYPE_IT) => ({ lead, lines, tail });
    const cases = [
      [{ refusals: [] }, { lead: '', lines: [], tail: '' }],
      [
        {
          refusals: [
            { label: 'A', command: 'a acp', ...same },
            { label: 'B', ...same },
          ],
        },
        told(
          'None of these answered the protocol, and every one of them was refused for the same reason — so this is not about which programs are on this machine.',
          [`A (a acp): ${same.reason} Run “a acp” in a terminal to see what it says.`, `B: ${same.reason}`],
        ),
      ],
      [
        {
          refusals: [
            { label: 'A', reason: 'x.' },
            { label: 'B', reason: '' },
            { label: '', reason: 'y.' },
          ],
        },
        told('None of these answered the protocol.', ['A: x.', 'B: It refused and gave no reason at all.']),
      ],
      [
        { refusals: [missing('A'), missing('B')], skipped: ['C', 'D'], ending: 'asked' },
        told(
          'You stopped this sweep, so it did not get through the whole list. Not one of the 2 it did try is on this machine — every one was refused because nothing by that name could be found.',
          [
            'A is not on this machine — install it if you want to use it.',
            'B is not on this machine — install it if you want to use it.',
          ],
          `Not tried: C, D. ${TYPE_IT}`,
        ),
      ],
      [
        { refusals: [{ label: 'A', reason: 'x.' }], skipped: ['B'], ending: 'time' },
        told(
          'This sweep ran out of the time it allows itself, so it did not get through the whole list. The one program it did try was refused.',
          ['A: x.'],
          `Not tried: B. ${TYPE_IT}`,
        ),
      ],
      [
        {
          refusals: [
            { label: 'A', reason: 'x.' },
            { label: 'B', reason: 'x.' },
          ],
          skipped: ['C'],
        },
        told(
          'This sweep did not get through the whole list. All 2 it did try were refused for the same reason, so nothing here tells one of them from another.',
          ['A: x.', 'B: x.'],
          `Not tried: C. ${TYPE_IT}`,
        ),
      ],
      [
        {
          refusals: [
            { label: 'A', reason: 'x.' },
            { label: 'B', reason: 'y.' },
          ],
          skipped: ['C'],
          ending: 'asked',
        },
        told(
          'You stopped this sweep, so it did not get through the whole list. None of the 2 it did try answered the protocol.',
          ['A: x.', 'B: y.'],
          `Not tried: C. ${TYPE_IT}`,
        ),
      ],
    ];
    for (const [input, want] of cases) assert.deepEqual(detectFailure(input), want, JSON.stringify(input));
  });

  test('a program that crashed: one sentence with how it ended and what to run; never its stack', () => {
    const stack = [
      "The ACP agent could not be started: the agent's program ended (exit code 1); its last error output: /opt/x/cli.js:12",
      "    throw new Error('no config');",
      '    ^',
      'Error: no config',
      '    at Object.<anonymous> (/opt/x/cli.js:12:11)',
      '    at node:internal/main/run_main_module:28:49',
    ].join('\n');
    const line = detectLine({ label: 'Kilo Code', command: 'kilo acp', reason: stack });
    assert.equal(
      line,
      'Kilo Code (kilo acp) started, but ended before it answered (exit code 1). Run “kilo acp” in a terminal to see what it says.',
    );
    // Programs that ended alike, with different stacks, count as one reason for the opening.
    const other = stack.replace('cli.js:12', 'main.js:3');
    assert.match(
      detectFailure({
        refusals: [
          { label: 'A', reason: stack },
          { label: 'B', reason: other },
        ],
      }).lead,
      /refused for the same reason/,
    );
  });
});
