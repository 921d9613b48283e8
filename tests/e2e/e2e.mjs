// End-to-end flows of the launcher as a player uses it: sign in through the
// browser stand-in, pass the gates, read the server status, start FiveM,
// come back home from the tray and sign out. Each step asserts what the page
// shows and what the service or the demo machine recorded, and keeps a
// screenshot.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const [launcher, serviceBin, seeder, artifacts] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
mkdirSync(artifacts, { recursive: true });
const children = [];
const cleanup = () => { for (const c of children.reverse()) { try { c.kill('SIGTERM'); } catch {} } };
process.on('exit', cleanup);

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Starts a program and resolves once a line of its output matches `ready`.
function start(cmd, args, env, ready) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let seen = '';
    const onData = (d) => {
      seen += d.toString();
      if (ready.test(seen)) resolve(child);
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => reject(new Error(`${cmd} exited with ${code}: ${seen}`)));
  });
}

// --- a fresh demo machine and the sample service
const root = mkdtempSync(join(tmpdir(), 'tolv-e2e-'));
execFileSync(seeder, ['--root', root]);
const baseEnv = {
  ...process.env,
  TOLVANIQUE_WINDOWS_ROOT: root,
  PATH: `${root}/demo-bin:${process.env.PATH}`,
  BROWSER: join(here, 'browser-standin.sh'),
  TOLV_E2E_BROWSER_LOG: join(root, 'browser.log'),
};
await start(serviceBin, ['--port', '8787'], baseEnv, /listening on/);
const service = 'http://127.0.0.1:8787';
const serviceLog = async () => (await fetch(`${service}/__sample/log`)).json();

// --- WebKitWebDriver driving the real launcher binary
const driverPort = await freePort();
// The driver prints nothing when ready; its /status answer says so.
const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`], { env: baseEnv, stdio: 'inherit' });
children.push(driver);
const wd = `http://127.0.0.1:${driverPort}`;
async function call(method, path, body) {
  const res = await fetch(wd + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}
for (let i = 0; ; i++) {
  try { const s = await call('GET', '/status'); if (s.ready !== false) break; } catch (e) { if (i > 400) throw e; }
  await new Promise((r) => setTimeout(r, 50));
}
const session = await call('POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: launcher, args: [] } } },
});
const sid = session.sessionId;
const S = (p) => `/session/${sid}${p}`;
// The driver waits up to this long for an element to appear.
await call('POST', S('/timeouts'), { implicit: 20000 });

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const xpathFor = (text) => `//*[self::button or self::a or self::span or self::div or self::h1 or self::p][contains(normalize-space(.), ${JSON.stringify(text)})][not(.//*[contains(normalize-space(.), ${JSON.stringify(text)})])]`;
async function find(text) {
  const el = await call('POST', S('/element'), { using: 'xpath', value: xpathFor(text) });
  return el[ELEMENT];
}
async function click(text) {
  const id = await find(text);
  // Clicks the nearest button around the text.
  await call('POST', S('/execute/sync'), {
    script: 'const e = arguments[0]; (e.closest("button,a") || e).click();',
    args: [{ [ELEMENT]: id }],
  });
}
async function pageText() {
  return call('POST', S('/execute/sync'), { script: 'return document.body.innerText;', args: [] });
}
async function shot(name) {
  const png = await call('GET', S('/screenshot'));
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(png, 'base64'));
}
// Waits for the page to reach a state; the deadline makes a stuck page fail.
async function until(what, pred, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let failed = false;
async function step(name, fn) {
  try {
    await fn();
    await shot(name);
    console.log(`ok - ${name}`);
  } catch (e) {
    failed = true;
    try { await shot(`${name}-FAILED`); } catch {}
    console.log(`not ok - ${name}: ${e.stack || e}`);
    throw e;
  }
}

try {
  await step('01-sign-in-gate', async () => {
    await find('Iniciar sesión con Discord');
    assert.match(await pageText(), /Exclusivo para ciudadanos de Tolvanique RP/);
  });

  await step('02-signed-in-home', async () => {
    await click('Iniciar sesión con Discord');
    await find('ABRIR FIVEM');
    const text = await pageText();
    assert.match(text, /¡Bienvenido de vuelta, mateo\.rios!/);
    const log = await serviceLog();
    const auth = log.find((e) => e.event === 'authorize');
    assert.ok(auth, 'the browser reached the authorization page');
    assert.equal(auth.scope, 'identify guilds.members.read');
    assert.match(auth.redirect_uri, /^http:\/\/127\.0\.0\.1:5318[9]|^http:\/\/127\.0\.0\.1:5319[01]/);
    assert.ok(log.some((e) => e.event === 'auth'), 'the code was exchanged');
  });

  await step('03-home-shows-status', async () => {
    // The sample service reports 87 of 128 players.
    await until('the server status', async () => /87\/128/.test(await pageText()));
  });

  await step('04-open-fivem', async () => {
    await click('ABRIR FIVEM');
    await find('FIVEM ABIERTO');
    const tools = readFileSync(join(root, 'tools.log'), 'utf8');
    assert.match(tools, /explorer C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM\.exe/);
    assert.match(readFileSync(join(root, 'processes.csv'), 'utf8'), /"FiveM\.exe"/);
  });

  await step('05-tray-status-returns-home', async () => {
    await click('Ajustes');
    await until('the settings screen', async () => !/ABRIR FIVEM|FIVEM ABIERTO/.test(await pageText()));
    // The tray's "Estado del servidor" item is the application action "status".
    const r = spawnSync('gdbus', ['call', '--session', '--dest', 'com.tolvaniquerp.launcher',
      '--object-path', '/com/tolvaniquerp/launcher', '--method', 'org.gtk.Actions.Activate',
      'tray-status', '[]', '{}'], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    await until('home after the tray event', async () => /FIVEM ABIERTO|ABRIR FIVEM/.test(await pageText()));
  });

  await step('06-sign-out', async () => {
    // The sidebar's sign-out button carries an accessible label.
    const id = (await call('POST', S('/element'), { using: 'css selector', value: '[aria-label="Cerrar sesión"]' }))[ELEMENT];
    await call('POST', S('/execute/sync'), { script: 'arguments[0].click();', args: [{ [ELEMENT]: id }] });
    await find('Iniciar sesión con Discord');
  });
} catch {
  // reported above
} finally {
  try { await call('DELETE', S('')); } catch {}
  cleanup();
}
process.exit(failed ? 1 : 0);
