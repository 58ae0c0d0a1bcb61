// The memory and processor time of the app's processes, as the benches that run the real
// window read them.
import fs from 'node:fs';

function childrenOf() {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// Resident kilobytes of a process and every process below it.
export function treeRss(pid) {
  const children = childrenOf();
  let kb = 0;
  const walk = (p) => {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return kb;
}

const TICK_MS = 10; // the kernel's clock ticks are 1/100 s on Linux

// Processor milliseconds (user and system) a process and every process below it have used:
// on a loaded machine a frame's wall time says little, the work it took says more.
export function treeCpuMs(pid) {
  const children = childrenOf();
  let ticks = 0;
  const walk = (p) => {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      // gone meanwhile
    }
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return ticks * TICK_MS;
}

// The page's main thread in the real window: the web process below `pid` (its first thread).
export function webProcessBelow(pid) {
  const children = childrenOf();
  const todo = [...(children.get(pid) ?? [])];
  while (todo.length) {
    const p = todo.shift();
    try {
      if (fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces')) return p;
    } catch {
      // gone meanwhile
    }
    todo.push(...(children.get(p) ?? []));
  }
  return null;
}

// Samples the processor time of the window's page thread (the web process's main thread, in
// nanoseconds from schedstat) every `everyMs`, against the wall clock; `cpuMs(from, to)` answers
// the thread's processor milliseconds between two wall-clock times, so a span the page marked
// is costed by the work done in it, not by how long a loaded machine kept the thread waiting.
export function pageThreadSampler(pid, everyMs = 5) {
  return threadSampler(() => webProcessBelow(pid), everyMs);
}

// Chromium's renderer of the page a bench drives, in this network namespace (the benches run
// in one of their own, so another run's browser is not taken): of the renderer processes, the
// one that has worked most so far, which is the page that opened a board. Its main thread is
// its first.
export function busiestRenderer() {
  const here = fs.readlinkSync('/proc/self/ns/net');
  let best = null;
  let most = -1;
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (fs.readlinkSync(`/proc/${d}/ns/net`) !== here) continue;
      if (!fs.readFileSync(`/proc/${d}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const ns = Number(fs.readFileSync(`/proc/${d}/task/${d}/schedstat`, 'utf8').split(' ')[0]);
      if (ns > most) [best, most] = [Number(d), ns];
    } catch {
      // gone meanwhile
    }
  }
  return best;
}

/** The same sampler over Chromium's page thread (see `busiestRenderer`), chosen at its first sample. */
export function rendererThreadSampler(everyMs = 5) {
  return threadSampler(busiestRenderer, everyMs);
}

// Samples the processor time of the main thread of the process `find()` names, as above.
function threadSampler(find, everyMs) {
  const samples = []; // [wall ms, cpu ns]
  let web = null;
  const timer = setInterval(() => {
    web ??= find();
    if (web === null) return;
    try {
      const ns = Number(fs.readFileSync(`/proc/${web}/task/${web}/schedstat`, 'utf8').split(' ')[0]);
      samples.push([Date.now(), ns]);
    } catch {
      // gone meanwhile
    }
  }, everyMs);
  const at = (t) => {
    let lo = 0;
    let hi = samples.length - 1;
    if (hi < 0 || t < samples[0][0] || t > samples[hi][0]) return null;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (samples[mid][0] <= t) lo = mid;
      else hi = mid;
    }
    const [t0, c0] = samples[lo];
    const [t1, c1] = samples[hi];
    return t1 === t0 ? c0 : c0 + ((c1 - c0) * (t - t0)) / (t1 - t0);
  };
  return {
    stop: () => clearInterval(timer),
    cpuMs(from, to) {
      const a = at(from);
      const b = at(to);
      return a === null || b === null ? null : (b - a) / 1e6;
    },
  };
}
