// Runs in the page (a classic script: Chromium gets it through addScriptTag, the real window as
// a script of the bench's test page): what the agents-on-board bench asks of the page, on the
// board the page has open. It sets `globalThis.agentsBench`:
//   targets(n)        n places to work, one branch each: {parent (a card shown with kids),
//                     target (a sibling to move cards under), fold (a card with kids to fold)}
//   watch()           starts a record of the page: every frame's interval, the main thread's busy
//                     time (a steady stream of messages on a channel: every gap over 2 ms is time
//                     something else held the thread), the board's changes with the time each
//                     took with what heard it at once, and the renderer's drawing; answers
//                     stop(), which ends it and answers {frames, p50, p95, longest, busy, commits,
//                     commitMs, drawMs, worst (the five longest frames: [ms, drawing, changes,
//                     their ms, the renderer's tier and split]), changes}
//   commandEdits(list, m) the same mixed edits the agents make, made by the page's own commands
//                     (a user's: a selection and a key's command, or one store change where no
//                     key does it), one every `paceMs`, m per place in turn; answers the record
//   journalRows()     the journal's rows of the agents, oldest first: {actor, action, outcome, rev}
//   barePoint()       a point of bare board near the view's middle, where a drag pans
(() => {
  const app = () => globalThis.vantrel;
  const pct = (xs, p) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0;
  };
  const round = (v) => Math.round(v * 10) / 10;

  function targets(n) {
    const doc = app().store.doc;
    const nodes = doc.nodes;
    const shown = (id) => {
      for (let at = nodes[id]?.parentId; at != null; at = nodes[at]?.parentId) if (nodes[at]?.collapsed) return false;
      return true;
    };
    const open = (id) => nodes[id] && !nodes[id].collapsed && nodes[id].kids.length > 0;
    // branches two levels down the first root, then deeper ones, each used once
    const out = [];
    const used = new Set();
    let level = [doc.roots[0]];
    while (out.length < n && level.length) {
      const next = [];
      for (const id of level) for (const k of nodes[id].kids) next.push(k);
      for (const b of next) {
        if (out.length >= n || used.has(b) || !shown(b) || !open(b)) continue;
        const kids = nodes[b].kids.filter((k) => open(k));
        if (kids.length < 2) continue;
        out.push({ branch: b, parent: kids[0], target: kids[1], fold: kids[1] });
        used.add(b);
      }
      level = next;
    }
    if (out.length < n) throw new Error(`only ${out.length} places to work on this board`);
    return out;
  }

  function watch() {
    const gaps = [];
    const frames = [];
    let last = performance.now();
    let lastFrame = performance.now();
    let on = true;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const t = performance.now();
      if (t - last > 2) gaps.push(t - last);
      last = t;
      if (on) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    // where a frame's time went: the board's changes made since the last frame (each with what
    // heard it at once) and the renderer's drawing
    const { store, renderer } = app();
    const mutate = store.mutate;
    let commitMs = 0;
    let commits = 0;
    let frameCommitMs = 0;
    let frameCommits = 0;
    let changeMs = 0;
    const byLabel = {};
    store.mutate = function timed(...args) {
      const t = performance.now();
      if (typeof args[1] === 'function') {
        const change = args[1];
        args[1] = (...a) => {
          const c = performance.now();
          try {
            return change(...a);
          } finally {
            const d = performance.now() - c;
            changeMs += d;
            const word = String(args[0]).slice(0, 24);
            byLabel[word] = Math.round((byLabel[word] ?? 0) + d);
          }
        };
      }
      try {
        return mutate.apply(this, args);
      } finally {
        const d = performance.now() - t;
        commitMs += d;
        commits += 1;
        frameCommitMs += d;
        frameCommits += 1;
      }
    };
    let drawMs = 0;
    let seen = renderer.stats().draws;
    const worst = [];
    const tick = (t) => {
      const s = renderer.stats();
      const drew = s.draws !== seen ? s.drawMs : 0;
      seen = s.draws;
      drawMs += drew;
      const gap = t - lastFrame;
      frames.push(gap);
      const sp = drew ? (renderer.frameSplit?.() ?? {}) : {};
      worst.push([
        Math.round(gap),
        Math.round(drew),
        frameCommits,
        Math.round(frameCommitMs),
        drew
          ? `${s.tier} p${Math.round(sp.plan ?? 0)} m${Math.round(sp.measure ?? 0)} l${Math.round(sp.lines ?? 0)}`
          : '',
      ]);
      worst.sort((a, b) => b[0] - a[0]);
      worst.length = Math.min(worst.length, 5);
      frameCommits = 0;
      frameCommitMs = 0;
      lastFrame = t;
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame((t) => {
      lastFrame = t;
      requestAnimationFrame(tick);
    });
    let changes = 0;
    const labels = {};
    const off = store.on('change', (p) => {
      if (p?.rebased) return;
      changes += 1;
      const word = String(p?.label ?? '').split(':')[0];
      labels[word] = (labels[word] ?? 0) + 1;
    });
    const started = performance.now();
    return () => {
      on = false;
      off();
      store.mutate = mutate;
      channel.port1.close();
      const busy = gaps.reduce((a, b) => a + b, 0);
      return {
        ms: Math.round(performance.now() - started),
        frames: frames.length,
        p50: round(pct(frames, 0.5)),
        p95: round(pct(frames, 0.95)),
        longest: round(pct(frames, 1)),
        busy: Math.round(busy),
        commits,
        commitMs: Math.round(commitMs),
        changeMs: Math.round(changeMs),
        byLabel,
        drawMs: Math.round(drawMs),
        worst,
        changes,
      };
    };
  }

  // The edit `k` of a place, as the agents make it: add under parent, rename it, move it under
  // target, fold or unfold the fold card, delete it.
  const STEPS = ['add', 'rename', 'move', 'fold', 'delete'];

  async function commandEdits(list, m, paceMs = 16) {
    const { store, interaction } = app();
    const run = (id) => interaction.shortcuts.run(id);
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const made = list.map(() => null);
    const stop = watch();
    let edits = 0;
    for (let k = 0; k < m; k++) {
      for (let i = 0; i < list.length; i++) {
        const place = list[i];
        const step = STEPS[k % STEPS.length];
        // the commands act on the selection, as keys do; it is set here, not picked by a click
        // (a click would open and scroll the inspector too)
        store.emit('selection-source', { fromUser: false, reason: 'bench' });
        if (step === 'add') {
          store.setSelection([place.parent]);
          run('addChild');
          made[i] = [...store.selection][0];
          // the new card's title is in edit: Escape keeps it as made
          document.activeElement?.blur?.();
        } else if (step === 'rename') {
          store.mutate('rename node', (d) => {
            d.nodes[made[i]].text = `renamed ${i}.${k}`;
          });
        } else if (step === 'move') {
          store.mutate('move node', (d) => {
            const node = d.nodes[made[i]];
            const from = d.nodes[node.parentId];
            from.kids = from.kids.filter((c) => c !== made[i]);
            d.nodes[place.target].kids.push(made[i]);
            node.parentId = place.target;
          });
        } else if (step === 'fold') {
          store.setSelection([place.fold]);
          run('toggleCollapse');
        } else {
          store.setSelection([made[i]]);
          run('deleteSelection');
        }
        edits += 1;
        await pause(paceMs);
      }
    }
    await pause(500);
    return { ...stop(), edits };
  }

  function journalRows() {
    const journal = app().ai?.journal;
    if (!journal) return [];
    return journal
      .list()
      .reverse()
      .filter((r) => r.actor.startsWith('worker'))
      .map((r) => ({ actor: r.actor, action: r.action, outcome: r.outcome, rev: r.rev }));
  }

  // A point of bare board near the view's middle, where a drag pans (page pixels).
  function barePoint() {
    const v = app().renderer.viewport.getBoundingClientRect();
    const [mx, my] = [v.left + v.width / 2, v.top + v.height / 2];
    for (let r = 0; r < 400; r += 20) {
      for (let a = 0; a < 8; a++) {
        const p = [Math.round(mx + r * Math.cos((a * Math.PI) / 4)), Math.round(my + r * Math.sin((a * Math.PI) / 4))];
        const hit = document.elementFromPoint(p[0], p[1]);
        if (hit && app().renderer.viewport.contains(hit) && !hit.closest('.node')) return p;
      }
    }
    return [Math.round(mx), Math.round(my)];
  }

  globalThis.agentsBench = { targets, watch, commandEdits, journalRows, barePoint, STEPS };
})();
