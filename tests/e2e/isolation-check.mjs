// What run-isolated.sh and ports-guard-check.mjs leave alone when started
// from a network namespace that is not the machine's (as `unshare -n` does):
// - run-isolated.sh never binds over, nor deletes, the display of another
//   program: stand-ins hold the lowest free display number, each as a display
//   can show itself (socket file, lock file, abstract socket);
// - runs started together each get a display of their own;
// - ports-guard-check.mjs refuses to run, holding no port, unless it is in
//   the namespace that run-isolated.sh made for it.
// All of it runs in a network and mount namespace of its own, with its own
// /tmp: the stand-ins, and any display the scripts make even when they are
// wrong, stay apart from the machine's displays and from other tests.
// It is started from a working folder that its /tmp hides, with python3
// behind a shim that changes into its working folder first (as version
// managers' shims do): whatever it starts there must not lean on the folder
// it was started from, nor on anything else under the machine's /tmp.
//
// Usage: node isolation-check.mjs
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const source = join(dirname(self), '..');

if (process.argv[2] !== '--inside') {
  // Root makes the namespaces as it is; any other user inside a user
  // namespace of its own.
  for (const user of [[], ['--map-root-user']]) {
    const how = ['--net', '--mount', ...user];
    if (spawnSync('unshare', [...how, 'true']).status !== 0) continue;
    const hidden = mkdtempSync('/tmp/tolv-isolation-check-');
    const r = spawnSync('unshare', [...how, '--', process.execPath, self, '--inside'], {
      stdio: 'inherit',
      cwd: hidden,
      env: { ...process.env, PWD: hidden, TMPDIR: hidden, TOLV_CHECK_STARTED_IN: readlinkSync('/proc/self/ns/net') },
    });
    rmSync(hidden, { recursive: true, force: true });
    process.exit(r.status ?? 1);
  }
  console.error('isolation-check: cannot make a network and mount namespace (unshare): run as root, or allow user namespaces');
  process.exit(1);
}

let failures = 0;
function check(name, good, detail) {
  console.log(`${good ? 'ok' : 'not ok'} - ${name}${good ? '' : `: ${detail}`}`);
  if (!good) failures++;
}
function must(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.error}`);
}

const startedIn = process.env.TOLV_CHECK_STARTED_IN;
delete process.env.TOLV_CHECK_STARTED_IN;
if (readlinkSync('/proc/self/ns/net') === startedIn) throw new Error('not in a network namespace of its own');

// The scripts under test move into the private /tmp with it: a checkout
// under /tmp would be hidden by it.
const scripts = ['support/run-isolated.sh', 'e2e/ports-guard-check.mjs', 'e2e/run-e2e.sh', 'e2e/ports-taken.mjs',
  'e2e/guard-stub.mjs'].map((name) => [name, readFileSync(join(source, name))]);
must('mount', ['-t', 'tmpfs', '-o', 'mode=1777', 'tolv-isolation-check', '/tmp']);
// Whatever this started from under the machine's /tmp is gone now: every
// program started from here gets a working folder, a home and a temporary
// folder that exist in the private /tmp.
const tests = '/tmp/tolv-isolation-check';
for (const dir of ['home', 'tmp']) mkdirSync(join(tests, dir), { recursive: true });
process.chdir(tests);
Object.assign(process.env, { PWD: tests, HOME: join(tests, 'home'), TMPDIR: join(tests, 'tmp') });
must('ip', ['link', 'set', 'lo', 'up']);
for (const [name, text] of scripts) {
  mkdirSync(dirname(join(tests, name)), { recursive: true });
  writeFileSync(join(tests, name), text, { mode: 0o755 });
}
// python3 as a version manager's shim starts it, from its working folder.
mkdirSync(join(tests, 'bin'));
writeFileSync(join(tests, 'bin/python3'), `#!/bin/sh
cd "$PWD" || exit 1
PATH="\${PATH#*:}"
exec python3 "$@"
`, { mode: 0o755 });
process.env.PATH = `${join(tests, 'bin')}:${process.env.PATH}`;
const isolated = join(tests, 'support/run-isolated.sh');
mkdirSync('/tmp/.X11-unix');
chmodSync('/tmp/.X11-unix', 0o1777);

const socketOf = (n) => `/tmp/.X11-unix/X${n}`;
const lockOf = (n) => `/tmp/.X${n}-lock`;
function present(path) {
  try {
    return lstatSync(path);
  } catch {
    return null;
  }
}
function lowestFree() {
  let n = 0;
  while (present(socketOf(n)) || present(lockOf(n))) n++;
  return n;
}
// What stands at number n: which socket file, which lock.
function standing(n) {
  const socket = present(socketOf(n));
  const lock = present(lockOf(n));
  return JSON.stringify({
    socket: socket && { inode: socket.ino, socket: socket.isSocket() },
    lock: lock && readFileSync(lockOf(n), 'utf8'),
  });
}
// A program listening on a socket, at a path or (leading @) an abstract name,
// until its input ends. Python binds an abstract name as given; Node would
// pad it to the whole address.
async function listen(path) {
  const child = spawn('python3', ['-c', `
import socket, sys
s = socket.socket(socket.AF_UNIX)
path = sys.argv[1]
s.bind("\\0" + path[1:] if path.startswith("@") else path)
s.listen()
print("up", flush=True)
sys.stdin.read()`, path], { stdio: ['pipe', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (d) => { errors += d; });
  // Why it is not listening, or '' once it is: its own error, never a
  // guess from the path.
  const failed = await new Promise((ok) => {
    child.stdout.once('data', () => ok(''));
    child.on('error', (e) => ok(`python3 did not start: ${e.message}`));
    child.on('close', (code, signal) => ok(`python3 ended (${signal ?? `exit ${code}`}): ${errors.trim()}`));
  });
  if (failed) throw new Error(`no stand-in listens on ${JSON.stringify(path)}: ${failed}`);
  return { close: () => new Promise((ok) => { child.on('close', ok); child.stdin.end(); }) };
}

// Starts run-isolated.sh, here or from a network namespace of its own, with
// a command that prints its display once the display answers, then ends with
// its input.
function startRun(ownNet) {
  const run = [isolated, '640x480x24', 'sh', '-c', 'xdpyinfo >/dev/null && echo "$DISPLAY" && exec cat >/dev/null'];
  const [cmd, ...args] = ownNet ? ['unshare', '--net', '--', ...run] : run;
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  const display = new Promise((ok) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) ok(out.split('\n')[0]);
    });
    child.on('close', () => ok(out.split('\n')[0]));
  });
  const done = new Promise((ok) => child.on('close', ok));
  return { child, display, done };
}

const standIns = [
  { name: "a display's socket file and lock file", socket: true, lock: true },
  { name: 'a socket file alone (a server that keeps no lock file)', socket: true },
  { name: 'a lock file alone (a server starting, or a run that took the number first)', lock: true },
  { name: 'an abstract socket alone (a server whose files were deleted)', abstract: true },
];
for (const s of standIns) {
  const n = lowestFree();
  const servers = [];
  if (s.socket) servers.push(await listen(socketOf(n)));
  if (s.abstract) servers.push(await listen(`@${socketOf(n)}`));
  if (s.lock) writeFileSync(lockOf(n), `${String(process.pid).padStart(10)}\n`, { flag: 'wx' });
  const before = standing(n);

  const run = startRun(false);
  const display = await run.display;
  run.child.stdin.end();
  const code = await run.done;
  check(`${s.name} at :${n}: the run gets another display`,
    code === 0 && /^:\d+$/.test(display) && display !== `:${n}`, `exit ${code}, display "${display}"`);
  check('  and leaves the stand-in as it was', standing(n) === before, `${before} became ${standing(n)}`);
  const own = display.slice(1);
  check("  and leaves nothing of its own display", !present(socketOf(own)) && !present(lockOf(own)),
    `${socketOf(own)} or ${lockOf(own)} is left`);

  for (const server of servers) await server.close();
  rmSync(socketOf(n), { force: true });
  rmSync(lockOf(n), { force: true });
}

// Apart, no abstract socket tells one run's number taken to another: only
// the files do.
{
  const runs = [startRun(true), startRun(true), startRun(true)];
  const displays = await Promise.all(runs.map((r) => r.display));
  for (const r of runs) r.child.stdin.end();
  const codes = await Promise.all(runs.map((r) => r.done));
  check('runs started together, each from a namespace of its own, each get a display of their own',
    codes.every((c) => c === 0) && displays.every((d) => /^:\d+$/.test(d)) && new Set(displays).size === runs.length,
    `displays ${displays.join(', ')}, exits ${codes.join(', ')}`);
}

const guardCases = [
  { name: 'in a namespace that run-isolated.sh did not make', flag: undefined },
  { name: "with the variable of another namespace (inherited)", flag: startedIn },
];
for (const c of guardCases) {
  const env = { ...process.env };
  delete env.TOLV_ISOLATED_NET;
  if (c.flag !== undefined) env.TOLV_ISOLATED_NET = c.flag;
  const r = spawnSync(process.execPath, [join(tests, 'e2e/ports-guard-check.mjs')], { env, encoding: 'utf8' });
  check(`ports-guard-check refuses ${c.name}`,
    r.status !== 0 && r.stdout === '' && /ports-guard-check: .*network namespace of its own/.test(r.stderr),
    `exit ${r.status}, output "${r.stdout.trim()}", errors "${r.stderr.trim()}"`);
}
process.exit(failures ? 1 : 0);
