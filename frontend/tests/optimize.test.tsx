import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OptimizeTab } from '../screens/Optimize';
import {
  asReport,
  enabledControls,
  formatCacheSize,
  freedBytes,
  reportLines,
  tierKeys,
  tierSize,
  totalSize,
  type CacheEntry,
  type TierId,
} from '../screens/optimize-logic';
import { resetWork, runWork, workState } from '../shell/work';
import { deferred, FakeAudioContext, installBridge, tick, type Handler } from './doubles';

const MB = 1048576;

const entry = (key: string, tier: string, mb: number, exists = true): CacheEntry => ({
  key,
  label: key,
  bytes: mb * MB,
  exists,
  tier,
});

// The seven rows of a scan, in the order the native side gives them.
const SCAN: CacheEntry[] = [
  entry('server_cache_priv', 'rapido', 6),
  entry('server_cache', 'rapido', 3),
  entry('nui_storage', 'profundo', 1),
  entry('cache_browser', 'profundo', 2),
  entry('cache_subprocess', 'profundo', 0, false),
  entry('crashes', 'espacio', 4),
  entry('logs', 'espacio', 5),
];

describe('cache tiers', () => {
  it.each<[TierId, number, string[]]>([
    ['rapido', 9, ['server_cache_priv', 'server_cache']],
    ['profundo', 12, ['server_cache_priv', 'server_cache', 'nui_storage', 'cache_browser', 'cache_subprocess']],
    ['espacio', 21, SCAN.map((e) => e.key)],
  ])('%s covers its tier and those before it', (tier, mb, keys) => {
    expect(tierSize(SCAN, tier)).toBe(mb * MB);
    expect(tierKeys(SCAN, tier)).toEqual(keys);
  });

  it('the widest tier equals the total; an empty scan gives 0 and no keys', () => {
    expect(tierSize(SCAN, 'espacio')).toBe(totalSize(SCAN));
    expect(tierSize([], 'espacio')).toBe(0);
    expect(tierKeys([], 'profundo')).toEqual([]);
    expect(formatCacheSize(totalSize([]))).toBe('0 MB');
  });

  it('keeps scan order, not tier order, when the scan mixes them', () => {
    const mixed = [entry('logs', 'espacio', 1), entry('server_cache', 'rapido', 1), entry('other', 'raro', 7)];
    expect(tierKeys(mixed, 'espacio')).toEqual(['logs', 'server_cache']);
    expect(tierSize(mixed, 'espacio')).toBe(2 * MB);
  });
});

describe('formatCacheSize', () => {
  it.each([
    [0, '0 MB'],
    [-5, '0 MB'],
    [NaN, '0 MB'],
    [524287, '0 MB'],
    [524288, '1 MB'],
    [1073741823, '1024 MB'],
    [1073741824, '1.0 GB'],
    [1342177280, '1.3 GB'],
    [1610612736, '1.5 GB'],
    // 1.05 GB exactly: the half rounds up although 1.05 has no exact binary form.
    [1127428915.2, '1.1 GB'],
    [10 * 1073741824 - 1, '10.0 GB'],
    [1099511627776, '1024.0 GB'],
  ])('%s bytes -> %s', (bytes, text) => {
    expect(formatCacheSize(bytes)).toBe(text);
  });
});

describe('freed space', () => {
  it.each([
    ['everything went', 9 * MB, 0, 9 * MB, 9 * MB],
    ['one folder stayed (the answer counts it, the re-scan does not)', 9 * MB, 3 * MB, 9 * MB, 6 * MB],
    ['the folders grew meanwhile', 1 * MB, 2 * MB, 1 * MB, 0],
    ['no re-scan: the answer stands', 9 * MB, null, 7 * MB, 7 * MB],
    ['no scan just before: the answer stands', null, 0, 7 * MB, 7 * MB],
  ])('%s', (_, before, after, answered, freed) => {
    expect(freedBytes(before, after, answered)).toBe(freed);
  });
});

describe('which controls are usable', () => {
  const idle = { fivemRunning: false, action: '', switching: false, statusPending: false };
  it.each([
    ['idle', idle, { repair: true, clean: true, activate: true, deactivate: true }],
    ['FiveM running', { ...idle, fivemRunning: true }, { repair: false, clean: false, activate: true, deactivate: true }],
    ['a cleaning runs', { ...idle, action: 'clean-rapido' }, { repair: false, clean: false, activate: true, deactivate: true }],
    ['the repair runs', { ...idle, action: 'repair' }, { repair: false, clean: false, activate: true, deactivate: true }],
    ['a switch runs', { ...idle, switching: true }, { repair: true, clean: true, activate: false, deactivate: false }],
    ['status pending', { ...idle, statusPending: true }, { repair: true, clean: true, activate: false, deactivate: true }],
  ])('%s', (_, state, expected) => {
    expect(enabledControls(state)).toEqual(expected);
  });
});

describe('game-mode report', () => {
  it('reads the internal-fault answer as not active, with its note and no closed line', () => {
    const r = asReport({ active: false, power_plan: false, game_mode: false, fullscreen_opt: false, closed: [], notes: ['Error interno'] });
    expect(r.active).toBe(false);
    expect(reportLines(r)).toEqual({ warning: 'Error interno', closed: null });
  });

  it('joins the notes with one blank and counts the closed apps', () => {
    const r = asReport({ active: true, closed: ['chrome.exe', 'Spotify.exe'], notes: ['Uno.', 'Dos.'] });
    expect(reportLines(r)).toEqual({ warning: 'Uno. Dos.', closed: 'Cerradas: 2 app(s).' });
  });

  it.each([null, 'sí', { active: 'true', closed: 'chrome.exe', notes: [1, 'ok'] }])(
    'reads a malformed answer %j as not active',
    (v) => {
      const r = asReport(v);
      expect(r.active).toBe(false);
      expect(r.closed).toEqual([]);
    },
  );
});

// ---- the screen against a bridge double

const APPS = [
  { name: 'chrome.exe', label: 'Google Chrome' },
  { name: 'Spotify.exe', label: 'Spotify' },
];
const ON_REPORT = { active: true, power_plan: true, game_mode: true, fullscreen_opt: true, closed: ['chrome.exe'], notes: [] };

function open(handlers: Record<string, Handler> = {}) {
  const bridge = installBridge({
    scan_cache: () => SCAN,
    is_fivem_running: () => false,
    game_mode_status: () => false,
    list_bg_apps: () => APPS,
    ...handlers,
  });
  const view = render(<OptimizeTab />);
  return { bridge, ...view };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const message = () => document.querySelector('.panel > .opt-msg')?.textContent ?? null;
const cardError = () => document.querySelector('.gm-card .opt-msg.err')?.textContent ?? null;
const successTones = () => FakeAudioContext.instances.flatMap((c) => c.tones).filter((t) => t.freq[0]?.[0] === 520).length;

beforeEach(() => {
  vi.useFakeTimers();
  FakeAudioContext.instances = [];
  vi.stubGlobal('AudioContext', FakeAudioContext);
});
afterEach(() => resetWork());

describe('optimise screen', () => {
  it('shows the tier sizes and the total, and reads the running check after the scan', async () => {
    const { bridge } = open();
    await tick();
    expect(bridge.names().filter((n) => n === 'scan_cache' || n === 'is_fivem_running')).toEqual([
      'scan_cache',
      'is_fivem_running',
    ]);
    expect(document.querySelector('.opt-total')?.textContent).toBe('21 MB en total');
    expect([...document.querySelectorAll('.opt-size')].map((e) => e.textContent)).toEqual(['9 MB', '12 MB', '21 MB']);
  });

  it('cleans a tier, re-scans and reports what the re-scan shows gone', async () => {
    let scans = 0;
    const clean = deferred<number>();
    const { bridge } = open({
      // After the cleaning one rapido folder (3 MB) is still there.
      scan_cache: () => (scans++ < 2 ? SCAN : [entry('server_cache_priv', 'rapido', 0, false), ...SCAN.slice(1)]),
      clean_cache: () => clean.promise,
    });
    await tick();
    fireEvent.click(screen.getAllByRole('button', { name: 'Limpiar' })[0]);
    await tick();
    expect(bridge.callsOf('clean_cache')).toEqual([{ cmd: 'clean_cache', args: { keys: ['server_cache_priv', 'server_cache'] } }]);
    expect(button('Limpiando…').disabled).toBe(true);
    expect(button('🔧 Reparar').disabled).toBe(true);
    clean.resolve(9 * MB);
    await tick();
    expect(message()).toBe('✓ Liberado 6 MB. Tu personaje y progreso están intactos.');
    expect(document.querySelector('.opt-total')?.textContent).toBe('15 MB en total');
    expect(bridge.names().filter((n) => n === 'scan_cache' || n === 'is_fivem_running')).toEqual([
      'scan_cache',
      'is_fivem_running',
      'scan_cache',
      'scan_cache',
      'is_fivem_running',
    ]);
    expect(screen.getAllByRole('button', { name: 'Limpiar' }).every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
  });

  // What the rapido card reports as freed (sizes in MB). A scan that could
  // not run answers an empty list; a scan that ran always has its seven rows.
  const rapido = (priv: number, server: number) => [
    entry('server_cache_priv', 'rapido', priv),
    entry('server_cache', 'rapido', server),
    ...SCAN.slice(2),
  ];
  it.each<[string, CacheEntry[], CacheEntry[], CacheEntry[] | 'fails', number, string[], string]>([
    ['the cache grew after the screen opened', rapido(6, 3), rapido(200, 100), rapido(0, 0), 300, ['server_cache_priv', 'server_cache'],
      'Liberado 300 MB'],
    ['a folder stayed after a cache that grew', rapido(6, 3), rapido(200, 100), rapido(0, 40), 300, ['server_cache_priv', 'server_cache'],
      'Liberado 260 MB'],
    ['the re-scan could not run (empty answer)', rapido(200, 100), rapido(200, 100), [], 120, ['server_cache_priv', 'server_cache'],
      'Liberado 120 MB'],
    ['the re-scan failed on the bridge', rapido(200, 100), rapido(200, 100), 'fails', 120, ['server_cache_priv', 'server_cache'],
      'Liberado 120 MB'],
    ['the scan before cleaning could not run', rapido(6, 3), [], rapido(0, 0), 7, ['server_cache_priv', 'server_cache'],
      'Liberado 7 MB'],
  ])('"Liberado" when %s', async (_n, opening, justBefore, after, answered, keys, shown) => {
    const scans = [opening, justBefore, after];
    const { bridge } = open({
      scan_cache: () => {
        const next = scans.shift();
        if (next === 'fails') throw 'Error interno';
        return next;
      },
      clean_cache: () => answered * MB,
    });
    await tick();
    fireEvent.click(screen.getAllByRole('button', { name: 'Limpiar' })[0]);
    await tick();
    const order = bridge.names().filter((n) => n === 'scan_cache' || n === 'clean_cache');
    expect(order).toEqual(['scan_cache', 'scan_cache', 'clean_cache', 'scan_cache']);
    expect(bridge.callsOf('clean_cache')[0].args).toEqual({ keys });
    expect(message()).toBe(`✓ ${shown}. Tu personaje y progreso están intactos.`);
  });

  it('shows a refused cleaning without "Error: " and keeps the list', async () => {
    open({ clean_cache: () => Promise.reject('Error: Cierra FiveM antes de limpiar la caché.') });
    await tick();
    fireEvent.click(screen.getAllByRole('button', { name: 'Limpiar' })[2]);
    await tick();
    expect(message()).toBe('✖ Cierra FiveM antes de limpiar la caché.');
    expect(document.querySelector('.opt-total')?.textContent).toBe('21 MB en total');
  });

  it('repairs, shows the answer as it is and reads again', async () => {
    const { bridge } = open({ repair_fivem: () => 'Reiniciamos los índices de FiveM.' });
    await tick();
    fireEvent.click(button('🔧 Reparar'));
    await tick();
    expect(message()).toBe('✓ Reiniciamos los índices de FiveM.');
    expect(bridge.callsOf('scan_cache')).toHaveLength(2);
  });

  it('while FiveM runs: warning, cache work disabled, game mode usable', async () => {
    open({ is_fivem_running: () => true });
    await tick();
    expect(screen.getByText(/FiveM está abierto\. Ciérralo para poder limpiar/)).toBeTruthy();
    expect(button('🔧 Reparar').disabled).toBe(true);
    expect(screen.getAllByRole('button', { name: 'Limpiar' }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(button('Activar').disabled).toBe(false);
  });
});

describe('game-mode card', () => {
  it('preselects every app, sends the chosen ones and shows the report', async () => {
    const { bridge } = open({ enable_game_mode: () => ({ ...ON_REPORT, notes: ['El plan de energía necesita permisos de administrador en tu Windows.'] }) });
    await tick();
    expect((screen.getByRole('checkbox', { name: 'Google Chrome' }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Spotify' }));
    fireEvent.click(button('Activar'));
    await tick();
    expect(bridge.callsOf('enable_game_mode')).toEqual([{ cmd: 'enable_game_mode', args: { kill: ['chrome.exe'] } }]);
    expect(document.querySelector('.gm-card.on .gm-live')?.textContent).toBe('ACTIVO');
    expect(document.querySelector('.gm-card .opt-warn')?.textContent).toBe(
      'El plan de energía necesita permisos de administrador en tu Windows.',
    );
    expect(document.querySelector('.gm-closed')?.textContent).toBe('Cerradas: 1 app(s).');
    expect(successTones()).toBe(1);
  });

  it('an internal fault keeps the card off, shows the note and plays no success', async () => {
    open({
      enable_game_mode: () => ({ active: false, power_plan: false, game_mode: false, fullscreen_opt: false, closed: [], notes: ['Error interno'] }),
    });
    await tick();
    fireEvent.click(button('Activar'));
    await tick();
    expect(document.querySelector('.gm-card.on')).toBeNull();
    expect(button('Activar').disabled).toBe(false);
    expect(document.querySelector('.gm-card .opt-warn')?.textContent).toBe('Error interno');
    expect(document.querySelector('.gm-closed')).toBeNull();
    expect(successTones()).toBe(0);
  });

  it('starts on when game mode is already on, without reading the apps', async () => {
    const { bridge } = open({ game_mode_status: () => true });
    await tick();
    expect(document.querySelector('.gm-card.on')).not.toBeNull();
    expect(screen.getByText('Plan de energía al máximo')).toBeTruthy();
    expect(button('Desactivar').disabled).toBe(false);
    expect(bridge.callsOf('list_bg_apps')).toEqual([]);
    expect(document.querySelector('.gm-closed, .gm-card .opt-warn')).toBeNull();
  });

  it('switches off and reads the status and a fresh app list', async () => {
    let on = true;
    const { bridge } = open({
      game_mode_status: () => on,
      disable_game_mode: () => {
        on = false;
        return true;
      },
    });
    await tick();
    fireEvent.click(button('Desactivar'));
    await tick();
    expect(document.querySelector('.gm-card.on')).toBeNull();
    expect(bridge.callsOf('game_mode_status')).toHaveLength(2);
    expect(bridge.callsOf('list_bg_apps')).toHaveLength(1);
    expect(screen.getAllByRole('checkbox').every((c) => (c as HTMLInputElement).checked)).toBe(true);
    expect(cardError()).toBeNull();
  });

  it.each([
    ['answers false', () => false, '✖ No se pudo desactivar del todo: Error interno'],
    ['fails', () => Promise.reject('Error: sin respuesta'), '✖ No se pudo desactivar del todo: sin respuesta'],
  ])('a switch-off that %s is shown and the status read again', async (_, disable, text) => {
    const { bridge } = open({ game_mode_status: () => true, disable_game_mode: disable as Handler });
    await tick();
    fireEvent.click(button('Desactivar'));
    await tick();
    expect(cardError()).toBe(text);
    expect(bridge.callsOf('game_mode_status')).toHaveLength(2);
    expect(document.querySelector('.gm-card.on')).not.toBeNull();
  });

  it('with no app open says so, and sends an empty choice', async () => {
    const { bridge } = open({ list_bg_apps: () => [], enable_game_mode: () => ON_REPORT });
    await tick();
    expect(screen.getByText(/No hay apps de fondo conocidas abiertas/)).toBeTruthy();
    fireEvent.click(button('Activar'));
    await tick();
    expect(bridge.callsOf('enable_game_mode')[0].args).toEqual({ kill: [] });
  });

  it('shows a failed switch-on with its prefix', async () => {
    open({ enable_game_mode: () => Promise.reject('Error: pool caído') });
    await tick();
    fireEvent.click(button('Activar'));
    await tick();
    expect(cardError()).toBe('✖ No se pudo activar el Modo Juego: pool caído');
  });

  it('a screen opened while a switch runs shows it busy and then its outcome', async () => {
    const enable = deferred<unknown>();
    const first = open({ enable_game_mode: () => enable.promise });
    await tick();
    fireEvent.click(button('Activar'));
    await tick();
    first.unmount();

    // Back on the screen: the status read answers "off" before the switch ends.
    open({ enable_game_mode: () => enable.promise });
    await tick();
    expect(button('Activando…').disabled).toBe(true);
    enable.resolve(ON_REPORT);
    await tick();
    expect(workState('gamemode').busy).toBe(false);
    expect(document.querySelector('.gm-card.on')).not.toBeNull();
    expect(document.querySelector('.gm-closed')?.textContent).toBe('Cerradas: 1 app(s).');
  });

  it('a switch that ended while the player was away shows its report once, on the next visit', async () => {
    const enable = deferred<unknown>();
    const first = open({ enable_game_mode: () => enable.promise });
    await tick();
    fireEvent.click(button('Activar'));
    await tick();
    first.unmount();
    enable.resolve(ON_REPORT);
    await tick();

    const second = open({ game_mode_status: () => true });
    await tick();
    expect(document.querySelector('.gm-card.on')).not.toBeNull();
    expect(document.querySelector('.gm-closed')?.textContent).toBe('Cerradas: 1 app(s).');
    second.unmount();
    open({ game_mode_status: () => true });
    await tick();
    expect(document.querySelector('.gm-closed')).toBeNull();
  });

  it('a status read that started before a switch ended cannot undo it', async () => {
    const apps = deferred<unknown>();
    const held = deferred<unknown>();
    // A switch started elsewhere is running when the card opens.
    void runWork('gamemode', 'enable', () => held.promise);
    open({ list_bg_apps: () => apps.promise });
    await tick();
    held.resolve(ON_REPORT);
    await tick();
    apps.resolve(APPS);
    await tick();
    expect(document.querySelector('.gm-card.on')).not.toBeNull();
  });
});
