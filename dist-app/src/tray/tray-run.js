// What the tray's actions do: an action run through its command (a submenu opened first when it
// has one), the "more" flyout, the shortcuts the tray answers for, an unpin asked for from a
// card's mark, and a focus asked for by ids.
import { openFlyout } from '../menu/menu-foundation.js';
import { notify } from '../interaction/input.js';
import { TRAY_OWNER, liveShapes } from './tray-paint.js';

function openSubmenu(t, action, id, button) {
  const at = button && !button.hidden ? button : t.ui.more;
  openFlyout({
    ownerKey: TRAY_OWNER,
    anchor: at,
    placement: 'top-start',
    className: 'tray-flyout',
    doc: t.page,
    items: action.submenu.map((r) => ({
      id: r.id,
      label: r.label,
      hint: r.hint,
      swatch: r.swatch,
      danger: r.danger,
      disabled: r.disabled,
      reason: r.reason,
      separatorBefore: r.separatorBefore,
    })),
    onPick: (choice) => t.activate(id, { choice, anchor: button }),
  });
  return { ok: true, opened: 'submenu' };
}

export async function run(t, model, id, options = {}) {
  const action = model?.actions.find((a) => a.id === id);
  if (!action) return { ok: false, reason: 'That action is not available for this selection.' };
  if (!action.enabled) return { ok: false, reason: action.reason };
  const button = t.buttons.get(id) ?? t.caps.get(id);
  if (action.kind === 'submenu' && options.choice === undefined) return openSubmenu(t, action, id, button);
  const cmd = t.registry.get(action.commandId);
  if (!cmd) {
    notify(`No command "${action.commandId}" is registered.`, 'bad');
    return { ok: false };
  }
  await cmd.run(
    t.store,
    [...model.selection],
    { pressed: action.pressed },
    {
      renderer: t.renderer,
      free: () => t.layout.free(),
      choice: options.choice,
      anchor: options.anchor ?? button,
    },
  );
  return { ok: true };
}

export function openMore(t) {
  const { more } = t.ui;
  const actions = t.current?.actions.filter((a) => t.folded.overflow.includes(a.id)) ?? [];
  openFlyout({
    ownerKey: TRAY_OWNER,
    anchor: more,
    placement: 'top-end',
    className: 'tray-flyout',
    doc: t.page,
    items: actions.map((a) => ({
      id: a.id,
      label: a.label,
      hint: a.hint,
      icon: a.icon,
      danger: a.danger,
      disabled: !a.enabled,
      reason: a.reason,
    })),
    onPick: (id) => t.activate(id, { anchor: more }),
  });
}

// Arrows move along the shelf's buttons, round from one end to the other.
export function onStripKey(t, event) {
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
  const list = [...t.ui.strip.querySelectorAll('button')].filter((b) => !b.hidden && !b.disabled);
  const at = list.indexOf(t.page.activeElement);
  if (at < 0 || !list.length) return;
  event.preventDefault();
  list[(at + (event.key === 'ArrowRight' ? 1 : -1) + list.length) % list.length].focus();
}

// A shortcut the tray answers: on shapes through the shelf's own action, on cards straight.
export function shortcut(t, commandId) {
  const { store, registry } = t;
  return () => {
    const shapes = liveShapes(store);
    if (shapes.length) {
      const action = t.current?.actions.find((a) => a.commandId === commandId);
      if (!action) {
        const label = registry.get(commandId)?.label(1, null, { nodes: 1, shapes: 0 }) ?? commandId;
        notify(
          `${label} works on cards. The shelf a shape brings up offers smaller, pin, delete and bigger — the four acts both kinds share.`,
          'bad',
        );
        return;
      }
      t.activate(action.id).then((r) => {
        if (r && r.ok === false && r.reason) notify(r.reason, 'bad');
      });
      return;
    }
    const ids = [...store.selection];
    if (!ids.length) return notify('Select a node first.', 'bad');
    const cmd = registry.get(commandId);
    if (!cmd) return notify(`No command "${commandId}" is registered.`, 'bad');
    cmd.run(store, ids, { pressed: null }, { renderer: t.renderer });
  };
}

// A pinned card's mark pressed to unpin it: asked first, then unpinned through the pin command.
export async function askUnpin(t, p) {
  const { store, registry } = t;
  if (p?.press !== 'unpin' || !Object.hasOwn(store.doc?.nodes ?? {}, p.id) || store.doc.nodes[p.id].pinned !== true)
    return;
  const ok = await new Promise((resolve) => {
    if (!store.hasListener('confirm-request')) return resolve(false);
    store.emit('confirm-request', {
      title: 'Remove pin?',
      body: 'This card will be free to move again, and layouts will move it. Undo puts the pin back.',
      okLabel: 'Remove pin',
      resolve,
    });
  });
  if (!ok) return;
  const cmd = registry.get('style.pin');
  if (!cmd) return notify('No command "style.pin" is registered.', 'bad');
  cmd.run(store, [p.id], { pressed: 'true' }, { renderer: t.renderer });
}
