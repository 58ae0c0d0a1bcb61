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
