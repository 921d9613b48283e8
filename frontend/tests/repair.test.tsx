import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Repair } from '../screens/Repair';
import {
  driverLink,
  headline,
  lossText,
  msText,
  pingQuality,
  restoreMessage,
  type PingResult,
  type RequirementCheck,
} from '../screens/repair-logic';
import { runModWork, type InstalledMod, type ModIntegrity } from '../shell/mods';
import { DRIVER_PAGES, GAME_SERVER_HOST, GAME_SERVER_PORT } from '../shell/settings';
import { resetWork } from '../shell/work';
import { deferred, installBridge, tick, type Handler } from './doubles';

const CHECK: RequirementCheck = {
  gpu: 'NVIDIA GeForce RTX 3060',
  gpu_vendor: 'nvidia',
  vram_gb: 12,
  ram_gb: 16,
  cores: 12,
  gpu_ok: true,
  ram_ok: true,
  cores_ok: false,
  overlays: [],
};

const PING: PingResult = {
  host: GAME_SERVER_HOST,
  port: GAME_SERVER_PORT,
  resolved_ip: '127.0.0.1',
  dns_ms: 0.12,
  reachable: true,
  sent: 6,
  received: 5,
  loss_pct: 16.67,
  min_ms: 12.4,
  avg_ms: 48.5,
  max_ms: 90.5,
  jitter_ms: 3.49,
  quality: 'malo',
  error: null,
};

const mod = (id: string, name: string): InstalledMod => ({ id, name, version: '1', dest: 'mods', file_count: 1, files: [] });

describe('repair rules', () => {
  it.each([
    ['excelente', 'ok', 'Excelente'],
    ['bien', 'ok', 'Buena'],
    ['regular', 'warn', 'Regular'],
    ['malo', 'warn', 'Alta latencia'],
    ['sin conexión', 'err', 'Sin conexión'],
    ['inestable', 'warn', 'inestable'],
  ])('quality %s shows as %s "%s"', (q, style, label) => {
    expect(pingQuality(q)).toEqual({ style, label });
  });

  it.each([
    [48.5, '49 ms'],
    [48.49, '48 ms'],
    [0, '0 ms'],
    [null, '—'],
    [undefined, '—'],
  ])('%s ms reads %s', (v, out) => {
    expect(msText(v)).toBe(out);
  });

  it.each([
    [16.67, '17%'],
    [0, '0%'],
    [100, '100%'],
  ])('loss %s reads %s', (v, out) => {
    expect(lossText(v)).toBe(out);
  });

  it.each([
    [{ reachable: true, avg_ms: 48.5 }, '49 ms'],
    [{ reachable: true, avg_ms: null }, '—'],
    [{ reachable: false, avg_ms: 10 }, '—'],
  ])('headline %#', (r, out) => {
    expect(headline(r as PingResult)).toBe(out);
  });

  it.each([
    ['nvidia', 'Descargar drivers NVIDIA', DRIVER_PAGES.nvidia],
    ['amd', 'Descargar drivers AMD', DRIVER_PAGES.amd],
    ['intel', 'Descargar drivers Intel', DRIVER_PAGES.intel],
  ])('vendor %s links its driver page', (vendor, label, page) => {
    expect(driverLink(vendor)).toEqual({ label, page });
  });

  it.each(['otro', '', 'NVIDIA', 'toString', undefined])('vendor %s has no driver button', (vendor) => {
    expect(driverLink(vendor)).toBeNull();
  });

  it.each([
    [{ total: 0, removed: 0, firstFailure: null }, true, 'No tenías mods instalados: FiveM ya está vanilla.'],
    [{ total: 3, removed: 3, firstFailure: null }, true, 'Quitados 3 mod(s). FiveM ha vuelto a su estado original.'],
    [{ total: 3, removed: 0, firstFailure: { name: 'A', error: 'Cierra FiveM antes de quitar mods.' } }, false,
      'Se quitaron 0 de 3 mod(s). No se pudo quitar «A»: Cierra FiveM antes de quitar mods.'],
  ])('restore message %#', (report, ok, text) => {
    expect(restoreMessage(report)).toEqual({ ok, text });
  });
});

function machine(handlers: Record<string, Handler> = {}) {
  return installBridge({
    diagnose: () => CHECK,
    mods_integrity: () => [] as ModIntegrity[],
    is_fivem_running: () => false,
    installed_mods: () => [],
    ping_server: () => PING,
    repair_fivem: () => 'Reiniciamos los índices de FiveM.',
    'plugin:opener|open_url': () => null,
    ...handlers,
  });
}

const text = () => document.body.textContent ?? '';
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const message = () => document.querySelector('.opt-msg');

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => resetWork());

describe('repair screen', () => {
  it('loads the diagnosis, the integrity and the running check one after another', async () => {
    const diag = deferred<RequirementCheck>();
    const bridge = machine({ diagnose: () => diag.promise });
    render(<Repair />);
    await tick();
    expect(bridge.names()).toEqual(['diagnose']);
    expect(text()).toContain('Analizando tu equipo…');
    diag.resolve(CHECK);
    await tick();
    expect(bridge.names()).toEqual(['diagnose', 'mods_integrity', 'is_fivem_running']);
    const rows = [...document.querySelectorAll('.diag-row')].map((r) => [
      r.querySelector('.diag-mark')!.className,
      r.querySelector('.diag-label')!.textContent,
      r.querySelector('.diag-value')!.textContent,
      r.querySelector('.diag-req')!.textContent,
    ]);
    expect(rows).toEqual([
      ['diag-mark ok', 'Memoria RAM', '16 GB', '8 GB recom.'],
      ['diag-mark warn', 'Procesador', '12 hilos', '4+ recom.'],
      ['diag-mark ok', 'Gráfica', 'NVIDIA GeForce RTX 3060', '12 GB VRAM'],
    ]);
    expect(text()).toContain('Sin overlays conflictivos abiertos.');
    fireEvent.click(button('Descargar drivers NVIDIA'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url')[0].args).toEqual({ url: DRIVER_PAGES.nvidia });
    expect(text()).toContain('No tienes mods instalados.');
  });

  it('a failed diagnosis shows a failed state with a retry instead of an endless spinner', async () => {
    const bridge = machine({ diagnose: () => { throw 'Error interno'; } });
    render(<Repair />);
    await tick();
    expect(text()).toContain('No pudimos analizar tu equipo.');
    expect(text()).not.toContain('Analizando tu equipo…');
    bridge.handlers.diagnose = () => CHECK;
    fireEvent.click(button('Reintentar'));
    await tick();
    expect(document.querySelectorAll('.diag-row')).toHaveLength(3);
    expect(text()).not.toContain('No pudimos analizar');
  });

  it('warns of running overlays and offers no driver button for another vendor', async () => {
    machine({ diagnose: () => ({ ...CHECK, gpu_vendor: 'otro', overlays: ['MSI Afterburner', 'Overwolf'] }) });
    render(<Repair />);
    await tick();
    expect(document.querySelector('.diag-alert.warn')?.textContent).toBe(
      'Overlays que pueden crashear FiveM abiertos: MSI Afterburner, Overwolf. Ciérralos si sufres cierres inesperados.',
    );
    expect(screen.queryByRole('button', { name: /Descargar drivers/ })).toBeNull();
  });

  it('shows each mod’s integrity and the warning when files are missing', async () => {
    machine({
      mods_integrity: () => [
        { id: 'a', name: 'HUD', ok: true, missing: 0, total: 3 },
        { id: 'b', name: 'Mapa', ok: false, missing: 2, total: 10 },
      ],
    });
    render(<Repair />);
    await tick();
    expect([...document.querySelectorAll('.mi-meta')].map((e) => e.textContent)).toEqual([
      '3 archivo(s) · correcto',
      'Faltan 2 de 10 archivo(s)',
    ]);
    expect(text()).toContain('Algún mod perdió archivos (a menudo por un update de FiveM). Reinstálalo desde la pestaña Mods.');
  });

  it('measures the route to the game server and shows the four figures', async () => {
    const held = deferred<PingResult>();
    const bridge = machine({ ping_server: () => held.promise });
    render(<Repair />);
    await tick();
    expect(text()).toContain('Mide tu latencia (ping) al servidor de Tolvanique');
    fireEvent.click(button('Probar conexión'));
    await tick();
    expect(bridge.callsOf('ping_server')[0].args).toEqual({ host: GAME_SERVER_HOST, port: GAME_SERVER_PORT });
    expect(button('Midiendo…').disabled).toBe(true);
    expect(text()).toContain('Enviando sondas al servidor…');
    held.resolve(PING);
    await tick();
    expect(document.querySelector('.net-hero')?.className).toBe('net-hero warn');
    expect(document.querySelector('.net-big')?.textContent).toBe('49 ms');
    expect(document.querySelector('.net-badge')?.textContent).toBe('Alta latencia');
    expect([...document.querySelectorAll('.net-stats > div')].map((d) => d.textContent)).toEqual([
      'Mínimo12 ms',
      'Máximo91 ms',
      'Jitter3 ms',
      'Pérdida17%',
    ]);
  });

  it.each([
    ['without an error text', null, 'No se pudo contactar con el servidor.'],
    ['with its error', 'DNS sin resultados', 'DNS sin resultados'],
  ])('an unreachable server %s', async (_n, error, shown) => {
    machine({
      ping_server: () => ({ ...PING, reachable: false, avg_ms: null, quality: 'sin conexión', loss_pct: 100, error }),
    });
    render(<Repair />);
    await tick();
    fireEvent.click(button('Probar conexión'));
    await tick();
    expect(document.querySelector('.net-big')?.textContent).toBe('—');
    expect(document.querySelector('.net-badge')?.className).toBe('net-badge tone-err');
    expect(document.querySelector('.net-stats')).toBeNull();
    expect(document.querySelector('.diag-alert.err')?.textContent).toBe(shown);
  });

  it('a failed network command leaves the opening text', async () => {
    machine({ ping_server: () => { throw 'Error interno'; } });
    render(<Repair />);
    await tick();
    fireEvent.click(button('Probar conexión'));
    await tick();
    expect(text()).toContain('Mide tu latencia (ping) al servidor de Tolvanique');
    expect(message()).toBeNull();
  });

  it('disables both repairs while FiveM is open, until a new analysis finds it closed', async () => {
    const bridge = machine({ is_fivem_running: () => true });
    render(<Repair />);
    await tick();
    expect(text()).toContain('⚠ FiveM está abierto. Ciérralo para reparar o restaurar.');
    expect(button('🔧 Reparar').disabled).toBe(true);
    expect(button('Restaurar vanilla').disabled).toBe(true);
    bridge.handlers.is_fivem_running = () => false;
    fireEvent.click(button('Volver a analizar'));
    await tick();
    expect(text()).not.toContain('FiveM está abierto');
    expect(button('🔧 Reparar').disabled).toBe(false);
    expect(button('Restaurar vanilla').disabled).toBe(false);
  });

  it.each([
    ['success', () => 'Reiniciamos los índices de FiveM.', 'opt-msg ok', '✓ Reiniciamos los índices de FiveM.'],
    ['failure', () => { throw 'Error: Cierra FiveM por completo antes de repararlo.'; }, 'opt-msg err',
      '✖ Cierra FiveM por completo antes de repararlo.'],
  ])('the start repair shows its %s', async (_n, handler, cls, shown) => {
    const held = deferred<null>();
    machine({ repair_fivem: async () => { await held.promise; return handler(); } });
    render(<Repair />);
    await tick();
    fireEvent.click(button('🔧 Reparar'));
    await tick();
    expect(button('Reparando…').disabled).toBe(true);
    expect(button('Restaurar vanilla').disabled).toBe(true);
    held.resolve(null);
    await tick();
    expect(message()?.className).toBe(cls);
    expect(message()?.textContent).toBe(shown);
  });

  it('restores vanilla newest first; a failed removal is reported with the count, never as done', async () => {
    const bridge = machine({
      installed_mods: () => [mod('a', 'HUD'), mod('b', 'Mapa'), mod('tolvanique-check', 'Comprobación')],
      uninstall_mod: (args) => {
        if (args.id === 'b') throw 'Error: No se pudo restaurar mods\\mapa.rpf';
        return 'ok';
      },
    });
    render(<Repair />);
    await tick();
    fireEvent.click(button('Restaurar vanilla'));
    await tick();
    expect(bridge.callsOf('uninstall_mod').map((c) => c.args.id)).toEqual(['tolvanique-check', 'b', 'a']);
    expect(message()?.className).toBe('opt-msg err');
    expect(message()?.textContent).toBe(
      '✖ Se quitaron 2 de 3 mod(s). No se pudo quitar «Mapa»: No se pudo restaurar mods\\mapa.rpf',
    );
    expect(message()?.textContent).not.toContain('FiveM ha vuelto a su estado original');
    // The screen loads again afterwards.
    expect(bridge.callsOf('diagnose')).toHaveLength(2);
    expect(button('Restaurar vanilla').disabled).toBe(false);
  });

  // The screen loads again after every restore that read the installed list,
  // and both repairs stay unavailable ("Restaurando…") until that load ends.
  it.each<[string, InstalledMod[], Handler, string, boolean]>([
    ['three mods', [mod('a', 'A'), mod('b', 'B'), mod('c', 'C')], () => 'ok',
      '✓ Quitados 3 mod(s). FiveM ha vuelto a su estado original.', false],
    ['no mod', [], () => 'ok', '✓ No tenías mods instalados: FiveM ya está vanilla.', false],
    ['a removal that fails', [mod('a', 'A')], () => { throw 'Cierra FiveM antes de quitar mods.'; },
      '✖ Se quitaron 0 de 1 mod(s). No se pudo quitar «A»: Cierra FiveM antes de quitar mods.', false],
    ['two mods, the screen left and opened again meanwhile', [mod('a', 'A'), mod('b', 'B')], () => 'ok',
      '✓ Quitados 2 mod(s). FiveM ha vuelto a su estado original.', true],
  ])('restoring vanilla with %s stays busy until the screen has loaded again', async (_n, list, uninstall, shown, reopen) => {
    const removals = deferred<null>();
    const reloaded = deferred<boolean>();
    // Loads on opening the screen answer at once; the one after the restore
    // waits for the test in its last read.
    const openings = reopen ? 2 : 1;
    let loads = 0;
    const bridge = machine({
      installed_mods: () => list,
      uninstall_mod: async (args) => {
        await removals.promise;
        return uninstall(args);
      },
      mods_integrity: () => (loads < openings ? [{ id: 'a', name: 'A', ok: false, missing: 1, total: 2 }] : []),
      is_fivem_running: () => (loads++ < openings ? false : reloaded.promise),
    });
    const first = render(<Repair />);
    await tick();
    fireEvent.click(button('Restaurar vanilla'));
    await tick();
    if (reopen) {
      first.unmount();
      render(<Repair />);
      await tick();
    }
    removals.resolve(null);
    await tick();
    expect(message()?.textContent).toBe(shown);
    expect(bridge.callsOf('diagnose')).toHaveLength(reopen ? 3 : 2);
    expect(text()).not.toContain('Faltan 1 de 2 archivo(s)');
    expect(button('Restaurando…').disabled).toBe(true);
    expect(button('🔧 Reparar').disabled).toBe(true);
    reloaded.resolve(false);
    await tick();
    expect(button('Restaurar vanilla').disabled).toBe(false);
    expect(button('🔧 Reparar').disabled).toBe(false);
    expect(message()?.textContent).toBe(shown);
  });

  it.each([
    ['its own text', 'lectura fallida', '✖ lectura fallida'],
    ['a text behind "Error: "', 'Error: manifiesto ilegible', '✖ manifiesto ilegible'],
  ])('a failing installed list with %s shows its error, frees the buttons and loads nothing again', async (_n, error, shown) => {
    const bridge = machine({ installed_mods: () => { throw error; } });
    render(<Repair />);
    await tick();
    fireEvent.click(button('Restaurar vanilla'));
    await tick();
    expect(message()?.textContent).toBe(shown);
    expect(bridge.callsOf('uninstall_mod')).toHaveLength(0);
    expect(bridge.callsOf('diagnose')).toHaveLength(1);
    expect(bridge.callsOf('mods_integrity')).toHaveLength(1);
    expect(button('Restaurar vanilla').disabled).toBe(false);
    expect(button('🔧 Reparar').disabled).toBe(false);
  });

  it('holds the mods through the whole restore, across leaving the screen, and reports on return', async () => {
    const gates = [deferred<string>(), deferred<string>()];
    let n = 0;
    const bridge = machine({
      installed_mods: () => [mod('a', 'A'), mod('b', 'B')],
      uninstall_mod: () => gates[n++].promise,
    });
    const first = render(<Repair />);
    await tick();
    fireEvent.click(button('Restaurar vanilla'));
    await tick();
    first.unmount();
    render(<Repair />);
    await tick();
    expect(button('Restaurando…').disabled).toBe(true);
    gates[0].resolve('ok');
    await tick();
    // Between removals nothing else can take the mods.
    await expect(runModWork('mods:hud', async () => 'x')).rejects.toBeDefined();
    gates[1].resolve('ok');
    await tick();
    expect(bridge.callsOf('uninstall_mod')).toHaveLength(2);
    expect(message()?.textContent).toBe('✓ Quitados 2 mod(s). FiveM ha vuelto a su estado original.');
  });

  it('offers no restore while another screen’s mod command runs', async () => {
    machine();
    const held = deferred<string>();
    const other = runModWork('mods:hud', () => held.promise);
    render(<Repair />);
    await tick();
    expect(button('Restaurar vanilla').disabled).toBe(true);
    expect(button('🔧 Reparar').disabled).toBe(false);
    held.resolve('ok');
    await other;
    await tick();
    expect(button('Restaurar vanilla').disabled).toBe(false);
    expect(message()).toBeNull();
  });
});
