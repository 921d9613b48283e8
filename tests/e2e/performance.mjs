// End-to-end flows of the performance screens on the real launcher and the
// demo machine: cleaning FiveM's caches, game mode on and off through the demo
// powercfg and taskkill, a graphics preset and an editor change written into
// the settings file, and a profile applied and remembered.
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { openLauncher, signIn } from './harness.mjs';

const t = await openLauncher();

const app = join(t.root, 'c/Users/player/AppData/Local/FiveM/FiveM.app');
const settingsFile = join(t.root, 'c/Users/player/AppData/Roaming/CitizenFX/gta5_settings.xml');
const backupFile = `${settingsFile}.tolvanique-bak`;
const toolsLog = () => (existsSync(join(t.root, 'tools.log')) ? readFileSync(join(t.root, 'tools.log'), 'utf8') : '');

/** The settings text with each node's value attribute replaced. */
function withValues(text, values) {
  for (const [node, value] of Object.entries(values)) {
    const re = new RegExp(`(<${node} value=")[^"]*(")`);
    assert.match(text, re, `${node} is in the settings file`);
    text = text.replace(re, `$1${value}$2`);
  }
  return text;
}

// Waits until the view has finished appearing (spinners run for ever and do
// not count), then for two frames, so a scroll has been drawn too.
async function settled() {
  await t.until('the view to settle', () =>
    t.exec(`return document.getAnimations().every((a) =>
      a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);`),
  );
  await t.call('POST', t.S('/execute/async'), {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    args: [],
  });
}

// Brings an element into the middle of the view for the screenshot.
const show = (selector) => t.exec(`document.querySelector(${JSON.stringify(selector)}).scrollIntoView({ block: 'center' });`);

async function open(label, heading) {
  await t.click(label);
  await t.until(`the ${label} screen`, async () => (await t.exec(`return document.querySelector('.panel h2')?.textContent;`)) === heading);
}

// The windows shown on the display, with their geometry.
function screenWindows() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.*']).toString().trim().split('\n');
  return ids.map((id) => {
    const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString();
    const v = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(g)[1]);
    return { id, x: v('X'), y: v('Y'), width: v('WIDTH'), height: v('HEIGHT') };
  });
}

// Mean brightness (0 black .. 1 white) of a region of a screen capture.
const brightness = (png, r) =>
  Number(execFileSync('convert', [png, '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']).toString());

// Clicks an element with the display's own pointer, as a player does: the
// web view then opens its native pieces (a <select>'s list), which a
// scripted click does not. A pointer move tells where the page sits on the
// screen.
async function pointerClick(element) {
  await t.exec(`arguments[0].scrollIntoView({ block: 'center' });
    window.__tolvPageAt = null;
    addEventListener('mousemove', (e) => { window.__tolvPageAt = [e.screenX - e.clientX, e.screenY - e.clientY]; }, { capture: true });`, [element]);
  for (const at of [[400, 300], [410, 310]]) execFileSync('xdotool', ['mousemove', String(at[0]), String(at[1])]);
  const page = await t.until('the pointer over the page', () => t.exec(`return window.__tolvPageAt;`));
  const middle = await t.exec(`const r = arguments[0].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];`, [element]);
  execFileSync('xdotool', ['mousemove', String(Math.round(page[0] + middle[0])), String(Math.round(page[1] + middle[1])), 'click', '1']);
}

const text = () => t.pageText();
const disabled = (selector) => t.exec(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((b) => b.disabled);`);

await t.run(async () => {
  await t.step('perf-01-optimise', async () => {
    await signIn(t);
    await open('Optimizar', 'Optimizar');
    // The demo caches: 6 + 3 MB of server caches, under 2 MB of interface caches, a few KB of logs and dumps.
    await t.until('the cache sizes', async () => /11 MB en total/.test(await text()));
    const sizes = await t.exec(`return [...document.querySelectorAll('.opt-size')].map((e) => e.textContent);`);
    assert.deepEqual(sizes, ['9 MB', '11 MB', '11 MB']);
    await t.until('the background apps', async () => /Google Chrome/.test(await text()));
    const apps = await t.exec(`return [...document.querySelectorAll('.gm-app')].map((e) => [e.textContent, e.querySelector('input').checked]);`);
    assert.deepEqual(apps, [['Google Chrome', true], ['OneDrive', true], ['Spotify', true]]);
    await settled();
  });

  await t.step('perf-02-clean-rapido', async () => {
    const clean = await t.findCss('.opt-card .opt-btn');
    await t.exec('arguments[0].click();', [clean]);
    await t.until('the cleaning result', async () => /Liberado 9 MB\. Tu personaje y progreso están intactos\./.test(await text()));
    assert.equal(existsSync(join(app, 'data/server-cache')), false);
    assert.equal(existsSync(join(app, 'data/server-cache-priv')), false);
    assert.equal(existsSync(join(app, 'data/nui-storage')), true, 'deeper tiers stay');
    assert.equal(existsSync(join(app, 'logs')), true);
    await t.until('the re-scan', async () => /2 MB en total/.test(await text()));
    await show('.opt > .opt-msg');
    await settled();
  });

  await t.step('perf-03-game-mode-on', async () => {
    // Leave Spotify open.
    await t.click('Spotify');
    await t.click('Activar');
    await t.until('game mode on', async () => /ACTIVO/.test(await text()));
    const page = await text();
    assert.match(page, /Plan de energía al máximo/);
    assert.match(page, /Cerradas: 2 app\(s\)\./);
    const log = toolsLog();
    assert.match(log, /^powercfg \/setactive e9a42b02-d5df-448d-aa00-03f14749eb61$/m, 'the Ultimate Performance plan');
    assert.match(log, /^taskkill chrome\.exe$/m);
    assert.match(log, /^taskkill OneDrive\.exe$/m);
    assert.doesNotMatch(log, /^taskkill Spotify\.exe$/m);
    assert.equal(readFileSync(join(t.root, 'power-active'), 'utf8').trim(), 'e9a42b02-d5df-448d-aa00-03f14749eb61');
    const state = JSON.parse(readFileSync(join(t.root, 'c/Users/player/AppData/Local/tolvanique-gamemode.json'), 'utf8'));
    assert.equal(state.active, true);
    assert.equal(state.prev_scheme, '381b4222-f694-41f0-9685-ff5bb260df2e');
    await settled();
  });

  await t.step('perf-04-game-mode-off', async () => {
    await t.click('Desactivar');
    await t.until('game mode off', async () => !/ACTIVO/.test(await text()) && /Activar/.test(await text()));
    assert.match(toolsLog(), /^powercfg \/setactive 381b4222-f694-41f0-9685-ff5bb260df2e$/m, 'back to the saved plan');
    assert.equal(readFileSync(join(t.root, 'power-active'), 'utf8').trim(), '381b4222-f694-41f0-9685-ff5bb260df2e');
    // Spotify still runs, so it is offered again.
    await t.until('the fresh app list', async () => /Spotify/.test(await text()));
    assert.doesNotMatch(await text(), /Google Chrome/);
    await settled();
  });

  await t.step('perf-05-graphics', async () => {
    await open('Gráficos', 'Gráficos');
    await t.until('the hardware card', async () => /NVIDIA GeForce RTX 3060/.test(await text()));
    const page = await text();
    assert.match(page, /12 GB VRAM · dedicada/);
    assert.match(page, /Recomendado: Ultra/);
    await t.until('the presets usable', async () => (await disabled('.gfx-card .opt-btn')).every((d) => !d));
    await settled();
  });

  const original = readFileSync(settingsFile, 'utf8');

  await t.step('perf-06-graphics-preset', async () => {
    await t.exec(`document.querySelectorAll('.gfx-card .opt-btn')[0].click();`);
    await t.until('the preset result', async () => /Preset “Competitivo” aplicado/.test(await text()));
    assert.equal(readFileSync(backupFile, 'utf8'), original, 'the backup is the file as it was');
    const expected = withValues(original, {
      TextureQuality: '1',
      ShadowQuality: '0',
      MSAA: '0',
      GrassQuality: '0',
      FXAA_Enabled: 'true',
      CityDensity: '0.000000',
    });
    assert.equal(readFileSync(settingsFile, 'utf8'), expected);
    await t.find('Restaurar mi configuración original');
    await settled();
  });

  await t.step('perf-07-graphics-editor', async () => {
    await t.click('Editor manual (avanzado)');
    await t.find('Distancia de dibujado');
    // LodScale is 1.000000 in the demo file.
    const pct = await t.exec(`return document.querySelector('[aria-label="Distancia de dibujado"]').closest('.gfxe-slider').textContent;`);
    assert.equal(pct, '100%');
    await show('.gfxe-expand');
    await t.exec(`document.querySelector('.main').scrollTop += 250;`);
    await settled();
  });

  await t.step('perf-07b-select-list-dark', async () => {
    // A native <select> list takes the theme's dark variant, like the page.
    const select = await t.findCss('select[aria-label="Calidad de texturas"]');
    const value = await t.exec(`return arguments[0].value;`, [select]);
    const before = new Set(screenWindows().map((w) => w.id));
    await pointerClick(select);
    const list = await t.until('the open list', () =>
      screenWindows().find((w) => !before.has(w.id) && w.width > 40 && w.height > 40),
    );
    const png = join(t.artifacts, 'perf-07b-select-list-dark.png');
    execFileSync('import', ['-window', 'root', png]);
    const light = brightness(png, list);
    execFileSync('xdotool', ['key', 'Escape']);
    await t.until('the list closed', () => !screenWindows().some((w) => w.id === list.id));
    assert.ok(light < 0.35, `the list is dark (mean brightness ${light.toFixed(2)})`);
    assert.equal(await t.exec(`return arguments[0].value;`, [select]), value, 'closing the list changed nothing');
  }, { screenshot: false });

  await t.step('perf-08-graphics-editor-applied', async () => {
    const before = readFileSync(settingsFile, 'utf8');
    await t.exec(`const s = document.querySelector('[aria-label="Distancia de dibujado"]');
      s.value = '0.35';
      s.dispatchEvent(new Event('input', { bubbles: true }));`);
    await t.until('one edit', async () => (await t.exec(`return document.querySelector('.gfxe .btn-apply').textContent;`)) === 'Aplicar (1)');
    await t.exec(`document.querySelector('.gfxe .btn-apply').click();`);
    await t.until('the editor result', async () => /1 ajuste\(s\) aplicados\. Ábrelo en FiveM para verlo\./.test(await text()));
    assert.equal(readFileSync(settingsFile, 'utf8'), withValues(before, { LodScale: '0.350000' }));
    const pct = await t.exec(`return document.querySelector('[aria-label="Distancia de dibujado"]').closest('.gfxe-slider').textContent;`);
    assert.equal(pct, '35%');
    await show('.gfxe .opt-msg');
    await settled();
  });

  await t.step('perf-09-graphics-restored', async () => {
    await t.click('Restaurar mi configuración original');
    await t.until('the restore result', async () => /Restaurada tu configuración original de gráficos\./.test(await text()));
    assert.equal(readFileSync(settingsFile, 'utf8'), original);
    assert.equal(readFileSync(backupFile, 'utf8'), original, 'the backup is kept');
    await show('.gfx > .opt-msg');
    await settled();
  });

  await t.step('perf-10-profiles', async () => {
    await open('Perfiles', 'Perfiles');
    await t.until('the estimate', async () => /Tu PC ahora: ~\d+ FPS estimados/.test(await text()));
    const page = await text();
    assert.match(page, /Exigencia gráfica 6%/);
    assert.match(page, /Exigencia gráfica 100%/);
    assert.match(page, /Exigencia gráfica 48%/);
    assert.equal(await t.exec(`return localStorage.getItem('tolv-profile');`), null);
    await t.until('the profiles usable', async () => (await disabled('.pf-card .opt-btn')).every((d) => !d));
    await settled();
  });

  await t.step('perf-11-profile-applied', async () => {
    const before = readFileSync(settingsFile, 'utf8');
    await t.exec(`document.querySelectorAll('.pf-card .opt-btn')[2].click();`);
    await t.until('the profile result', async () => /Perfil «Vanilla\+» aplicado\. FPS estimado: \d+ → \d+\./.test(await text()));
    assert.equal(await t.exec(`return localStorage.getItem('tolv-profile');`), 'vanillaplus');
    // The nodes of the profile that the demo file holds; LightsQuality is not among them.
    const expected = withValues(before, {
      TextureQuality: '2', ShadowQuality: '1', ReflectionQuality: '1', ReflectionMSAA: '0', SSAO: '1',
      AnisotropicFiltering: '16', MSAA: '0', Tessellation: '1', GrassQuality: '1', ParticleQuality: '1',
      WaterQuality: '1', ShaderQuality: '1', PostFX: '1', MotionBlurStrength: '0.000000', FXAA_Enabled: 'true',
      TXAA_Enabled: 'false', DoF: 'false', LodScale: '0.600000', CityDensity: '0.500000',
      UltraShadows_Enabled: 'false', Shadow_SoftShadows: '1',
    });
    assert.equal(readFileSync(settingsFile, 'utf8'), expected);
    assert.match(await text(), /Activo/);
    await show('.profiles .opt-msg');
    await settled();
  });

  await t.step('perf-12-optimise-fivem-running', async () => {
    appendFileSync(join(t.root, 'processes.csv'), '"FiveM.exe","24000","Console","1","312,480 K"\n');
    await open('Optimizar', 'Optimizar');
    await t.until('the running warning', async () => /FiveM está abierto\. Ciérralo para poder limpiar la caché o repararlo\./.test(await text()));
    assert.ok((await disabled('.opt-card .opt-btn, .opt-repair .opt-btn')).every((d) => d));
    assert.deepEqual(await disabled('.btn-gm'), [false]);
    await settled();
  });
});
