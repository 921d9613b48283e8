// The flows' ports guard (ports-taken.mjs) keeps its point while every flow
// runs in a network namespace of its own (run-isolated.sh):
// - a program of the flow that reaches 8787 and 35120 fails the flow;
// - a program outside the flow that connects to 127.0.0.1:35120 while the
//   flow runs does not: it cannot reach the guard at all;
// - the same outside connection does reach a guard that runs without a
//   namespace of its own, so the case above shows something.
// This check itself runs in a namespace of its own (see CMakeLists.txt) that
// stands for the machine: none of it touches the real machine's ports. It
// refuses to run anywhere else: its last case holds the demo's fixed ports
// where it runs.
//
// Usage: run-isolated.sh none node ports-guard-check.mjs
import { spawn } from 'node:child_process';
import { readlinkSync } from 'node:fs';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const isolated = join(here, '..', 'support', 'run-isolated.sh');
const guarded = [join(here, 'run-e2e.sh'), join(here, 'ports-taken.mjs'), join(here, 'guard-stub.mjs')];

// The namespace run-isolated.sh made for this process, never the machine's
// (when the machine's can be read at all). The variable alone would not do:
// it is inherited, and means nothing in a namespace it was not made for.
function inOwnNetwork() {
  const own = readlinkSync('/proc/self/ns/net');
  let machine = null;
  try {
    machine = readlinkSync('/proc/1/ns/net');
  } catch {
    // Not ours to read (another user, hidepid): the variable decides.
  }
  return process.env.TOLV_ISOLATED_NET === own && own !== machine;
}
if (!inOwnNetwork()) {
  console.error('ports-guard-check: not run here: it holds the demo\'s ports 127.0.0.1:8787 and 35120 where it runs, '
    + 'so it runs only in a network namespace of its own (tests/support/run-isolated.sh none node ports-guard-check.mjs)');
  process.exit(2);
}

// Starts the stand-in flow inside the guard, in a namespace of its own or not.
function startFlow(mode, isolate) {
  const [cmd, ...args] = isolate ? [isolated, 'none', ...guarded] : guarded;
  const child = spawn(cmd, args, {
    env: { ...process.env, TOLV_GUARD_STUB: mode },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  let onReady;
  const ready = new Promise((ok) => { onReady = ok; });
  child.stdout.on('data', (d) => {
    out += d;
    process.stdout.write(String(d).replace(/^(?=.)/gm, '#   '));
    if (/^ready$/m.test(out)) onReady();
  });
  const done = new Promise((ok) => child.on('close', (code) => ok({ code, out })));
  return { child, ready, done };
}

// Connects from here, outside the flow: "connected" or the error's code.
function knock(port) {
  return new Promise((ok) => {
    const c = connect(port, '127.0.0.1', () => { c.destroy(); ok('connected'); });
    c.on('error', (e) => ok(e.code));
  });
}

// Runs the waiting flow while this process knocks on the demo's game port.
async function foreignKnock(isolate) {
  const flow = startFlow('wait', isolate);
  await Promise.race([flow.ready, flow.done]);
  const knocked = await knock(35120);
  flow.child.stdin.end();
  return { knocked, ...(await flow.done) };
}

const reachedLine = "not ok - the flow reached the demo's own ports";
let failures = 0;
function check(name, good, detail) {
  console.log(`${good ? 'ok' : 'not ok'} - ${name}${good ? '' : `: ${detail}`}`);
  if (!good) failures++;
}

{
  const r = await startFlow('reach', true).done;
  check('a program of the flow that reaches the demo ports fails the flow',
    r.code !== 0 && r.out.includes(`${reachedLine}: 8787, 35120`), `exit ${r.code}`);
}
{
  const r = await foreignKnock(true);
  check('an outside program cannot reach the guard of a flow', r.knocked === 'ECONNREFUSED', r.knocked);
  check('and the flow passes', r.code === 0 && !r.out.includes(reachedLine), `exit ${r.code}`);
}
{
  const r = await foreignKnock(false);
  check('a guard without a namespace of its own is reached from outside',
    r.knocked === 'connected' && r.code !== 0 && r.out.includes(`${reachedLine}: 35120`), `${r.knocked}, exit ${r.code}`);
}
process.exit(failures ? 1 : 0);
