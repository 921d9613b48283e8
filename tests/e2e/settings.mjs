// End-to-end flows of the settings screen, the configuration backup and the
// self-update: the banner offers the sample service's release and refuses a
// tampered one; the configuration is exported and imported through the
// shell's own file dialogs (answered by a stand-in of the desktop's
// file-chooser portal on the test's private session bus), with a mod removed
// in between and reinstalled by the import; the dialogs carry their own
// titles, and the window the program's name; the mods screen's destination
// selector looks as the settings and graphics screens' do, and a folder and
// a .zip picked outside the emulated machine install whole and come off
// again; a good release is
// verified, its installer run from the banner only once the work that
// changes the player's files has ended (a mod install the page runs, then one
// the launcher still runs on its own), and the launcher comes back afresh,
// signed in.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { freePort, openLauncher, webDriverAt } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// --- the file-chooser portal stand-in, before the launcher starts
const portalDir = mkdtempSync(join(tmpdir(), 'tolv-portal-'));
const answerFile = join(portalDir, 'answer');
const portalLog = join(portalDir, 'requests.jsonl');
writeFileSync(answerFile, '');
writeFileSync(portalLog, '');
const portal = spawn(join(here, 'portal-standin.py'), [answerFile, portalLog], { stdio: ['ignore', 'pipe', 'inherit'] });
process.on('exit', () => portal.kill('SIGTERM'));
await new Promise((resolve, reject) => {
  let seen = '';
  portal.stdout.on('data', (d) => {
    seen += d.toString();
    if (/ready/.test(seen)) resolve();
  });
  portal.on('exit', (code) => reject(new Error(`the portal stand-in exited with ${code}`)));
});
const portalRequests = () =>
  readFileSync(portalLog, 'utf8')
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => JSON.parse(l));

// GTK's native file chooser asks the portal instead of drawing its own dialog.
const t = await openLauncher({ env: { GTK_USE_PORTAL: '1' } });

const appDir = join(t.root, 'c/Users/player/AppData/Local/FiveM/FiveM.app');
const documents = join(t.root, 'c/Users/player/Documents');
const installerLog = join(t.root, 'update-installer.log');
const autostartEntry = join(process.env.XDG_CONFIG_HOME ?? join(process.env.HOME, '.config'), 'autostart', 'Tolvanique-Launcher.desktop');
const utcDate = () => new Date().toISOString().slice(0, 10);

async function release(params) {
  const res = await fetch(`${t.service}/__sample/release?${params}`, { method: 'POST', body: '' });
  assert.equal(res.status, 204);
}

// One command through the page's own bridge, as the mods screen sends it.
async function command(cmd, args = {}) {
  const r = await t.call('POST', t.S('/execute/async'), {
    script: `const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.tolv.postMessage(arguments[0]).then(
        (a) => done({ ok: JSON.parse(a) }),
        (e) => done({ err: String((e && e.message) || e) }));`,
    args: [JSON.stringify({ cmd, args })],
  });
  if ('err' in r) throw new Error(`${cmd}: ${r.err}`);
  return r.ok;
}

// Waits until no finite animation runs (view entry, toggles, bars), then
// for two frames, so the screenshot shows what the page holds now.
async function settled() {
  await t.until('animations to end', () =>
    t.exec(`return document.getAnimations().every((a) => a.playState !== 'running' ||
      a.effect.getComputedTiming().iterations === Infinity);`),
  );
  await t.call('POST', t.S('/execute/async'), {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    args: [],
  });
}

// The window a dialog was asked for ("x11:<hex id>" to the portal) and its
// properties as the desktop reads them.
const windowOf = (request) => {
  const m = /^x11:([0-9a-f]+)$/i.exec(request.parent_window);
  assert.ok(m, `a window to put the dialog on: ${request.parent_window}`);
  return `0x${m[1]}`;
};
const xprop = (id, name) => execFileSync('xprop', ['-id', id, name]).toString().trim();
const pidOf = (id) => Number(/= (\d+)$/.exec(xprop(id, '_NET_WM_PID'))[1]);
// The launcher windows shown on the display, with the process of each.
function launcherWindows() {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^TOLVANIQUE Launcher$']).toString().split('\n');
  } catch {
    // none shown: xdotool says so with its exit status
  }
  return ids.filter((id) => id !== '').map((id) => ({ id, pid: pidOf(id) }));
}
// What each selector looks like, as the page draws it.
const lookOf = (selector) =>
  t.exec(`const s = getComputedStyle(document.querySelector(${JSON.stringify(selector)}));
    return ['backgroundColor', 'backgroundImage', 'borderTopColor', 'borderTopWidth', 'borderTopLeftRadius',
      'paddingLeft', 'paddingRight', 'fontSize', 'color', 'appearance', 'minWidth'].map((k) => s[k]).join(' | ');`);
let selectorLook = '';
let launcherPid = 0;
let inspector = '';
let ownerBefore = '';
// Who holds the launcher's single-instance name on the session bus, and the
// process behind a bus name.
const bus = (method, arg) => {
  try {
    return execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', `org.freedesktop.DBus.${method}`, arg], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch {
    return '';
  }
};
const busOwner = () => /'([^']+)'/.exec(bus('GetNameOwner', 'com.tolvaniquerp.launcher'))?.[1] ?? '';
const busPid = (name) => Number(/uint32 (\d+)/.exec(bus('GetConnectionUnixProcessID', name))?.[1]);

const checked = (label) => t.exec(`return document.querySelector('[aria-label="${label}"]').getAttribute('aria-checked');`);
async function flip(label, want) {
  await t.exec(`document.querySelector('[aria-label="${label}"]').click();`);
  await t.until(`${label} ${want}`, async () => (await checked(label)) === String(want));
}
const pressByLabel = (label) => t.exec(`document.querySelector('[aria-label="${label}"]').click();`);
const hasText = (re) => async () => re.test(await t.pageText());
const installedIds = async () => (await command('installed_mods')).map((m) => m.id);
const post = async (path) => assert.equal((await fetch(`${t.service}${path}`, { method: 'POST', body: '' })).status, 204);
// The catalogue card of mod `name`: its button's label, pressed unless `press` is false.
const cardButton = (name, press = true) =>
  t.exec(
    `const card = [...document.querySelectorAll('.mod-card')].find((c) => c.querySelector('.mod-name')?.textContent === ${JSON.stringify(name)});
     const b = card?.querySelector('.mod-actions button'); if (!b) return null;
     const label = b.textContent; if (${press}) b.click(); return label;`,
  );
const nav = (label) =>
  t.exec(`[...document.querySelectorAll('.nav-item')].find((e) => e.textContent.trim() === ${JSON.stringify(label)}).click();`);
const bannerSub = () => t.exec(`return document.querySelector('.upd-banner .upd-sub')?.textContent ?? null;`);
const settingsUpdateSub = () =>
  t.exec(`return [...document.querySelectorAll('.set-label')].find((l) => l.querySelector('b')?.textContent === 'Actualizaciones')
    ?.querySelector('span')?.textContent ?? null;`);
// The page's text for work that waits on other work.
const BUSY = 'Ya hay una operación en curso. Espera a que termine.';
const downloaded = async (mod) => (await t.serviceLog()).some((e) => e.event === 'download' && e.mod === mod);
const releaseDownloadCount = async () => (await t.serviceLog()).filter((e) => e.event === 'release-download').length;
let releaseDownloads = 0;

const catalog = (await (await fetch(`${t.service}/api/launcher/catalog`)).json()).mods;
const hud = catalog.find((m) => m.id === 'tolvanique-hud');
const catalogEntry = (id) => {
  const m = catalog.find((e) => e.id === id);
  return { id: m.id, name: m.name, version: m.version, url: m.url, sha256: m.sha256, dest: m.dest };
};
let exportedPath = '';
let hudFiles = [];
// What each of the mod's files held before it was installed (null: nothing).
const original = new Map();
const contents = (f) => (existsSync(f) ? readFileSync(f) : null);
const holdsTheMod = (f) => existsSync(f) && !contents(f).equals(original.get(f) ?? Buffer.alloc(0));

await t.run(async () => {
  await t.step('settings-01-banner-offers-update', async () => {
    // The first release the banner sees has an installer altered after signing.
    await release('tampered=1');
    await t.click('Iniciar sesión con Discord');
    await t.find('ABRIR FIVEM');
    await t.until('the update banner', hasText(/Nueva versión 0\.25\.0 disponible/));
    assert.match(await t.pageText(), /Actualiza para las últimas mejoras y arreglos\./);
    await settled();
  });

  await t.step('settings-02-tampered-release-refused', async () => {
    await t.click('Actualizar ahora');
    await t.until('the refusal', hasText(/The signature verification failed/));
    const log = await t.serviceLog();
    assert.ok(log.some((e) => e.event === 'release-download' && e.tampered === true), 'the tampered installer was fetched');
    assert.equal(existsSync(installerLog), false, 'a refused installer never runs');
    await t.find('Actualizar ahora');
    await settled();
  });

  await t.step('settings-03-screen', async () => {
    await t.click('Ajustes');
    await t.until('the settings screen', hasText(/Preferencias del launcher y herramientas de mantenimiento\./));
    await t.until('the FiveM size', hasText(/FiveM ocupa \d+ MB/));
    const text = await t.pageText();
    assert.match(text, /Versión actual: 0\.24\.3/);
    assert.equal(await checked('Minimizar a la bandeja'), 'true');
    assert.equal(await checked('Iniciar con Windows'), 'false');
    // The language selector: disabled, in the page's theme rather than the
    // engine's grey box.
    assert.equal(await t.exec(`return document.querySelector('select[aria-label="Idioma"]').disabled;`), true);
    selectorLook = await lookOf('select[aria-label="Idioma"]');
    assert.match(selectorLook, /^rgb\(26, 11, 14\) \| url\("data:image\/svg\+xml/);
    await settled();
  });

  await t.step('settings-03b-screen-bottom', async () => {
    await t.exec(`document.querySelector('.main').scrollTo(0, 1e6);`);
    await t.find('Términos');
    assert.match(await t.pageText(), /Tolvanique Launcher v0\.24\.3/);
    await settled();
  });

  await t.step('settings-03c-import-cancelled', async () => {
    // The player closes the file dialog without a file, twice: nothing is
    // restored, no message shows and the launcher keeps answering.
    writeFileSync(answerFile, '');
    const asked = portalRequests().length;
    for (let i = 1; i <= 2; i++) {
      await t.click('Importar');
      await t.until('the dialog asked for', async () => portalRequests().length === asked + i);
      // The launcher still answers once the dialog is gone.
      assert.deepEqual(await installedIds(), []);
    }
    const open = portalRequests().at(-1);
    assert.equal(open.method, 'OpenFile');
    assert.equal(open.answer, '');
    // Titled as Windows titles it, on the launcher's window, which carries
    // the program's name.
    assert.equal(open.title, 'Abrir');
    const win = windowOf(open);
    assert.equal(xprop(win, 'WM_CLASS'), 'WM_CLASS(STRING) = "tolvanique-launcher", "Tolvanique Launcher"');
    assert.equal(xprop(win, '_NET_WM_NAME'), '_NET_WM_NAME(UTF8_STRING) = "TOLVANIQUE Launcher"');
    // So does every window of the program, the hidden ones too: the
    // display's group leader was made before the program named itself.
    const classes = execFileSync('xwininfo', ['-root', '-tree']).toString().split('\n')
      .map((l) => /\("tolvanique-launcher" "([^"]*)"\)/.exec(l)?.[1]).filter((c) => c !== undefined);
    assert.ok(classes.length >= 2, `the window and its group leader: ${classes}`);
    assert.deepEqual([...new Set(classes)], ['Tolvanique Launcher']);
    launcherPid = pidOf(win);
    // Where the driver reaches the page; the restarted launcher listens there too.
    inspector = readFileSync(`/proc/${launcherPid}/environ`, 'utf8')
      .split('\0')
      .find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='))
      .slice('WEBKIT_INSPECTOR_SERVER='.length);
    ownerBefore = busOwner();
    assert.equal(busPid(ownerBefore), launcherPid);
    assert.doesNotMatch(await t.pageText(), /Vuelve a añadir a mano|No se pudo/);
    await settled();
  });

  await t.step('settings-04-exported', async () => {
    const expected = [join(appDir, 'mods/tolvanique-hud.rpf')];
    for (const f of expected) original.set(f, contents(f));
    await command('install_mod', {
      entry: { id: hud.id, name: hud.name, version: hud.version, url: hud.url, sha256: hud.sha256, dest: hud.dest },
    });
    hudFiles = (await command('installed_mods')).find((m) => m.id === hud.id).files.map((f) => join(appDir, f.rel.replaceAll('\\', '/')));
    assert.deepEqual(hudFiles, expected);
    assert.ok(hudFiles.every(holdsTheMod), 'the mod is on disk');
    await flip('Iniciar con Windows', true);
    assert.ok(existsSync(autostartEntry), 'start with the system is registered');
    await pressByLabel('Silenciar');
    await t.findCss('[aria-label="Activar sonidos"]');
    await t.exec(`localStorage.setItem('tolv-profile', 'competitivo');`);

    mkdirSync(documents, { recursive: true });
    const before = utcDate();
    exportedPath = join(documents, `tolvanique-config-${before}.json`);
    writeFileSync(answerFile, exportedPath);
    await t.click('Exportar');
    await t.until('the saved message', hasText(/✓ Copia guardada\. ¡Guárdala en tu nube por si acaso!/));
    const after = utcDate();

    const save = portalRequests().at(-1);
    assert.equal(save.method, 'SaveFile');
    assert.equal(save.title, 'Guardar como');
    assert.ok([`tolvanique-config-${before}.json`, `tolvanique-config-${after}.json`].includes(save.options.current_name));
    assert.equal(save.options.filters[0][0], 'Copia de Tolvanique');

    const text = readFileSync(exportedPath, 'utf8');
    const doc = JSON.parse(text);
    assert.equal(text, JSON.stringify(doc, null, 2));
    assert.deepEqual(Object.keys(doc), ['version', 'app', 'exportedAt', 'launcherVersion', 'settings', 'graphics', 'mods']);
    assert.equal(doc.app, 'tolvanique-launcher');
    assert.equal(doc.launcherVersion, '0.24.3');
    assert.deepEqual(doc.settings, { mute: true, activeProfile: 'competitivo', autostart: true });
    assert.ok(Object.keys(doc.graphics).length > 0, 'the graphics settings are saved');
    assert.deepEqual(doc.mods, [{ id: hud.id, name: hud.name, version: hud.version, dest: 'mods', source: 'catalog' }]);
    await settled();
  });

  await t.step('settings-05-imported', async () => {
    // Between the copy and its restore the player removes the mod and
    // changes the preferences.
    await command('uninstall_mod', { id: hud.id });
    assert.deepEqual(await installedIds(), []);
    assert.ok(hudFiles.every((f) => !holdsTheMod(f)), 'the mod is gone from disk, what it replaced is back');
    await pressByLabel('Activar sonidos');
    await t.findCss('[aria-label="Silenciar"]');
    await flip('Iniciar con Windows', false);
    await t.exec(`localStorage.setItem('tolv-profile', 'vanillaplus');`);

    writeFileSync(answerFile, exportedPath);
    await t.click('Importar');
    await t.until('the restore report', hasText(/Copia restaurada:/));
    const text = await t.pageText();
    for (const line of ['✓ Ajustes aplicados', '✓ Perfil gráfico aplicado', '✓ Mods reinstalados: HUD Tolvanique']) {
      assert.ok(text.includes(line), line);
    }
    assert.doesNotMatch(text, /⚠/);
    assert.equal(portalRequests().at(-1).method, 'OpenFile');

    assert.deepEqual(await installedIds(), [hud.id]);
    assert.ok(hudFiles.every(holdsTheMod), 'the import put the mod back on disk');
    await t.until('start with Windows restored', async () => (await checked('Iniciar con Windows')) === 'true');
    assert.ok(existsSync(autostartEntry));
    await t.findCss('[aria-label="Activar sonidos"]');
    assert.equal(await t.exec(`return localStorage.getItem('tolv-profile');`), 'competitivo');
    await settled();
  });

  await t.step('settings-06-import-with-manual-mods-and-a-failure', async () => {
    // A copy from another PC, saved by an editor with a byte-order mark,
    // restored while FiveM runs.
    const other = join(documents, 'copia-de-otro-pc.json');
    writeFileSync(other, '\uFEFF' + JSON.stringify({
      version: 1,
      app: 'tolvanique-launcher',
      settings: { mute: true, activeProfile: 'competitivo', autostart: true },
      graphics: { MSAA: '2' },
      mods: [
        { id: hud.id, name: hud.name, version: hud.version, dest: 'mods', source: 'catalog' },
        { id: 'local-skin-pack', name: 'Skin pack', version: 'local', dest: 'mods', source: 'local' },
        { id: 'reshade-ciudad', name: 'ReShade de la ciudad', version: '1.0', dest: 'plugins', source: 'catalog' },
      ],
    }, null, 2));
    const table = join(t.root, 'processes.csv');
    const processes = readFileSync(table, 'utf8');
    writeFileSync(table, processes + '"FiveM.exe","24242","Console","1","312,480 K"\n');
    try {
      writeFileSync(answerFile, other);
      await t.click('Importar');
      await t.until('the restore report', hasText(/Vuelve a añadir a mano/));
    } finally {
      writeFileSync(table, processes);
    }
    const text = await t.pageText();
    assert.match(text, /• Vuelve a añadir a mano tus mods propios: Skin pack, ReShade de la ciudad/);
    assert.match(text, /⚠ Gráficos: /);
    assert.doesNotMatch(text, /Mods reinstalados/);
    assert.deepEqual(await installedIds(), [hud.id]);
    await settled();
  });

  await t.step('settings-06b-mods-destination-by-hand', async () => {
    // A folder whose files say nothing of where they go: the player picks
    // the destination in a selector that looks like the settings screen's.
    const pack = join(documents, 'pack-sin-destino');
    mkdirSync(pack, { recursive: true });
    writeFileSync(join(pack, 'leeme.txt'), 'Un pack sin pistas de su destino.\n');
    writeFileSync(answerFile, pack);
    await t.click('Mods');
    await t.click('Elegir carpeta');
    await t.until('the analysis', hasText(/No pudimos deducir el destino con seguridad/));
    const pick = portalRequests().at(-1);
    assert.equal(pick.method, 'OpenFile');
    assert.equal(pick.title, 'Seleccionar carpeta');
    assert.equal(pick.options.directory, true);
    assert.match(await t.pageText(), /Se instalará en/);
    assert.equal(await lookOf('.mib-analysis .mib-select'), selectorLook);
    await t.exec(`document.querySelector('.mib-analysis').scrollIntoView({ block: 'center' });`);
    await settled();
  });

  await t.step('settings-06c-graphics-selectors', async () => {
    await t.click('Cancelar');
    await t.until('the analysis put away', async () => !/Se instalará en/.test(await t.pageText()));
    await t.click('Gráficos');
    await t.click('Editor manual (avanzado)');
    await t.findCss('select[aria-label="Calidad de texturas"]');
    assert.equal(await lookOf('select[aria-label="Calidad de texturas"]'), selectorLook);
    await t.exec(`document.querySelector('select[aria-label="Calidad de texturas"]').scrollIntoView({ block: 'center' });`);
    await settled();
  });

  // A folder and a .zip the player keeps outside the emulated drives: the
  // dialog gives them in host form, and the analysis, the install and the
  // uninstall reach every file, those in subfolders too.
  const picks = mkdtempSync(join(tmpdir(), 'tolv-picks-'));
  assert.ok(!picks.startsWith(t.root + '/'), 'the picks lie outside the emulated machine');
  const folderFiles = ['part_1.rpf', 'part_2.rpf', 'part_3.rpf', 'sub/x.rpf'];
  const zipFiles = ['coche.rpf', 'texturas/coche_hi.rpf'];
  const pickedFolder = join(picks, 'Pack Ciudad');
  const pickedZip = join(picks, 'Coches Locales.zip');
  const bytesOf = (f) => `bytes of ${f}\n`;
  const localRow = (name) =>
    `[...document.querySelectorAll('.mi-row')].find((r) => r.querySelector('.mi-name')?.textContent === ${JSON.stringify(name)})`;
  // Chooses the file or folder through the dialog, waits for the analysis
  // and checks what it found.
  async function analysePick(button, path, name, count) {
    writeFileSync(answerFile, path);
    await t.click(button);
    await t.until('the analysis', hasText(/Se instalará en/));
    assert.equal(portalRequests().at(-1).options.directory ?? false, button === 'Elegir carpeta');
    const rows = await t.exec(
      `return [...document.querySelectorAll('.mib-analysis .mib-row')].map((r) => [...r.children].map((c) => c.textContent).join(' '));`,
    );
    assert.deepEqual(rows, [`Mod ${name}`, 'Tipo detectado Pack RPF (gráficos, vehículos, texturas…)', `Archivos ${count}`,
      'Se instalará en carpeta mods (packs RPF)']);
  }
  async function installPick(name, files) {
    await t.click('Instalar aquí');
    await t.until('the install', hasText(new RegExp(`«${name}» instalado — ${files.length} archivo\\(s\\) en mods`)));
    assert.doesNotMatch(await t.pageText(), /✖/);
    for (const f of files) assert.equal(readFileSync(join(appDir, 'mods', f), 'utf8'), bytesOf(f), f);
    assert.ok(await t.exec(`return !!${localRow(name)};`), `${name} among the installed mods`);
  }

  await t.step('settings-06d-mods-folder-outside-the-machine', async () => {
    for (const f of folderFiles) {
      mkdirSync(dirname(join(pickedFolder, f)), { recursive: true });
      writeFileSync(join(pickedFolder, f), bytesOf(f));
    }
    await nav('Mods');
    await t.find('Elegir carpeta');
    // A folder whose Linux name holds a backslash is reached by no path: the
    // dialog gives no pick for it, rather than the path of another folder.
    const split = join(picks, 'Pack\\Ciudad');
    mkdirSync(split);
    writeFileSync(answerFile, split);
    assert.equal(await command('plugin:dialog|open', { options: { directory: true, multiple: false } }), null);
    assert.equal(portalRequests().at(-1).answer, split);
    await analysePick('Elegir carpeta', pickedFolder, 'Pack Ciudad', folderFiles.length);
    await t.exec(`document.querySelector('.mib-analysis').scrollIntoView({ block: 'center' });`);
    await settled();
  });

  await t.step('settings-06e-mods-folder-outside-the-machine-installed', async () => {
    await installPick('Pack Ciudad', folderFiles);
    await t.exec(`${localRow('Pack Ciudad')}.scrollIntoView({ block: 'center' });`);
    await settled();
  });

  await t.step('settings-06f-mods-zip-outside-the-machine-installed', async () => {
    execFileSync('python3', ['-c', `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name in sys.argv[2:]:
        z.writestr(name, 'bytes of ' + name + '\\n')`, pickedZip, ...zipFiles]);
    await t.exec(`document.querySelector('.main').scrollTo(0, 0);`);
    await analysePick('Elegir archivo', pickedZip, 'Coches Locales', zipFiles.length);
    await installPick('Coches Locales', zipFiles);
    await t.exec(`${localRow('Coches Locales')}.scrollIntoView({ block: 'center' });`);
    await settled();
  });

  await t.step('settings-06g-mods-outside-the-machine-removed', async () => {
    for (const [name, id] of [['Pack Ciudad', 'local-pack-ciudad'], ['Coches Locales', 'local-coches-locales']]) {
      assert.ok((await installedIds()).includes(id), id);
      await t.exec(`${localRow(name)}.querySelector('button').click();`);
      await t.until(`${name} removed`, async () => !(await installedIds()).includes(id) &&
        (await t.exec(`return !${localRow(name)};`)));
    }
    for (const f of [...folderFiles, ...zipFiles]) assert.ok(!existsSync(join(appDir, 'mods', f)), f);
    // The player's own files stay where they were.
    for (const f of folderFiles) assert.equal(readFileSync(join(pickedFolder, f), 'utf8'), bytesOf(f));
    assert.ok(existsSync(pickedZip));
    assert.deepEqual(await installedIds(), [hud.id]);
    rmSync(picks, { recursive: true, force: true });
    await t.exec(`document.querySelector('.main').scrollTo(0, 0);`);
    await settled();
  });

  await t.step('settings-07-up-to-date', async () => {
    await t.click('Ajustes');
    await t.until('the settings screen', hasText(/Preferencias del launcher y herramientas de mantenimiento\./));
    // The service now publishes this very version.
    await release('version=0.24.3&tampered=0');
    await t.exec(`document.querySelector('.main').scrollTo(0, 0);`);
    await t.click('Buscar ahora');
    await t.until('the up-to-date row', hasText(/Estás en la última versión ✓/));
    await t.find('Al día');
    await settled();
  });

  await t.step('settings-08-check-failed', async () => {
    // A manifest the updater cannot read is a failed check, not "up to date".
    await release('version=no-es-una-version');
    await t.click('Al día');
    await t.until('the failure', hasText(/✖ No se pudo comprobar si hay actualizaciones\./));
    assert.doesNotMatch(await t.pageText(), /Estás en la última versión/);
    await settled();
  });

  await t.step('settings-09-update-available', async () => {
    await release('version=0.25.0');
    await t.exec(`document.querySelector('.main').scrollTo(0, 0);`);
    await t.click('Buscar ahora');
    await t.until('the offer', hasText(/¡Hay una nueva! v0\.25\.0/));
    await t.find('Actualizar a v0.25.0');
    await settled();
  });

  await t.step('settings-10-update-waits-for-a-mod-install', async () => {
    // A new sign-in makes a new banner, which checks again and now finds the
    // good release. The player starts a mod install (its download held
    // part-way) and presses "Actualizar ahora" while it says "Instalando…":
    // the update waits for it, says so, and downloads nothing meanwhile.
    await post('/__sample/mods/hold');
    await release('hold=1');
    await t.click('Cerrar sesión');
    await t.find('Iniciar sesión con Discord');
    await t.click('Iniciar sesión con Discord');
    // The sign-in runs the browser stand-in and the banner waits 2.5 s
    // before it checks: on a busy machine that takes its time.
    await t.until('the new banner', hasText(/Nueva versión 0\.25\.0 disponible/), 60000);
    await nav('Mods');
    await t.until('the catalogue', async () => (await cardButton('Gráficos de ciudad', false)) === 'Instalar');
    // A mod of this kind asks for a second press.
    await cardButton('Gráficos de ciudad');
    await t.until('the confirmation', async () => (await cardButton('Gráficos de ciudad', false)) === 'Confirmar');
    await cardButton('Gráficos de ciudad');
    await t.until('the install under way', async () =>
      (await cardButton('Gráficos de ciudad', false)) === 'Instalando…' && (await downloaded('graficos-ciudad')));
    releaseDownloads = await releaseDownloadCount();
    await t.click('Actualizar ahora');
    await t.until('the update waiting', async () => (await bannerSub()) === BUSY);
    assert.equal(await cardButton('Gráficos de ciudad', false), 'Instalando…');
    assert.equal(await releaseDownloadCount(), releaseDownloads, 'nothing downloaded while the install runs');
    await t.exec(`document.querySelector('.mod-card .mod-btn[disabled]')?.scrollIntoView({ block: 'center' });`);
    await settled();
  });

  await t.step('settings-10b-update-downloads-after-the-mod', async () => {
    await post('/__sample/mods/release');
    await t.until('the mod installed', hasText(/Gráficos de ciudad: Instalado/));
    // Now the download goes ahead, held half-way so the progress shows.
    await t.until('the download under way', async () => /^Descargando e instalando… [1-9]\d*%$/.test(await bannerSub()));
    assert.equal(await releaseDownloadCount(), releaseDownloads + 1);
    // The settings screen shows the same install and offers no second one.
    await t.click('Ajustes');
    await t.until('the settings screen', hasText(/Preferencias del launcher y herramientas de mantenimiento\./));
    assert.equal(await t.exec(`return document.querySelector('.set-prog') !== null;`), true);
    assert.doesNotMatch(await t.pageText(), /Buscar ahora|Actualizar a v/);
    await settled();
  });

  await t.step('settings-10c-update-waits-for-the-launchers-own-work', async () => {
    // A mod command the page no longer follows (sent straight over the
    // bridge, as one left running by a screen the player closed) still
    // runs when the download ends: the installer waits for it.
    await post('/__sample/mods/hold');
    const request = JSON.stringify({ cmd: 'install_mod', args: { entry: catalogEntry('tolvanique-check') } });
    await t.exec(`window.webkit.messageHandlers.tolv.postMessage(${JSON.stringify(request)}).catch(() => {});`);
    await t.until('the command under way', () => downloaded('tolvanique-check'));
    await release('hold=0');
    await t.until('the update waiting', async () => (await bannerSub()) === BUSY);
    await t.until('the settings row waiting', async () => (await settingsUpdateSub()) === BUSY);
    assert.equal(await t.exec(`return document.querySelector('.set-prog') !== null;`), true);
    assert.equal(existsSync(installerLog), false, 'the installer waits');
    await settled();
  });

  await t.step(
    'settings-11-update-installed',
    async () => {
      await post('/__sample/mods/release');
      await t.until('the stand-in installer to run', async () => existsSync(installerLog));
      assert.match(readFileSync(installerLog, 'utf8'), /installed by .*tolvanique-launcher_linux-setup\.sh/);
      // Both installs ended, recorded, before the installer ran.
      const ids = JSON.parse(readFileSync(join(appDir, '.tolvanique/mods.json'), 'utf8')).mods.map((m) => m.id);
      assert.deepEqual(ids.sort(), [hud.id, 'graficos-ciudad', 'tolvanique-check'].sort());
      assert.ok(existsSync(join(appDir, 'mods/tolvanique-check.txt')));
      const log = await t.serviceLog();
      assert.ok(log.some((e) => e.event === 'release-download' && e.version === '0.25.0' && e.tampered === false));
    },
    // The launcher restarts: nothing of this process is left to show.
    { screenshot: false },
  );

  await t.step(
    'settings-12-back-after-update',
    async () => {
      // The installer returned and the page asked for the restart: the
      // launcher's process takes on a fresh start of its program (so what
      // started it, here the driver, there the desktop, still has it),
      // registers anew as the only instance, shows one window and comes
      // back to the home screen with the stored session.
      const owner = await t.until('the launcher registered anew', async () => {
        const now = busOwner();
        return now !== '' && now !== ownerBefore && now;
      }, 60000);
      assert.equal(busPid(owner), launcherPid, 'the same process, started afresh');
      const [back] = await t.until('the window back', async () => {
        const shown = launcherWindows();
        return shown.length > 0 && shown;
      }, 60000);
      assert.equal(back.pid, launcherPid);
      // The first driver lost its page with the old image; a second one
      // joins the launcher where it runs.
      const port = await freePort();
      const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=${inspector}`], { stdio: 'inherit' });
      process.on('exit', () => driver.kill('SIGTERM'));
      const wd = webDriverAt(`http://127.0.0.1:${port}`);
      await t.until('the second driver', async () => wd('GET', '/status').then((s) => s.ready !== false, () => false));
      const { sessionId } = await wd('POST', '/session', { capabilities: { alwaysMatch: {} } });
      const page = (script) => wd('POST', `/session/${sessionId}/execute/sync`, { script, args: [] });
      await t.until('the signed-in home', async () => /ABRIR FIVEM/.test(await page('return document.body.innerText;')), 60000);
      assert.equal(launcherWindows().length, 1, 'one launcher window');
      assert.equal(readFileSync(installerLog, 'utf8').match(/installed by/g).length, 1, 'the installer ran once');
      // The display as the player sees it once the home screen has come in.
      await page(`return (async () => {
        for (let round = 0; round < 10; round++) {
          const ending = document.getAnimations().filter((a) => a.playState === 'running' &&
            Number.isFinite(a.effect?.getComputedTiming().endTime));
          if (ending.length === 0) break;
          await Promise.allSettled(ending.map((a) => a.finished));
        }
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      })();`);
      execFileSync('import', ['-window', 'root', join(t.artifacts, 'settings-12-back-after-update.png')]);
      await wd('DELETE', `/session/${sessionId}`).catch(() => {});
    },
    { screenshot: false },
  );
});
