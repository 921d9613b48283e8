// End-to-end flows of the launcher as a player uses it: sign in through the
// browser stand-in, pass the gates, read the server status, start FiveM,
// come back home from the tray and sign out. Each step asserts what the page
// shows and what the service or the demo machine recorded, and keeps a
// screenshot.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { openLauncher } from './harness.mjs';

const t = await openLauncher();

await t.run(async () => {
  await t.step('01-sign-in-gate', async () => {
    await t.find('Iniciar sesión con Discord');
    assert.match(await t.pageText(), /Exclusivo para ciudadanos de Tolvanique RP/);
  });

  await t.step('02-signed-in-home', async () => {
    await t.click('Iniciar sesión con Discord');
    await t.find('ABRIR FIVEM');
    const text = await t.pageText();
    assert.match(text, /¡Bienvenido de vuelta, mateo\.rios!/);
    const log = await t.serviceLog();
    const auth = log.find((e) => e.event === 'authorize');
    assert.ok(auth, 'the browser reached the authorization page');
    assert.equal(auth.scope, 'identify guilds.members.read');
    assert.match(auth.redirect_uri, /^http:\/\/127\.0\.0\.1:5318[9]|^http:\/\/127\.0\.0\.1:5319[01]/);
    assert.ok(log.some((e) => e.event === 'auth'), 'the code was exchanged');
  });

  await t.step('03-home-shows-status', async () => {
    // The sample service reports 87 of 128 players.
    await t.until('the server status', async () => /87\/128/.test(await t.pageText()));
  });

  await t.step('04-open-fivem', async () => {
    await t.click('ABRIR FIVEM');
    await t.find('FIVEM ABIERTO');
    const tools = readFileSync(join(t.root, 'tools.log'), 'utf8');
    assert.match(tools, /explorer C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM\.exe/);
    assert.match(readFileSync(join(t.root, 'processes.csv'), 'utf8'), /"FiveM\.exe"/);
  });

  await t.step('05-tray-status-returns-home', async () => {
    await t.click('Ajustes');
    await t.until('the settings screen', async () => !/ABRIR FIVEM|FIVEM ABIERTO/.test(await t.pageText()));
    // The tray's "Estado del servidor" item is the application action "status".
    const r = spawnSync('gdbus', ['call', '--session', '--dest', 'com.tolvaniquerp.launcher',
      '--object-path', '/com/tolvaniquerp/launcher', '--method', 'org.gtk.Actions.Activate',
      'tray-status', '[]', '{}'], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    await t.until('home after the tray event', async () => /FIVEM ABIERTO|ABRIR FIVEM/.test(await t.pageText()));
  });

  await t.step('06-sign-out', async () => {
    // The sidebar's sign-out button carries an accessible label.
    const id = await t.findCss('[aria-label="Cerrar sesión"]');
    await t.exec('arguments[0].click();', [id]);
    await t.find('Iniciar sesión con Discord');
  });
});
