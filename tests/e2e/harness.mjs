// The end-to-end harness: a fresh demo machine, the sample service on
// loopback and the real launcher binary driven through WebKitWebDriver. Each
// flow file opens one launcher with it, runs its steps (each asserts what the
// page shows and keeps a screenshot) and closes it.
//
// A flow file is run as: node FLOW.mjs LAUNCHER SERVICE SEEDER ARTIFACTS
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

/** Calls to the WebDriver service at `base`: each resolves with the answer's value. */
export function webDriverAt(base) {
  return async function call(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
}

/**
 * Seeds a demo machine (`seedArgs` go to the seeder after --root), starts the
 * sample service (`serviceArgs` added to its command line) and the launcher,
 * and answers the flow's tools. `env` adds to the launcher's environment.
 */
export async function openLauncher({ seedArgs = [], env = {}, serviceArgs = [] } = {}) {
  const [launcher, serviceBin, seeder, artifacts] = process.argv.slice(2);
  mkdirSync(artifacts, { recursive: true });
  const children = [];
  const cleanup = () => { for (const c of children.reverse()) { try { c.kill('SIGTERM'); } catch {} } };
  process.on('exit', cleanup);

  // Starts a program and resolves with the match once its output matches `ready`.
  function start(cmd, args, env, ready) {
    return new Promise((resolve, reject) => {
      const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
      children.push(child);
      let seen = '';
      const onData = (d) => {
        seen += d.toString();
        const m = ready.exec(seen);
        if (m) resolve(m);
      };
      child.stdout.on('data', onData);
      child.stderr.on('data', onData);
      child.on('exit', (code) => reject(new Error(`${cmd} exited with ${code}: ${seen}`)));
    });
  }

  // --- a fresh demo machine and the sample service
  const root = mkdtempSync(join(tmpdir(), 'tolv-e2e-'));
  execFileSync(seeder, ['--root', root, ...seedArgs]);
  const baseEnv = {
    ...process.env,
    TOLVANIQUE_WINDOWS_ROOT: root,
    PATH: `${root}/demo-bin:${process.env.PATH}`,
    BROWSER: join(here, 'browser-standin.sh'),
    TOLV_E2E_BROWSER_LOG: join(root, 'browser.log'),
    ...env,
  };
  // The service and its game server take free ports, and the demo build's
  // launcher is told where they are: whatever else holds the demo's own
  // ports, and other flows running beside this one, change nothing.
  const ready = await start(serviceBin, ['--port', '0', '--game-port', '0', ...serviceArgs], baseEnv,
    /listening on (http:\/\/[\d.]+:\d+), game server on [\d.]+:(\d+)\n/);
  const [, service, gamePort] = ready;
  const launcherEnv = { ...baseEnv, TOLVANIQUE_DEMO_SERVICE_URL: service, TOLVANIQUE_DEMO_GAME_PORT: gamePort };
  const serviceLog = async () => (await fetch(`${service}/__sample/log`)).json();

  // --- WebKitWebDriver driving the real launcher binary
  const driverPort = await freePort();
  // The driver prints nothing when ready; its /status answer says so.
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`], { env: launcherEnv, stdio: 'inherit' });
  children.push(driver);
  const call = webDriverAt(`http://127.0.0.1:${driverPort}`);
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

  const xpathFor = (text) => `//*[self::button or self::a or self::span or self::div or self::h1 or self::h2 or self::h3 or self::p or self::label][contains(normalize-space(.), ${JSON.stringify(text)})][not(.//*[contains(normalize-space(.), ${JSON.stringify(text)})])]`;
  async function find(text) {
    const el = await call('POST', S('/element'), { using: 'xpath', value: xpathFor(text) });
    return el[ELEMENT];
  }
  async function findCss(selector) {
    const el = await call('POST', S('/element'), { using: 'css selector', value: selector });
    return el[ELEMENT];
  }
  // Runs a script in the page; element ids in `args` are passed as elements.
  async function exec(script, args = []) {
    return call('POST', S('/execute/sync'), {
      script,
      args: args.map((a) => (typeof a === 'string' ? { [ELEMENT]: a } : a)),
    });
  }
  async function click(text) {
    const id = await find(text);
    // Clicks the nearest button around the text.
    await exec('const e = arguments[0]; (e.closest("button,a") || e).click();', [id]);
  }
  async function pageText() {
    return exec('return document.body.innerText;');
  }
  // Waits until the view has settled as a player sees it: the screen's
  // entrance, the tabs' cross-fade and the short transitions have ended (the
  // endless ones, spinners and backgrounds, never do and are not waited
  // for), and a frame has been drawn since. A hidden page draws nothing.
  async function settle() {
    await call('POST', S('/execute/async'), {
      args: [],
      script: `const done = arguments[arguments.length - 1];
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const ending = () => document.getAnimations().filter((a) =>
          (a.playState === 'running' || a.playState === 'pending') &&
          a.effect && Number.isFinite(a.effect.getComputedTiming().endTime));
        (async () => {
          if (document.visibilityState === 'hidden') return;
          await frame();
          // What starts while others end is waited for too, a few rounds deep.
          for (let round = 0, list = ending(); list.length && round < 10; round++, list = ending()) {
            await Promise.allSettled(list.map((a) => a.finished));
          }
          await frame();
        })().then(() => done(null), (e) => done(String(e)));`,
    });
  }
  async function shot(name) {
    await settle();
    // Without accelerated compositing (no GPU, as under Xvfb) the web view
    // takes a screenshot only after its next repaint, and a still page never
    // repaints: a one-pixel, all but invisible pulse keeps one coming.
    await exec(`const d = document.createElement('div');
      d.id = '__tolv_shot_pulse';
      d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none;z-index:2147483647';
      document.documentElement.appendChild(d);
      d.animate([{ opacity: 0.01 }, { opacity: 0.02 }], { duration: 100, iterations: Infinity });`);
    let png;
    try {
      png = await call('GET', S('/screenshot'));
    } finally {
      await exec(`document.getElementById('__tolv_shot_pulse')?.remove();`);
    }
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
  // `screenshot: false` for a step that ends the launcher (nothing left to show).
  async function step(name, fn, { screenshot = true } = {}) {
    try {
      await fn();
      if (screenshot) await shot(name);
      console.log(`ok - ${name}`);
    } catch (e) {
      failed = true;
      try { await shot(`${name}-FAILED`); } catch {}
      console.log(`not ok - ${name}: ${e.stack || e}`);
      throw e;
    }
  }

  // Runs the flow's steps (the first failing step ends them), closes the
  // launcher and everything started, and exits with the flow's verdict.
  async function run(steps) {
    try {
      await steps();
    } catch {
      // reported by step()
    } finally {
      try { await call('DELETE', S('')); } catch {}
      cleanup();
    }
    process.exit(failed ? 1 : 0);
  }

  return { root, service, gamePort: Number(gamePort), serviceLog, artifacts, call, S, find, findCss, exec, click, pageText, shot, until, step, run };
}

/** Signs in through the browser stand-in and waits for the home screen. */
export async function signIn(t) {
  await t.find('Iniciar sesión con Discord');
  await t.click('Iniciar sesión con Discord');
  await t.find('ABRIR FIVEM');
}
