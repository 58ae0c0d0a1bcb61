import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  ACP_RECIPES,
  factLines,
  matchingRecipes,
  recipesHint,
  signInHint,
} from '../../../dist-app/src/ai/acp-editor.js';

const CAPS = { image: true, audio: false, embeddedContext: false, loadSession: true, mcpHttp: true, mcpSse: false };

describe('the ACP block', () => {
  test('eleven recipes, eight of them tried by Detect, none of them speaking of another system', () => {
    assert.equal(ACP_RECIPES.length, 11);
    assert.deepEqual(
      ACP_RECIPES.filter((r) => r.detect).map((r) => r.command),
      ['gemini', 'qwen', 'opencode', 'kilo', 'cursor-agent', 'cline', 'droid', 'junie'],
    );
    for (const r of ACP_RECIPES) assert.doesNotMatch(r.note, /\.exe|\.cmd|%LOCALAPPDATA%|Windows/, r.id);
  });

  test('the search and its hint', () => {
    const cases = [
      ['', 11, /^Each row fills the two boxes below/],
      [' NPX ', 3, /^3 of 11 recipes match “npx”\. Each row fills/],
      ['zzz', 0, /^No recipe matches “zzz”\. That is not a verdict on the agent/],
      ['terminal', 2, /^2 of 11 recipes match “terminal”/],
    ];
    for (const [query, count, hint] of cases) {
      assert.equal(matchingRecipes(query).length, count, query);
      assert.match(recipesHint(query), hint, query);
    }
  });

  test('the facts of a connected agent', () => {
    const snap = {
      capabilities: CAPS,
      agent: { name: 'Agent', version: '2.0' },
      protocol: 1,
      session: '',
      board: '',
      boardClaim: 'none',
      permissions: 1,
      permissionsCancelled: 0,
      usage: { used: 10, size: 100, cost: { amount: 0.5, currency: 'USD' } },
    };
    assert.deepEqual(factLines(snap), [
      'Agent 2.0, speaking ACP version 1.',
      'Session (none) · board: none.',
      'It offers: pictures, resumable sessions, the HTTP board door — not audio, not embedded context, not the SSE board door.',
      'It was given no board door, so it has no key and cannot change anything here. That is the chosen answer, not a failure.',
      'It has asked permission 1 time, and this seat said yes each time.',
      'Last reported usage: 10 of 100 · 0.5 USD.',
    ]);
    // Requests that offered no yes are not counted as said yes to.
    const asked = factLines({ ...snap, permissions: 3, permissionsCancelled: 2, usage: null, boardClaim: '' });
    assert.equal(
      asked.at(-1),
      'It has asked permission 3 times; 2 of them offered no way to say yes and were cancelled.',
    );
    assert.equal(factLines({ ...snap, agent: { name: '', version: '' } })[0], 'Speaking ACP version 1.');
    assert.deepEqual(factLines({ capabilities: null, boardClaim: '', permissions: 0, usage: null }), []);
  });

  test('the sign-in hint', () => {
    const listed = [{ id: 't', name: 'T', description: '' }];
    const cases = [
      [
        { needsSignIn: true, authMethods: listed },
        /^This agent wants you to log in first\. Pick one of the sign-ins above/,
      ],
      [{ needsSignIn: true, authMethods: [], capabilities: CAPS }, /advertised no sign-in this app can perform/],
      [{ needsSignIn: true, authMethods: [], capabilities: null }, /the connect ended before it told this app/],
      [{ needsSignIn: false, authMethods: listed }, /^One of the sign-ins this agent advertised/],
      [
        { needsSignIn: false, authMethods: [], capabilities: CAPS },
        /^This agent is connected and advertised no sign-ins/,
      ],
      [null, /^An agent only lists its sign-ins once it has started/],
    ];
    for (const [snap, hint] of cases) assert.match(signInHint(snap), hint, JSON.stringify(snap));
  });
});
