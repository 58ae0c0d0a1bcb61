// The composer's faces: the chips of what is attached, the model picker (or an ACP agent's own
// settings in its place), and the voice controls as the voice controller last told them.
import { seatById, activeCliConfig, readSeatKnobs } from '../cli-seat.js';
import { attachmentMeta, isFileAttachment } from '../attach.js';
import { knobPlan, micLabel, volumeShown, speakerTitle, MODE_TITLES } from '../chat-faces.js';
import { deviceOptions } from '../../settings/voice-options.js';
import { messageOf } from '../../app/registry.js';
import { el } from './nodes.js';

export function paintChips(p) {
  const { doc } = p;
  const { chips } = p.ui;
  chips.replaceChildren();
  for (const a of p.staged) {
    const chip = el(doc, 'span', 'ai-chip', null, {
      'data-node': a.nodeId,
      title: isFileAttachment(a)
        ? `${a.label} — dropped in from your machine. It is on this message only, not on the board.`
        : a.label,
    });
    chip.append(
      el(doc, 'span', 'ai-chip-kind', a.kind === 'node' ? 'card' : a.kind),
      el(doc, 'span', 'ai-chip-label', a.label),
      el(doc, 'span', 'ai-chip-meta', attachmentMeta(a)),
    );
    const x = el(doc, 'button', 'ai-chip-x', '×', { type: 'button', title: `Take "${a.label}" off this message` });
    x.addEventListener('click', () => {
      p.staged = p.staged.filter((s) => s !== a);
      p.repaint();
    });
    chip.append(x);
    chips.append(chip);
  }
}

function knobSelect(p, k) {
  const { doc } = p;
  const select = el(doc, 'select', 'ai-knob', null, { 'aria-label': k.name, title: k.title });
  select.append(
    ...k.rows.map((r) => {
      const option = el(doc, 'option', null, r.label, { value: r.value });
      option.disabled = r.heading;
      return option;
    }),
  );
  select.value = k.current;
  select.addEventListener('change', async () => {
    const answer = await p.seat.setConfigOption(k.id, select.value);
    if (!answer?.ok) p.notice(answer?.reason || messageOf(answer, 'The setting could not be changed.'), 'bad');
    p.repaint();
  });
  return select;
}

// Shown only on the chat tab while a running seat is not one of the programs.
function paintKnobs(p, s) {
  const { knobs } = p.ui;
  const show = p.tab === 'chat' && s.phase === 'running' && !seatById(s.configId);
  knobs.hidden = !show;
  if (!show) return null;
  const plan = knobPlan(p.seat.configOptions?.() ?? []);
  const sig = JSON.stringify(plan);
  if (knobs.dataset.sig === sig) return plan;
  knobs.dataset.sig = sig;
  knobs.replaceChildren(
    ...plan.selects.map((k) => knobSelect(p, k)),
    ...(plan.note ? [el(p.doc, 'span', 'ai-knobs-note', plan.note.text, { title: plan.note.why })] : []),
  );
  return plan;
}

export function paintPicker(p, s) {
  const { picker, pickerHolder } = p.ui;
  const knobPlanShown = paintKnobs(p, s);
  if (knobPlanShown) {
    // The agent picks its own model; the picker only says so.
    picker.replaceChildren(el(p.doc, 'option', null, 'Model…', { value: '' }));
    picker.dataset.sig = '';
    picker.disabled = true;
    picker.title = knobPlanShown.selects.length
      ? `${s.configName || 'This agent'} answers with the settings it declared, beside this box — change its model there when it offers one.`
      : `${s.configName || 'This agent'} declared no settings, so there is nothing here to pick.`;
    pickerHolder.title = picker.title;
    return;
  }
  const program = seatById(s.configId) ?? activeCliConfig();
  const connected = s.phase === 'running' && Boolean(seatById(s.configId));
  const current = s.model || (program ? readSeatKnobs(program.id).model : '');
  const options = [['', 'Model…'], ...(program?.models ?? []).map((m) => [m.id, m.label])];
  if (current && !options.some(([id]) => id === current)) options.push([current, current]);
  options.push(['__custom__', 'Type an id…']);
  const sig = JSON.stringify(options) + current;
  if (picker.dataset.sig !== sig) {
    picker.replaceChildren(...options.map(([id, label]) => el(p.doc, 'option', null, label, { value: id })));
    picker.dataset.sig = sig;
  }
  picker.value = current;
  picker.disabled = !connected;
  picker.title = connected
    ? 'Which model answers. Changing it reconnects the seat with the new one.'
    : 'Nothing is connected yet, so there is no conversation to change. Connect a helper in Settings — the model chosen there is the one it starts with.';
  pickerHolder.title = picker.title;
}

export function paintVoice(p, v) {
  const { micBtn, modeBtn, gapBox, volume, speakerMenu } = p.ui;
  const listening = v.listening === true;
  p.voiceMode = v.mode === 'converse' ? 'converse' : 'dictate';
  const converse = p.voiceMode === 'converse';
  const mic = micLabel({ listening, mode: p.voiceMode });
  micBtn.classList.toggle('active', listening);
  micBtn.setAttribute('aria-pressed', String(listening));
  micBtn.title = mic;
  micBtn.setAttribute('aria-label', mic);
  modeBtn.textContent = converse ? 'Converse' : 'Dictate';
  modeBtn.setAttribute('aria-pressed', String(converse));
  modeBtn.title = MODE_TITLES[p.voiceMode];
  gapBox.hidden = !converse;
  if (p.doc.activeElement !== gapBox && v.gapSec != null) gapBox.value = String(v.gapSec);
  volume.hidden = !volumeShown(v.prefs);
  if (p.doc.activeElement !== volume && Number.isFinite(Number(v.prefs?.volume))) volume.value = String(v.prefs.volume);
  const outputs = v.outputs ?? {};
  const { options, selectedId } = deviceOptions(outputs, String(v.prefs?.outputDevice ?? ''));
  const rows = JSON.stringify(options.map((o) => [o.id, o.label]));
  if (rows !== p.speakerRows) {
    p.speakerRows = rows;
    speakerMenu.setOptions(options);
  }
  speakerMenu.setValue(selectedId);
  const chosen = options.find((o) => o.id === selectedId)?.label ?? '';
  speakerMenu.elements.trigger.title = speakerTitle(outputs, chosen);
}
