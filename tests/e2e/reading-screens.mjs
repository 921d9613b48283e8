// End-to-end flows of the screens that read and show: the crash diagnosis
// of the demo machine's dump, its captures in the gallery (drawn from disk
// through the asset protocol) and sharing one, and the sample service's news,
// city profile, leaderboards and release digest. Each step asserts what the
// page shows and keeps a screenshot once the view has settled. The other
// faces of each screen come from changing the demo machine's files and the
// sample service's data (a copy of it) between steps.
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ELEMENT, openLauncher, signIn } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const data = mkdtempSync(join(tmpdir(), 'tolv-sample-data-'));
cpSync(join(here, '../../tools/sample-service/data'), data, { recursive: true });
process.on('exit', () => rmSync(data, { recursive: true, force: true }));
const original = (name) => join(here, '../../tools/sample-service/data', name);
const serve = (name, body) => writeFileSync(join(data, name), typeof body === 'string' ? body : JSON.stringify(body));
const restore = (name) => cpSync(original(name), join(data, name));

const t = await openLauncher({ serviceArgs: ['--data', data] });
const machine = (win) => join(t.root, 'c', ...win.split('\\'));
const fivemApp = machine('Users\\player\\AppData\\Local\\FiveM\\FiveM.app');

const count = (selector) => t.exec(`return document.querySelectorAll(${JSON.stringify(selector)}).length;`);

// The view has finished its entrance, nothing on it still loads or moves
// (transitions of buttons and cards included), and a frame with the current
// state has been drawn.
async function settled() {
  await t.until('the view to settle', () =>
    t.exec(`
      const view = document.querySelector('.view');
      if (!view || document.querySelector('.view .spinner-sm')) return false;
      return document.getAnimations().every((a) => a.playState !== 'running');`),
  );
  await t.call('POST', t.S('/execute/async'), {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    args: [],
  });
}

// Opens a screen from the navigation and waits until `ready` (a CSS selector)
// shows. A screen that is open already is opened afresh from home.
async function open(tab, ready) {
  if ((await count('.nav-item.on')) && (await t.exec("return document.querySelector('.nav-item.on').textContent;")) === tab) {
    await t.click('Inicio');
    await t.find('ABRIR FIVEM');
  }
  await t.click(tab);
  await t.until(`the ${tab} screen`, async () => (await count(ready)) > 0);
  await settled();
}

// A real click through the driver: the clipboard takes writes and reads
// only from the player's own gestures, which a script's click() is not.
async function press(el) {
  const target = await t.exec('return arguments[0].closest("button") || arguments[0];', [el]);
  await t.call('POST', t.S(`/element/${target[ELEMENT]}/click`), {});
}

// Presses a copy button and waits until the page has shown `mark`. The mark
// lasts under two seconds, so a watcher set up before the press records it
// even when the machine is too slow to look in time.
async function pressAndSee(el, mark) {
  await t.exec(`
    window.__sawMark = false;
    const seen = () => document.body.innerText.includes(${JSON.stringify(mark)});
    const watch = new MutationObserver(() => {
      if (seen()) { window.__sawMark = true; watch.disconnect(); }
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });`);
  await press(el);
  await t.until(`"${mark}" on the page`, () => t.exec('return window.__sawMark;'));
}

// Reads the clipboard back from inside the page, through a pasting button
// of the test's own pressed like the player would.
async function readClipboard() {
  await t.exec(`
    const b = document.createElement('button');
    b.id = 'e2e-paste';
    b.style = 'position:fixed;left:0;bottom:0;width:6px;height:6px;opacity:0;z-index:999';
    b.onclick = () => navigator.clipboard.readText().then(
      (x) => { window.__pasted = x; },
      (e) => { window.__pasted = '!' + e; });
    document.body.appendChild(b);`);
  await press(await t.findCss('#e2e-paste'));
  const text = await t.until('the clipboard text', () => t.exec('return window.__pasted ?? null;'));
  await t.exec("document.getElementById('e2e-paste').remove(); delete window.__pasted;");
  return text;
}

// A step whose screenshot shows the state it reached, drawn.
const step = (name, fn) =>
  t.step(name, async () => {
    await fn();
    await settled();
  });

// Makes the native side refuse one command, as a broken bridge would; the
// returned function undoes it.
async function failing(cmd) {
  await t.exec(`
    const h = window.webkit.messageHandlers.tolv;
    const post = h.postMessage.bind(h);
    window.__bridgeBack = () => { h.postMessage = post; };
    h.postMessage = (m) => JSON.parse(m).cmd === ${JSON.stringify(cmd)} ? Promise.reject(new Error('canal cerrado')) : post(m);`);
  return () => t.exec('window.__bridgeBack();');
}

// The gallery's own refresh; the update banner above the screen has an
// "Actualizar ahora" of its own.
async function refreshGallery() {
  const el = await t.call('POST', t.S('/element'), {
    using: 'xpath',
    value: '//main//button[contains(normalize-space(.), "Actualizar")]',
  });
  await t.exec('arguments[0].click();', [el[ELEMENT]]);
}

const texts = (selector) =>
  t.exec(`return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent.trim());`);

await t.run(async () => {
  await signIn(t);

  await step('20-crashes-diagnosis', async () => {
    await open('Crashes', '.crash-advice');
    const text = await t.pageText();
    // The demo dump crashed in the graphics driver with an access violation.
    assert.match(text, /nvwgf2umx\.dll/);
    assert.match(text, /ACCESS_VIOLATION \(puntero inválido — típico de un mod o asset roto\) · \d+ \S+ \d{4}, \d\d:\d\d/);
    // The demo log's hints are the advice.
    assert.match(text, /Lista de streaming desbordada/);
  });

  await step('21-crashes-report-copied', async () => {
    await pressAndSee(await t.find('Copiar reporte'), 'Copiado');
  });

  await step('22-crashes-report-in-clipboard', async () => {
    const copied = await readClipboard();
    const lines = copied.split('\n');
    assert.equal(lines[0], '=== Reporte de crash · Tolvanique Launcher ===');
    assert.equal(
      lines[1],
      'Módulo culpable: C:\\Windows\\System32\\DriverStore\\FileRepository\\nvlt.inf_amd64\\nvwgf2umx.dll +0x5A21C4',
    );
    assert.equal(lines[2], 'Excepción: ACCESS_VIOLATION (puntero inválido — típico de un mod o asset roto)');
    assert.match(lines[3], /^Último crash: CfxCrashDump_2026_12_15_20_31_02\.dmp \(\d+ \S+ \d{4}, \d\d:\d\d\)$/);
    assert.equal(lines[4], 'Pistas del log:');
    assert.ok(lines.includes(' - Lista de streaming desbordada: demasiados assets cargando a la vez.'));
    const tail = lines.indexOf('Últimas líneas del log:');
    assert.ok(tail > 4);
    // The log's last 120 lines follow, colour codes gone.
    assert.equal(lines.length - tail - 1, 120);
    assert.equal(lines.at(-1), '[   62013] Crash: FiveM_b3095_GTAProcess.exe crashed in nvwgf2umx.dll+5A21C4');
  });

  await step('23-crashes-log', async () => {
    await t.exec("document.querySelector('.crash-log summary').click();");
    await t.until('the log to unfold', () => t.exec("return document.querySelector('details.crash-log').open;"));
    await t.exec("document.querySelector('.crash-log pre').scrollIntoView({ block: 'end' });");
  });

  await step('24-crashes-nothing-found', async () => {
    renameSync(join(fivemApp, 'crashes'), join(fivemApp, 'crashes.away'));
    renameSync(join(fivemApp, 'logs'), join(fivemApp, 'logs.away'));
    await t.click('Volver a analizar');
    await t.find('Sin crashes recientes');
  });

  await step('25-crashes-no-fivem', async () => {
    renameSync(fivemApp, fivemApp + '.away');
    await t.click('Volver a analizar');
    await t.find('No encontramos tu FiveM');
    renameSync(fivemApp + '.away', fivemApp);
    renameSync(join(fivemApp, 'crashes.away'), join(fivemApp, 'crashes'));
    renameSync(join(fivemApp, 'logs.away'), join(fivemApp, 'logs'));
  });

  await step('26-crashes-failed', async () => {
    const back = await failing('diagnose_crash');
    await t.click('Volver a analizar');
    await t.find('No se pudieron revisar los registros');
    assert.match(await t.pageText(), /canal cerrado/);
    await back();
  });

  await step('30-gallery-thumbnails', async () => {
    await open('Galería', '.gal-card');
    assert.deepEqual(await texts('.gal-chip'), ['Todas', 'NVIDIA', 'Game Bar', 'Windows']);
    assert.equal(await count('.gal-card'), 4);
    assert.equal(await count('.gal-vid'), 1);
    // Every screenshot is drawn from disk through the asset protocol.
    const images = await t.until('the thumbnails to load', async () => {
      const list = await t.exec(`
        return [...document.querySelectorAll('.gal-thumb img')].map((i) =>
          ({ src: i.currentSrc || i.src, done: i.complete, width: i.naturalWidth }));`);
      return list.length === 3 && list.every((i) => i.done && i.width > 0) ? list : null;
    });
    for (const i of images) assert.match(i.src, /^tolv-asset:\/\/localhost\/C%3A%5CUsers%5Cplayer%5C/);
    // Loaded is not yet drawn: wait for the pictures to be decoded.
    await t.call('POST', t.S('/execute/async'), {
      script: `const done = arguments[0];
        Promise.all([...document.querySelectorAll('.gal-thumb img')].map((i) => i.decode())).then(done, done);`,
      args: [],
    });
  });

  await step('31-gallery-filter', async () => {
    await t.click('Windows');
    await t.until('the Windows captures only', async () => (await count('.gal-card')) === 1);
    assert.match(await t.pageText(), /atardecer-del-perro\.png/);
  });

  await step('32-gallery-shared', async () => {
    await t.click('Todas');
    await t.until('every capture again', async () => (await count('.gal-card')) === 4);
    const share = await t.findCss('.gal-card:first-child [aria-label="Compartir en Discord"]');
    await t.exec('arguments[0].click();', [share]);
    await t.find('compartida en el Discord.');
    assert.match(await t.pageText(), /«Grand Theft Auto V 2026\.12\.15 - 20\.41\.07\.02\.png» compartida en el Discord\./);
    const log = await t.serviceLog();
    const shared = log.filter((e) => e.event === 'share');
    assert.equal(shared.length, 1);
    assert.equal(shared[0].filename, 'Grand Theft Auto V 2026.12.15 - 20.41.07.02.png');
    assert.ok(shared[0].b64_length > 0);
  });

  // The gallery's own refresh button: the update banner (the sample service
  // publishes a newer release) offers "Actualizar ahora" above it.
  await step('33-gallery-empty', async () => {
    const folders = ['Users\\player\\Videos', 'Users\\player\\Pictures'].map(machine);
    for (const f of folders) renameSync(f, f + '.away');
    await refreshGallery();
    await t.find('Aún no hay capturas');
    for (const f of folders) renameSync(f + '.away', f);
  });

  await step('34-gallery-failed', async () => {
    const back = await failing('list_captures');
    await refreshGallery();
    await t.find('No pudimos buscar tus capturas');
    await back();
  });

  await step('40-news', async () => {
    await open('Novedades', '.news-card');
    assert.equal(await count('.news-card'), 5);
    assert.deepEqual(await texts('.news-tag'), ['Novedad', 'Parche', 'torneo', 'Evento', 'Aviso']);
    // A date-only text is its own calendar day in any time zone.
    assert.match(await t.pageText(), /8 dic\.? 2026/);
    assert.equal(await count('.news-more'), 2);
  });

  await step('41-news-empty', async () => {
    serve('news.json', { news: [] });
    await open('Novedades', '.news-empty');
    assert.match(await t.pageText(), /No hay novedades ahora mismo\. ¡Vuelve pronto!/);
  });

  await step('42-news-failed', async () => {
    serve('news.json', '<html>caído</html>');
    await open('Novedades', '.city-empty');
    assert.match(await t.pageText(), /No se pudieron cargar las novedades/);
  });

  await step('43-news-retried', async () => {
    restore('news.json');
    await t.click('Reintentar');
    await t.until('the news again', async () => (await count('.news-card')) === 5);
  });

  await step('50-city-profile', async () => {
    await open('Mi ciudad', '.city-head');
    const text = await t.pageText();
    assert.match(text, /Mecánico · Jefe de taller/);
    assert.match(text, /\$15,420/);
    assert.match(text, /\$284,900\.5/);
    assert.match(text, /312 h/);
    assert.match(text, /Sultanrs/);
    assert.deepEqual(await texts('.city-count'), ['3', '2']);
    assert.equal(await count('.city-count.alert'), 1);
    assert.equal(await count('.warn-row'), 2);
  });

  await step('51-city-sanctions', async () => {
    await t.exec("document.querySelector('.city-foot').scrollIntoView({ block: 'end' });");
    const text = await t.pageText();
    assert.match(text, /Conducción temeraria en zona segura/);
    // Both dates are milliseconds, one sent as a number and one as a text.
    const dates = await texts('.warn-date');
    for (const d of dates) assert.match(d, /^\d{1,2} \S+ 2025$/);
  });

  // The face changes on each load without passing through the loading face.
  await step('52-city-pending', async () => {
    serve('city-profile.json', { available: false });
    await press(await t.findCss('.city-refresh'));
    await t.find('En preparación');
  });

  await step('53-city-unlinked', async () => {
    serve('city-profile.json', { available: true, linked: false });
    await t.click('Comprobar de nuevo');
    await t.find('Aún no tienes personaje vinculado');
  });

  await step('54-city-error', async () => {
    serve('city-profile.json', 'no es JSON');
    await t.click('Reintentar');
    await t.find('No se pudo cargar tu perfil');
    assert.match(await t.pageText(), /Ir al Discord/);
  });

  await step('55-city-back', async () => {
    restore('city-profile.json');
    await t.click('Reintentar');
    await t.find('Mateo Ríos');
  });

  await step('60-ranking-hours', async () => {
    await open('Ranking', '.rank-row');
    assert.deepEqual(await texts('.rank-val'), ['1204 h', '312 h', '288 h', '251 h', '198 h']);
    assert.equal(await count('.rank-row.podium'), 3);
  });

  await step('61-ranking-money', async () => {
    await t.click('Dinero');
    await t.until('the money leaderboard', async () => /Valeria Soto/.test(await t.pageText()));
    assert.deepEqual(await texts('.rank-val'), ['$9,820,000', '$5,410,000.5', '$1,234,567', '$300,320.5']);
  });

  await step('62-ranking-level', async () => {
    await t.click('Vehículos');
    await t.until('the vehicles leaderboard', async () => (await texts('.rank-val'))[0] === '41');
    await t.click('Nivel');
    await t.until('the level leaderboard', async () => (await texts('.rank-val'))[0] === 'Nivel 77');
  });

  await step('63-ranking-not-available', async () => {
    serve('top.json', { money: [], level: [{ rank: 1, name: 'Lucía Ortega', value: 77 }] });
    await t.click('Horas');
    await t.find('El ranking aún no está disponible');
  });

  await step('64-ranking-empty', async () => {
    await t.click('Dinero');
    await t.find('Todavía no hay datos suficientes para este ranking.');
    restore('top.json');
  });

  await step('70-trust', async () => {
    await open('Confianza', '.trust-sha');
    const manifest = await (await fetch(`${t.service}/launcher/latest.json`)).json();
    assert.match(manifest.sha256, /^[0-9a-f]{64}$/);
    const code = await t.exec("return document.querySelector('.trust-sha code').textContent;");
    assert.equal(code, manifest.sha256);
    assert.match(await t.pageText(), /Versión instalada\s+v0\.24\.3/);
    assert.match(await t.pageText(), new RegExp(`Última publicada\\s+v${manifest.version.replaceAll('.', '\\.')}`));
    await t.exec("document.querySelector('.trust-verify').scrollIntoView({ block: 'end' });");
  });

  await step('71-trust-digest-copied', async () => {
    await pressAndSee(await t.find('Copiar'), 'Copiado');
  });

  await step('72-trust-digest-in-clipboard', async () => {
    const digest = await t.exec("return document.querySelector('.trust-sha code').textContent;");
    assert.equal(await readClipboard(), digest);
  });

  await step('73-trust-no-digest', async () => {
    rmSync(join(data, 'release'), { recursive: true });
    await open('Confianza', '.trust-row');
    await t.until('the manifest without digest', async () =>
      /Esta versión no trae una huella SHA-256 válida/.test(await t.pageText()),
    );
    assert.equal(await count('.trust-sha'), 0);
    await t.exec("document.querySelector('.trust-verify').scrollIntoView({ block: 'end' });");
  });

  await step('74-trust-failed', async () => {
    await t.exec("window.__fetch = window.fetch; window.fetch = () => Promise.reject(new TypeError('Failed to fetch'));");
    await open('Confianza', '.trust-fail');
    assert.match(await t.pageText(), /Última publicada\s+v—/);
    await t.exec('window.fetch = window.__fetch;');
    await t.exec("document.querySelector('.trust-verify').scrollIntoView({ block: 'end' });");
  });
});
