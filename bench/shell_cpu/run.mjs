// CPU of the launcher at rest on the home screen, where the background's
// slow zoom and the embers never stop, against the goal of at most 1.5 cores.
//
// The demo launcher is started under Xvfb as the end-to-end flows start it
// (sample service, fresh demo machine, WebKitWebDriver), signed in, and left
// on the home screen. Over the sampling window the CPU time of the launcher
// and of its WebKit child processes is read from /proc (time the process
// itself ran, which the machine's other load inflates little) and printed as
// % of one core. Two screen captures a few seconds apart must differ: the
// animations are still moving.
//
// Usage (the sample service takes free ports, as in the flows):
//   bench/shell_cpu/run.sh [BUILD] [SECONDS]
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { openLauncher, signIn } from '../../tests/e2e/harness.mjs';

const GOAL_CORES = 1.5;
const seconds = Number(process.env.TOLV_BENCH_SECONDS || 20);
const launcherPath = process.argv[2];
const tick = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

const t = await openLauncher();

function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]), comm: s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')) };
  } catch {
    return null;
  }
}

// The launcher this run started: its program and its demo machine's root
// (other launchers may run on the machine at the same time).
function launcherPid() {
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      if (readlinkSync(`/proc/${e}/exe`) !== launcherPath) continue;
      const env = readFileSync(`/proc/${e}/environ`, 'utf8').split('\0');
      if (env.includes(`TOLVANIQUE_WINDOWS_ROOT=${t.root}`)) return Number(e);
    } catch {}
  }
  throw new Error('the launcher process was not found');
}

// The launcher and every process below it, with their CPU ticks so far.
function tree(root) {
  const all = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const s = stat(Number(e));
    if (s) all.set(Number(e), s);
  }
  const out = new Map();
  const todo = [root];
  while (todo.length) {
    const p = todo.pop();
    if (!all.has(p)) continue;
    out.set(p, all.get(p));
    for (const [c, s] of all) if (s.ppid === p) todo.push(c);
  }
  return out;
}

function capture(name) {
  const file = join(t.artifacts, `${name}.png`);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

// How many pixels differ between two captures.
function differingPixels(a, b) {
  try {
    execFileSync('compare', ['-metric', 'AE', a, b, 'null:'], { stdio: ['ignore', 'ignore', 'pipe'] });
    return 0;
  } catch (e) {
    const n = Number(String(e.stderr).trim().split(/\s/)[0]);
    if (Number.isFinite(n)) return n;
    throw e;
  }
}

await t.run(async () => {
  await t.step('bench-home', async () => {
    await signIn(t);
    await t.exec(`return document.querySelector('.embers') !== null;`).then((has) => {
      if (!has) throw new Error('the home screen shows no embers');
    });
  });
  await t.step('bench-measure', async () => {
    const pid = launcherPid();
    // Settled on the home screen; the page's start-up work is done.
    await new Promise((r) => setTimeout(r, 3000));
    const first = capture('cpu-home-a');
    const before = tree(pid);
    const t0 = process.hrtime.bigint();
    await new Promise((r) => setTimeout(r, 4000));
    const second = capture('cpu-home-b');
    await new Promise((r) => setTimeout(r, Math.max(0, seconds - 4) * 1000));
    const after = tree(pid);
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;

    const rows = new Map();
    let total = 0;
    for (const [p, s] of after) {
      const used = (s.cpu - (before.get(p)?.cpu ?? 0)) / tick;
      total += used;
      rows.set(s.comm, (rows.get(s.comm) ?? 0) + used);
    }
    const moved = differingPixels(first, second);
    console.log(`home screen at rest, ${wall.toFixed(1)} s:`);
    for (const [comm, used] of rows) console.log(`  ${comm.padEnd(22)} ${((100 * used) / wall).toFixed(0).padStart(5)} % of one core`);
    const cores = total / wall;
    console.log(`  ${'total'.padEnd(22)} ${(100 * cores).toFixed(0).padStart(5)} % of one core (goal <= ${100 * GOAL_CORES} %: ${cores <= GOAL_CORES ? 'met' : 'NOT met'})`);
    console.log(`  screen captures 4 s apart differ in ${moved} pixels (${moved > 0 ? 'moving' : 'NOT moving'})`);
    if (moved === 0) throw new Error('the home screen did not move between the captures');
  }, { screenshot: false });
});
