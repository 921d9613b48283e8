// End-to-end flows of the player's road to a working game: on a machine
// without FiveM, the install wizard downloads the installer (the download
// survives leaving the screen) and runs it; then, with FiveM in place, a
// catalogue mod is installed and removed, the self-test runs both ways, and
// the repair screen measures the route to the game server and restores
// vanilla. Each step asserts what the page shows and what landed on the demo
// machine, and keeps a screenshot.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openLauncher, signIn } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const seeder = process.argv[4];

// The desktop's default program for Windows programs is a stand-in that
// records what the launcher's opener asked it to open.
const dataHome = process.env.XDG_DATA_HOME;
const configHome = process.env.XDG_CONFIG_HOME;
assert.ok(dataHome && configHome, 'run through run-e2e.sh, which gives the flow its own XDG folders');
const openLog = join(dataHome, 'opened.log');
const standin = join(dataHome, 'open-standin.sh');
writeFileSync(standin, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openLog}'\n`);
chmodSync(standin, 0o755);
mkdirSync(join(dataHome, 'applications'), { recursive: true });
writeFileSync(
  join(dataHome, 'applications', 'tolv-open-standin.desktop'),
  `[Desktop Entry]\nType=Application\nName=Open stand-in\nExec=${standin} %f\nMimeType=application/x-ms-dos-executable;\nNoDisplay=true\n`,
);
mkdirSync(configHome, { recursive: true });
writeFileSync(
  join(configHome, 'mimeapps.list'),
  '[Default Applications]\napplication/x-ms-dos-executable=tolv-open-standin.desktop\n',
);

const t = await openLauncher({ seedArgs: ['--without-fivem'] });

const local = join(t.root, 'c/Users/player/AppData/Local');
const installer = join(local, 'FiveM/FiveM.exe');
const hudFile = join(local, 'FiveM/FiveM.app/mods/tolvanique-hud.rpf');
const hudOriginal = 'RPF7 original HUD of the demo machine';
const hudMod = readFileSync(join(here, '../../tools/sample-service/data/mods/tolvanique-hud/tolvanique-hud.rpf'));

const text = () => t.pageText();
const waitText = (what, re) => t.until(what, async () => re.test(await text()));
const post = (path) => fetch(t.service + path, { method: 'POST', body: '' });

// Chooses a navigation entry and waits until the new screen has settled.
async function nav(label, ready) {
  await t.exec(
    `[...document.querySelectorAll('.nav-item')].find((e) => e.textContent.trim() === ${JSON.stringify(label)}).click();`,
  );
  await waitText(`the ${label} screen`, ready);
  await settled();
}

// Finite animations (the screen's entrance, view transitions) have ended.
// Two frames first: a view transition starts its animations only on the
// frame after the new screen is in the page.
async function settled() {
  await t.call('POST', t.S('/execute/async'), {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));',
    args: [],
  });
  await t.until('animations to end', () =>
    t.exec(`return document.getAnimations().every((a) =>
      a.effect?.getTiming().iterations === Infinity || a.playState === 'finished' || a.playState === 'idle');`),
  );
}

// Presses the one button of the catalogue card named `name`; answers its label before the press.
async function cardButton(name) {
  return t.exec(
    `const card = [...document.querySelectorAll('.mod-card')].find((c) => c.querySelector('.mod-name')?.textContent === ${JSON.stringify(name)});
     const b = card.querySelector('.mod-actions button'); const label = b.textContent; b.click(); return label;`,
  );
}

// Every step ends with the page painted and still, so its screenshot shows the state.
const step = (name, fn) =>
  t.step(name, async () => {
    await fn();
    await settled();
  });

const message = () => t.exec(`return document.querySelector('.opt-msg')?.textContent ?? '';`);
// Waits for the message line and brings it into view for the screenshot.
async function waitMessage(re) {
  await t.until(`the message ${re}`, async () => re.test(await message()));
  await t.exec(`document.querySelector('.opt-msg').scrollIntoView({ block: 'center' });`);
}
const press = (selector) => t.exec(`document.querySelector(${JSON.stringify(selector)}).click();`);

await t.run(async () => {
  await signIn(t);

  await step('road-01-install-without-fivem', async () => {
    await nav('Instalar FiveM', /FiveM no instalado/);
    const page = await text();
    assert.match(page, /Detectado vía Steam/);
    assert.match(page, /Se descarga de 127\.0\.0\.1 \(servidores oficiales de Cfx\.re\)/);
    await t.find('⬇ Descargar FiveM oficial');
  });

  await step('road-02-install-downloading', async () => {
    assert.equal((await post('/__sample/installer/hold')).status, 204);
    await t.click('⬇ Descargar FiveM oficial');
    await waitText('the held download at 40 %', /40% · 1\.0 MB de 2\.5 MB/);
  });

  await step('road-03-download-kept-across-screens', async () => {
    await nav('Mods', /HUD Tolvanique/);
    await nav('Instalar FiveM', /Descargando FiveM…/);
    const page = await text();
    assert.match(page, /40% · 1\.0 MB de 2\.5 MB/);
    assert.doesNotMatch(page, /Descargar FiveM oficial/);
    const downloads = (await t.serviceLog()).filter((e) => e.event === 'installer-download');
    assert.equal(downloads.length, 1);
  });

  await step('road-04-install-downloaded', async () => {
    assert.equal((await post('/__sample/installer/release')).status, 204);
    await waitText('the finished download', /✓ Descarga completa/);
    const bytes = readFileSync(installer);
    assert.equal(bytes.length, 2621440);
    assert.equal(bytes.subarray(0, 2).toString(), 'MZ');
  });

  await step('road-05-installer-running', async () => {
    await t.click('Ejecutar instalador');
    await waitText('the next steps', /FiveM se está instalando — esto es lo que verás:/);
    await t.until('the opener to run the installer', () => existsSync(openLog));
    assert.equal(readFileSync(openLog, 'utf8').trim(), installer);
  });

  await step('road-06-install-all-set', async () => {
    // What the installer does on Windows: FiveM and its data folder appear.
    execFileSync(seeder, ['--root', t.root, '--force']);
    await t.click('Volver a comprobar instalación');
    await waitText('FiveM found', /¡Todo listo! Ya puedes entrar a la ciudad\./);
    assert.match(await text(), /✓ FiveM instalado/);
  });

  await step('road-07-mods-catalogue', async () => {
    await nav('Mods', /HUD Tolvanique/);
    const names = await t.exec(`return [...document.querySelectorAll('.mod-card .mod-name')].map((e) => e.textContent);`);
    assert.deepEqual(names, ['HUD Tolvanique', 'Gráficos de ciudad', 'ReShade de la ciudad', 'Menú de trucos']);
    assert.match(await text(), /Verificar sistema de mods/);
  });

  await step('road-08-mods-confirm-risky', async () => {
    assert.equal(await cardButton('Gráficos de ciudad'), 'Instalar');
    await waitText('the confirmation', /¿Instalarlo igualmente\?/);
    await t.exec(`document.querySelector('.mod-btn.confirm').scrollIntoView({ block: 'center' });`);
    const log = await t.serviceLog();
    assert.ok(!log.some((e) => e.event === 'download' && e.mod === 'graficos-ciudad'), 'nothing was downloaded');
  });

  await step('road-09-mods-installed', async () => {
    assert.equal(readFileSync(hudFile, 'utf8'), hudOriginal);
    await cardButton('HUD Tolvanique');
    await waitMessage(/^HUD Tolvanique: Instalado — 1 archivo\(s\) aplicados con copia de seguridad\.$/);
    assert.deepEqual(readFileSync(hudFile), hudMod);
    await waitText('the installed row', /Mis mods instalados/i);
    assert.match(await text(), /1 archivo\(s\) · mods\\/);
  });

  await step('road-10-mods-removed', async () => {
    await press('.mi-row .mod-btn');
    await waitMessage(/^«HUD Tolvanique» desinstalado y tus archivos originales restaurados\.$/);
    assert.equal(readFileSync(hudFile, 'utf8'), hudOriginal);
    await t.until('the row to go', async () => !/Mis mods instalados/i.test(await text()));
  });

  await step('road-11-self-test-installed', async () => {
    await press('.mod-verify .mod-btn');
    await waitMessage(/^✅ Se pudo instalar\. El sistema de mods, los permisos y las rutas funcionan en tu PC\.$/);
    assert.ok(existsSync(join(local, 'FiveM/FiveM.app/mods/tolvanique-check.txt')));
    await t.find('Quitar prueba');
    assert.doesNotMatch(await text(), /Mis mods instalados/i);
  });

  await step('road-12-self-test-removed', async () => {
    await press('.mod-verify .mod-btn');
    await waitMessage(/^✅ Se eliminó correctamente\. El desinstalado y la restauración funcionan\.$/);
    assert.ok(!existsSync(join(local, 'FiveM/FiveM.app/mods/tolvanique-check.txt')));
  });

  await step('road-13-repair', async () => {
    await cardButton('HUD Tolvanique');
    await waitMessage(/^HUD Tolvanique: Instalado/);
    await nav('Reparar', /1 archivo\(s\) · correcto/);
    const page = await text();
    assert.match(page, /Memoria RAM/);
    assert.match(page, /Descargar drivers NVIDIA/);
    assert.match(page, /Sin overlays conflictivos abiertos\./);
  });

  await step('road-14-network-test', async () => {
    await t.click('Probar conexión');
    await t.until('the network figures', () => t.exec(`return document.querySelector('.net-stats') !== null;`));
    const figures = await t.exec(`return [...document.querySelectorAll('.net-stats > div')].map((d) => d.textContent);`);
    assert.equal(figures.length, 4);
    assert.match(figures[0], /^Mínimo\d+ ms$/);
    assert.match(figures[3], /^Pérdida0%$/);
    assert.match(await t.exec(`return document.querySelector('.net-big').textContent;`), /^\d+ ms$/);
    assert.equal(await t.exec(`return document.querySelector('.net-badge').textContent;`), 'Excelente');
    // The sample service's own game server took the test's seven connections.
    const connections = async () => (await t.serviceLog()).filter((e) => e.event === 'game-connection').length;
    await t.until('the game server to count the test', async () => (await connections()) >= 7);
    assert.equal(await connections(), 7);
  });

  await step('road-15-vanilla-restored', async () => {
    await t.click('Restaurar vanilla');
    await waitMessage(/^✓ Quitados 1 mod\(s\)\. FiveM ha vuelto a su estado original\.$/);
    assert.equal(readFileSync(hudFile, 'utf8'), hudOriginal);
    await waitText('the empty integrity list', /No tienes mods instalados\./);
  });
});
