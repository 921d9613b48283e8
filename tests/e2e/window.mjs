// The window as a player handles it on a desktop: a window manager (openbox),
// a compositor that comes and goes, and a tray host on the session bus. Real
// pointer input (xdotool) double-clicks and drags the title bar and asks for
// a size below the minimum; the tray host reads the tray item and its menu
// and clicks them over D-Bus, as a desktop's tray does.
import { spawn, execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { openLauncher } from './harness.mjs';

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });
const started = [];
process.on('exit', () => { for (const c of started.reverse()) { try { c.kill('SIGTERM'); } catch {} } });

// --- the desktop: a tray host, then a window manager, before the launcher
const trayHost = (() => {
  const bin = process.env.TOLV_E2E_TRAY_HOST;
  assert.ok(bin, 'TOLV_E2E_TRAY_HOST names the tray host');
  const child = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  started.push(child);
  const registered = [];
  const waiting = [];
  let ready;
  const isReady = new Promise((resolve, reject) => {
    ready = resolve;
    child.on('exit', (code) => reject(new Error(`the tray host exited with ${code}`)));
  });
  let buf = '';
  child.stdout.on('data', (d) => {
    buf += d;
    for (let i; (i = buf.indexOf('\n')) >= 0; buf = buf.slice(i + 1)) {
      const msg = JSON.parse(buf.slice(0, i));
      if (msg.ready) ready();
      else if (msg.registered) registered.push(msg.registered);
      else waiting.shift()(msg);
    }
  });
  // One command, its one answer line.
  const ask = (line) => new Promise((resolve) => { waiting.push(resolve); child.stdin.write(line + '\n'); });
  const stop = () => new Promise((resolve) => { child.removeAllListeners('exit'); child.on('exit', resolve); child.kill('SIGTERM'); });
  return { isReady, registered, ask, stop };
})();
await trayHost.isReady;

started.push(spawn('openbox', ['--sm-disable'], { stdio: 'ignore' }));
for (const end = Date.now() + 20000; !/window id/.test(run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));) {
  if (Date.now() > end) throw new Error('the window manager did not come up');
  await new Promise((r) => setTimeout(r, 50));
}

// A critical fault reported by GLib, GDK or GTK ends the launcher and so
// fails the flow.
const t = await openLauncher({ env: { G_DEBUG: 'fatal-criticals' } });

// --- the window as the X server sees it
let win = '';
const geometry = () => {
  const g = Object.fromEntries(run('xdotool', ['getwindowgeometry', '--shell', win]).trim().split('\n')
    .map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
  return { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT };
};
const mapped = () => /Map State: IsViewable/.test(run('xwininfo', ['-id', win]));
const page = () => t.exec('return {w: innerWidth, h: innerHeight, sw: screen.width, sh: screen.height};');

// Screen pixels as #rrggbb, from one capture of the screen.
function pixels(points) {
  const file = join(t.root, 'screen.png');
  run('import', ['-window', 'root', file]);
  return points.map(([x, y]) => /#([0-9A-F]{6})/i.exec(run('convert', [file, '-crop', `1x1+${x}+${y}`, '+repage', 'txt:-']))[1]);
}
const dark = (hex) => Math.max(...[0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16))) < 0x40;
// The window's outer corners and a point inside the frame round the page.
const framePoints = () => {
  const g = geometry();
  return [[g.x, g.y], [g.x + g.width - 1, g.y], [g.x, g.y + g.height - 1], [g.x + g.width - 1, g.y + g.height - 1],
    [g.x + 2, g.y + 2]];
};
const outsidePoint = () => { const g = geometry(); return [g.x - 3, g.y - 3]; };
// Keeps part of the screen beside the screenshots, enlarged `times`.
function keepScreenCrop(name, { x, y, width, height }, times = 1) {
  const file = join(t.root, 'screen.png');
  run('import', ['-window', 'root', file]);
  run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-scale', `${times * 100}%`,
    join(t.artifacts, `${name}.png`)]);
}
// The window's top-left corner.
const keepFrameCrop = (name) => { const g = geometry(); keepScreenCrop(name, { x: g.x - 20, y: g.y - 20, width: 60, height: 60 }, 4); };

// A point on the title bar's own background (between its left part and its
// buttons), in screen coordinates.
async function titleBarSpot() {
  const s = await t.exec(`const bar = document.querySelector('.titlebar');
    const left = bar.querySelector('.tb-left').getBoundingClientRect();
    const btns = bar.querySelector('.tb-btns').getBoundingClientRect();
    const x = Math.round((left.right + btns.left) / 2), y = Math.round(bar.getBoundingClientRect().top + bar.offsetHeight / 2);
    return {x, y, own: document.elementFromPoint(x, y) === bar, w: innerWidth, h: innerHeight};`);
  assert.ok(s.own, 'the spot is the bar\'s own background');
  const g = geometry();
  return { x: g.x + (g.width - s.w) / 2 + s.x, y: g.y + (g.height - s.h) / 2 + s.y };
}
const doubleClickAt = ({ x, y }) =>
  run('xdotool', ['mousemove', String(x), String(y), 'click', '--repeat', '2', '--delay', '80', '1']);

await t.run(async () => {
  await t.step('window-frame-dark-without-compositor', async () => {
    await t.find('Iniciar sesión con Discord');
    win = await t.until('the window on screen', async () => {
      try {
        return run('xdotool', ['search', '--onlyvisible', '--name', '^TOLVANIQUE Launcher$']).trim().split('\n')[0];
      } catch {
        return ''; // none yet: xdotool fails when it finds nothing
      }
    });
    assert.deepEqual(await page(), { w: 1120, h: 720, sw: 1400, sh: 900 });
    const seen = pixels(framePoints());
    assert.ok(seen.every(dark), `the frame round the page is dark: ${seen}`);
    keepFrameCrop('window-frame-corner');
  });

  await t.step('window-frame-see-through-with-compositor', async () => {
    const compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
    started.push(compositor);
    // Once the compositor draws, the frame shows what lies behind the window.
    await t.until('the frame to show the desktop', async () => {
      const [corner, inside, outside] = pixels([framePoints()[0], framePoints()[4], outsidePoint()]);
      return corner === outside && inside === outside;
    });
    keepFrameCrop('window-frame-corner-composited');
    compositor.kill('SIGTERM');
    await t.until('the frame to turn dark again', async () => pixels(framePoints()).every(dark));
  });

  await t.step('window-keyboard-focus-in-accent', async () => {
    run('xdotool', ['windowactivate', '--sync', win, 'key', 'Tab']);
    const ring = await t.until('keyboard focus on the page', async () => t.exec(`const e = document.activeElement;
      if (!e || e === document.body || !e.matches(':focus-visible')) return null;
      const s = getComputedStyle(e);
      return {label: e.getAttribute('aria-label'), style: s.outlineStyle, colour: s.outlineColor};`));
    assert.deepEqual(ring, { label: 'Minimizar', style: 'solid', colour: 'rgb(225, 29, 42)' });
  });

  await t.step('window-minimum-is-the-pages', async () => {
    run('xdotool', ['windowsize', win, '600', '400']);
    await t.until('the resize', async () => (await page()).w !== 1120);
    const p = await page();
    assert.deepEqual([p.w, p.h], [1000, 640], 'the page keeps its minimum size');
  });

  // The page's size and the window's place both follow, so each step starts
  // from a window the window manager has finished with.
  let normal;
  await t.step('window-double-click-maximizes', async () => {
    normal = { page: await page(), at: geometry() };
    doubleClickAt(await titleBarSpot());
    await t.until('the window maximized', async () => {
      const p = await page();
      return p.w === p.sw && p.h === p.sh && JSON.stringify(geometry()) === JSON.stringify({ x: 0, y: 0, width: p.sw, height: p.sh });
    });
    assert.ok(pixels(framePoints()).every(dark));
  });

  await t.step('window-double-click-restores', async () => {
    doubleClickAt(await titleBarSpot());
    await t.until('the window back as it was', async () =>
      JSON.stringify(await page()) === JSON.stringify(normal.page) && JSON.stringify(geometry()) === JSON.stringify(normal.at));
  });

  await t.step('window-title-bar-drag-moves', async () => {
    const from = geometry();
    const spot = await titleBarSpot();
    run('xdotool', ['mousemove', String(spot.x), String(spot.y), 'mousedown', '1']);
    // The move starts once the page has asked for it and the pointer travels;
    // the window manager then follows every further motion.
    let dx = 40;
    await t.until('the window to follow the pointer', async () => {
      run('xdotool', ['mousemove', String(spot.x + dx++), String(spot.y + 30)]);
      return geometry().x !== from.x;
    });
    run('xdotool', ['mousemove', String(spot.x + 100), String(spot.y + 60), 'mouseup', '1']);
    // The window keeps its grip: it ends where the pointer took it.
    await t.until('the window under the pointer', async () => {
      const to = geometry();
      return to.x - from.x === 100 && to.y - from.y === 60;
    });
  });

  await t.step('window-tray-item', async () => {
    await t.until('the tray item to register', async () => trayHost.registered.length > 0);
    assert.match(trayHost.registered[0], /^org\.kde\.StatusNotifierItem-\d+-1$/);
    const item = await trayHost.ask('item');
    assert.equal(item.id, 'main-tray');
    assert.equal(item.title, 'Tolvanique Launcher');
    assert.equal(item.status, 'Active');
    assert.deepEqual(item.tooltip, { title: 'Tolvanique Launcher', text: '' });
    assert.equal(item.itemIsMenu, false, 'a left click is the item\'s own, not the menu\'s');
    assert.equal(item.icons.length, 1);
    const [icon] = item.icons;
    assert.deepEqual([icon.width, icon.height, icon.bytes], [32, 32, 4096]);
    // Alpha first, then red, green and blue: clear in the rounded corner,
    // white in the letter, red in the hexagon round it.
    const pixel = (x, y) => icon.pixels.slice((y * 32 + x) * 8, (y * 32 + x) * 8 + 8);
    assert.equal(pixel(0, 0), '00000000');
    assert.equal(pixel(16, 20), 'FFFFFFFF');
    assert.match(pixel(10, 20), /^FF[C-F][0-9A-F][0-3][0-9A-F][0-3][0-9A-F]$/);
    const menu = await trayHost.ask('menu');
    assert.deepEqual(menu.rows.map((r) => [r.type, r.label, r.enabled, r.visible]), [
      ['standard', 'Abrir', true, true],
      ['standard', 'Estado del servidor', true, true],
      ['separator', '', true, true],
      ['standard', 'Salir', true, true],
    ]);
    writeFileSync(join(t.artifacts, 'window-tray-item.json'), JSON.stringify({ item: { ...item, icons: undefined }, menu }, null, 2));
  });

  await t.step('window-tray-context-menu', async () => {
    // A tray that draws no menu of its own asks the item to show it where
    // the right click was.
    const menuWindow = () => {
      const line = run('xwininfo', ['-root', '-tree']).split('\n')
        .find((l) => /"Tolvanique Launcher"\)\s+\d+x\d+\+\d+\+\d+\s+\+200\+150$/.test(l.trim()));
      const id = line && /0x[0-9a-f]+/.exec(line)[0];
      return id && /Map State: IsViewable/.test(run('xwininfo', ['-id', id])) ? id : '';
    };
    assert.deepEqual(await trayHost.ask('call ContextMenu 200 150'), { ok: true });
    const menu = await t.until('the menu at the click', async () => menuWindow());
    const size = /Width: (\d+)[\s\S]*Height: (\d+)/.exec(run('xwininfo', ['-id', menu]));
    keepScreenCrop('window-tray-context-menu-open', { x: 190, y: 140, width: Number(size[1]) + 20, height: Number(size[2]) + 20 }, 2);
    run('xdotool', ['key', 'Escape']);
    await t.until('the menu closed', async () => !menuWindow());
  });

  await t.step('window-tray-activate-shows', async () => {
    // The page's close button hides the window to the tray (close-to-tray
    // is on at start); the tray host's left click brings it back.
    await t.exec('document.querySelector(\'[aria-label="Cerrar"]\').click();');
    await t.until('the window hidden', async () => !mapped());
    assert.deepEqual(await trayHost.ask('call Activate'), { ok: true });
    await t.until('the window shown', async () => mapped());
  });

  await t.step('window-tray-menu-open-shows', async () => {
    await t.exec('document.querySelector(\'[aria-label="Cerrar"]\').click();');
    await t.until('the window hidden', async () => !mapped());
    assert.deepEqual(await trayHost.ask('click Abrir'), { ok: true });
    await t.until('the window shown', async () => mapped());
  });

  await t.step('window-tray-embedded-without-watcher', async () => {
    // A desktop whose tray embeds icon windows (XEmbed) and runs no watcher:
    // the launcher's icon appears in it and a left click shows the window.
    started.push(spawn('trayer', [], { stdio: 'ignore' }));
    await trayHost.stop();
    await t.exec('document.querySelector(\'[aria-label="Cerrar"]\').click();');
    await t.until('the window hidden', async () => !mapped());
    // The icon's window bears the program's name, as do the program's
    // windows that have no title of their own (never shown here).
    const icon = await t.until('the icon in the tray', async () => {
      const ids = run('xwininfo', ['-root', '-tree']).split('\n').filter((l) => /"Tolvanique Launcher":/.test(l))
        .map((l) => /0x[0-9a-f]+/.exec(l)[0]);
      return ids.find((id) => /Map State: IsViewable/.test(run('xwininfo', ['-id', id]))) ?? '';
    });
    run('xdotool', ['mousemove', '--window', icon, '8', '8', 'click', '1']);
    await t.until('the window shown', async () => mapped());
  });
});
