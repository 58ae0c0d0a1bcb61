// The chat bar's selects for an ACP agent's declared settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { knobPlan, KNOBS_NONE_NOTE, KNOBS_BOOLEAN_WHY } from '../../../dist-app/src/ai/chat-faces.js';
import { configOptionsFrom } from '../../../dist-app/src/ai/acp-protocol.js';

const select = (id, currentValue, options, extra = {}) => ({
  id,
  name: id,
  type: 'select',
  currentValue,
  options,
  ...extra,
});
const flag = (id) => ({ id, name: id, type: 'boolean', currentValue: true });
const plan = (configOptions) => knobPlan(configOptionsFrom({ configOptions }));

test('one select per option with values: headings, a current value not offered, the title', () => {
  const p = plan([
    select('model', 'huge', [
      { name: 'Fast', options: [{ value: 'small' }, { value: 'medium', name: 'Medium' }] },
      { value: 'large' },
    ]),
    select('mode', 'ask', [{ value: 'ask' }], { description: 'How it works' }),
  ]);
  assert.equal(p.note, null);
  assert.deepEqual(
    p.selects[0].rows.map((r) => [r.value, r.label, r.heading]),
    [
      ['', 'Fast', true],
      ['small', 'small', false],
      ['medium', 'Medium', false],
      ['large', 'large', false],
      ['huge', 'huge', false],
    ],
  );
  assert.equal(p.selects[0].title, 'model belongs to the agent. Changing it here changes it on the agent, live.');
  assert.equal(p.selects[1].title, 'How it works');
  assert.equal(p.selects[1].current, 'ask');
});

test('what is not offered gets one note', () => {
  const cases = [
    [[], KNOBS_NONE_NOTE],
    [[flag('web')], '"web" is not offered'],
    [[flag('web'), flag('tools'), select('model', 'a', [{ value: 'a' }])], '2 on/off settings are not offered'],
    // an option whose values are all blank is dropped before the plan, leaving nothing
    [[select('model', '', [{ value: ' ' }])], KNOBS_NONE_NOTE],
  ];
  for (const [options, text] of cases) assert.equal(plan(options).note?.text, text, JSON.stringify(options));
  assert.equal(plan([flag('web')]).note.why, KNOBS_BOOLEAN_WHY);
  assert.equal(plan([flag('web')]).selects.length, 0);
});
