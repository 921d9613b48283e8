import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatalogEntry } from '../service/records';
import {
  CATALOG_UNREADABLE,
  NEWER_BACKUP,
  NOT_A_BACKUP,
  exportBackup,
  importBackup,
  validateBackup,
  type RestoreReport,
} from '../screens/backup';
import { reportLines } from '../screens/settings-logic';
import { isMuted, setMuted } from '../shell/sounds';
import { resetWork, runWork, WORK_BUSY } from '../shell/work';
import { deferred, installBridge, installFetch, json, networkError, type Handler, type Route } from './doubles';

const HUD: CatalogEntry = {
  id: 'tolvanique-hud',
  name: 'HUD Tolvanique',
  version: '1.4.0',
  url: 'http://svc/mods/tolvanique-hud.zip',
  sha256: 'ab12',
  dest: 'mods',
  safety: 'seguro',
};
const RESHADE: CatalogEntry = { id: 'reshade', name: 'ReShade', version: '1', safety: 'seguro', kind: 'guided' };
const CITY: CatalogEntry = { id: 'graficos-ciudad', name: 'Gráficos', version: '2', safety: 'riesgoso' };

const installed = (...ids: string[]) =>
  ids.map((id) => ({ id, name: id, version: '1', dest: 'mods', file_count: 1, files: [] }));

let tz: string | undefined;
beforeEach(() => {
  tz = process.env.TZ;
});
afterEach(() => {
  process.env.TZ = tz;
  resetWork();
  setMuted(false);
});

describe('export', () => {
  it('writes the document with its keys in order and a 2-space indent', async () => {
    vi.useFakeTimers({ now: Date.parse('2025-03-04T05:06:07.089Z') });
    localStorage.setItem('tolv-profile', 'competitivo');
    setMuted(true);
    const bridge = installBridge({
      'plugin:dialog|save': () => 'C:\\Users\\player\\Documents\\copia.json',
      read_graphics_settings: () => ({ MSAA: '2', DoF: 'false' }),
      installed_mods: () => [
        { id: 'tolvanique-hud', name: 'HUD', version: '1.4.0', dest: 'mods', file_count: 2, files: [] },
        { id: 'local-mi-mod', name: 'Mi mod', version: 'local', dest: 'plugins', file_count: 1, files: [] },
      ],
      'plugin:autostart|is_enabled': () => true,
      backup_write: () => null,
    });
    await expect(exportBackup('0.24.3')).resolves.toBe('C:\\Users\\player\\Documents\\copia.json');
    const [write] = bridge.callsOf('backup_write');
    expect(write.args.path).toBe('C:\\Users\\player\\Documents\\copia.json');
    expect(write.args.contents).toBe(`{
  "version": 1,
  "app": "tolvanique-launcher",
  "exportedAt": "2025-03-04T05:06:07.089Z",
  "launcherVersion": "0.24.3",
  "settings": {
    "mute": true,
    "activeProfile": "competitivo",
    "autostart": true
  },
  "graphics": {
    "MSAA": "2",
    "DoF": "false"
  },
  "mods": [
    {
      "id": "tolvanique-hud",
      "name": "HUD",
      "version": "1.4.0",
      "dest": "mods",
      "source": "catalog"
    },
    {
      "id": "local-mi-mod",
      "name": "Mi mod",
      "version": "local",
      "dest": "plugins",
      "source": "local"
    }
  ]
}`);
  });

  it('still exports when every read fails', async () => {
    const bridge = installBridge({
      'plugin:dialog|save': () => '/home/p/copia.json',
      read_graphics_settings: () => Promise.reject('Error: no existe'),
      installed_mods: () => Promise.reject('no FiveM'),
      'plugin:autostart|is_enabled': () => Promise.reject('dbus'),
      backup_write: () => null,
    });
    await exportBackup('0.24.3');
    const doc = JSON.parse(bridge.callsOf('backup_write')[0].args.contents as string);
    expect(doc.settings).toEqual({ mute: false, activeProfile: '', autostart: false });
    expect(doc.graphics).toEqual({});
    expect(doc.mods).toEqual([]);
  });

  it.each([
    // West of UTC late in the evening it is already the next day in UTC.
    ['America/Lima', '2025-03-01T22:30:00-05:00', 'tolvanique-config-2025-03-02.json'],
    // East of UTC early in the morning it is still the previous day.
    ['Europe/Madrid', '2025-03-02T00:30:00+01:00', 'tolvanique-config-2025-03-01.json'],
  ])('suggests the UTC date in %s', async (zone, at, name) => {
    process.env.TZ = zone;
    vi.useFakeTimers({ now: new Date(at) });
    const bridge = installBridge({ 'plugin:dialog|save': () => null });
    await expect(exportBackup('0.24.3')).resolves.toBeNull();
    expect(bridge.calls).toEqual([
      {
        cmd: 'plugin:dialog|save',
        args: { options: { filters: [{ name: 'Copia de Tolvanique', extensions: ['json'] }], defaultPath: name } },
      },
    ]);
  });

  it('ends with the write failure', async () => {
    installBridge({
      'plugin:dialog|save': () => 'C:\\x.json',
      read_graphics_settings: () => ({}),
      installed_mods: () => [],
      'plugin:autostart|is_enabled': () => false,
      backup_write: () => Promise.reject('No space left on device (os error 28)'),
    });
    await expect(exportBackup('0.24.3')).rejects.toBe('No space left on device (os error 28)');
  });
});

interface ImportSetup {
  doc?: unknown;
  text?: string;
  handlers?: Record<string, Handler>;
  catalog?: Route;
}

function importing({ doc, text, handlers = {}, catalog = json({ mods: [HUD, RESHADE, CITY] }) }: ImportSetup) {
  const bridge = installBridge({
    'plugin:dialog|open': () => 'C:\\copia.json',
    backup_read: () => text ?? JSON.stringify(doc),
    'plugin:autostart|enable': () => null,
    'plugin:autostart|disable': () => null,
    apply_graphics_custom: () => null,
    installed_mods: () => [],
    install_mod: (args) => `instalado ${(args.entry as { id: string }).id}`,
    ...handlers,
  });
  const web = installFetch({ '/api/launcher/catalog': catalog });
  return { bridge, web };
}

const DOC = { version: 1, app: 'tolvanique-launcher' };
const emptyReport: RestoreReport = { settings: false, graphics: false, modsInstalled: [], modsManual: [], errors: [] };

describe('import validation', () => {
  // Everything a valid document would change, so a refusal shows nothing moved.
  const changing = (o: object) => ({
    ...DOC,
    settings: { mute: false, activeProfile: 'competitivo', autostart: true },
    graphics: { MSAA: '0' },
    mods: [{ id: 'tolvanique-hud', name: 'HUD Tolvanique', source: 'catalog' }],
    ...o,
  });
  it.each([
    ['a list', [], NOT_A_BACKUP],
    ['another app', changing({ app: 'otro' }), NOT_A_BACKUP],
    ['a version given as text', changing({ version: '1' }), NOT_A_BACKUP],
    ['no version', changing({ version: undefined }), NOT_A_BACKUP],
    ['a newer format', changing({ version: 2 }), NEWER_BACKUP],
    // A newer format is told apart before its shape is looked at.
    ['a newer format of another shape', changing({ version: 2, mods: 'x' }), NEWER_BACKUP],
    ['settings that are not an object', changing({ settings: [true] }), NOT_A_BACKUP],
    ['graphics that are not texts', changing({ graphics: { MSAA: 2 } }), NOT_A_BACKUP],
    ['graphics as a list', changing({ graphics: ['MSAA'] }), NOT_A_BACKUP],
    ['mods that are not a list', changing({ mods: { id: 'a', name: 'A' } }), NOT_A_BACKUP],
    ['a mod that is not a record', changing({ mods: [{ id: 'a', name: 'A' }, 'b'] }), NOT_A_BACKUP],
    ['a mod without a name', changing({ mods: [{ id: 'a' }] }), NOT_A_BACKUP],
  ])('refuses %s before anything changes', async (_n, doc, error) => {
    localStorage.setItem('tolv-profile', 'vanillaplus');
    setMuted(true);
    const { bridge, web } = importing({ doc });
    await expect(importBackup()).rejects.toBe(error);
    expect(bridge.names()).toEqual(['plugin:dialog|open', 'backup_read']);
    expect(web.calls).toEqual([]);
    expect(isMuted()).toBe(true);
    expect(localStorage.getItem('tolv-profile')).toBe('vanillaplus');
  });

  it.each([0, 0.5, 1])('accepts version %d', (version) => {
    expect(() => validateBackup({ ...DOC, version })).not.toThrow();
  });

  it('fails with the parse error for text that is not JSON, and with the read error', async () => {
    importing({ text: '{"version": 1,' });
    await expect(importBackup()).rejects.toBeInstanceOf(SyntaxError);
    importing({ handlers: { backup_read: () => Promise.reject('stream did not contain valid UTF-8') } });
    await expect(importBackup()).rejects.toBe('stream did not contain valid UTF-8');
  });

  it.each([
    ['cancelled', null],
    ['an empty path', ''],
    ['a list of paths', ['C:\\a.json']],
  ])('treats %s as cancelled', async (_n, answer) => {
    const { bridge } = importing({ doc: DOC, handlers: { 'plugin:dialog|open': () => answer } });
    await expect(importBackup()).resolves.toBeNull();
    expect(bridge.names()).toEqual(['plugin:dialog|open']);
  });
});

describe('import', () => {
  it('applies preferences, then graphics, then the mods one at a time, in that order', async () => {
    const { bridge } = importing({
      // A byte-order mark, as editors save it, is skipped.
      text:
        '\uFEFF' +
        JSON.stringify({
          ...DOC,
          settings: { mute: true, activeProfile: 'cinematografico', autostart: true },
          graphics: { MSAA: '4' },
          mods: [
            { id: 'tolvanique-hud', name: 'HUD Tolvanique', source: 'catalog' },
            { id: 'graficos-ciudad', name: 'Gráficos', source: 'catalog' },
          ],
        }),
    });
    const report = await importBackup();
    expect(report).toEqual({
      settings: true,
      graphics: true,
      modsInstalled: ['HUD Tolvanique', 'Gráficos'],
      modsManual: [],
      errors: [],
    });
    expect(bridge.names()).toEqual([
      'plugin:dialog|open',
      'backup_read',
      'plugin:autostart|enable',
      'apply_graphics_custom',
      'installed_mods',
      'install_mod',
      'install_mod',
    ]);
    expect(isMuted()).toBe(true);
    expect(localStorage.getItem('tolv-mute')).toBe('1');
    expect(localStorage.getItem('tolv-profile')).toBe('cinematografico');
    expect(bridge.callsOf('apply_graphics_custom')[0].args).toEqual({ settings: { MSAA: '4' } });
    // The catalogue's own entry is installed, not the document's record.
    expect(bridge.callsOf('install_mod')[0].args).toEqual({
      entry: { id: 'tolvanique-hud', name: 'HUD Tolvanique', version: '1.4.0', url: HUD.url, sha256: 'ab12', dest: 'mods' },
    });
    expect(bridge.callsOf('install_mod')[1].args.entry).toMatchObject({ id: 'graficos-ciudad', url: '', sha256: '', dest: 'mods' });
  });

  it('restores a document without settings as sound on, no start with Windows, profile kept', async () => {
    localStorage.setItem('tolv-profile', 'vanillaplus');
    setMuted(true);
    const { bridge, web } = importing({ doc: { ...DOC, graphics: {}, mods: [] } });
    await expect(importBackup()).resolves.toEqual({ ...emptyReport, settings: true });
    expect(isMuted()).toBe(false);
    expect(localStorage.getItem('tolv-profile')).toBe('vanillaplus');
    expect(bridge.names()).toEqual(['plugin:dialog|open', 'backup_read', 'plugin:autostart|disable']);
    expect(web.calls).toEqual([]);
  });

  it('lists local, guided and unknown mods for the player, skipping installed ones', async () => {
    const { bridge, web } = importing({
      doc: {
        ...DOC,
        mods: [
          { id: 'tolvanique-hud', name: 'HUD Tolvanique', source: 'catalog' },
          { id: 'local-mi-mod', name: 'Mi mod', source: 'local' },
          { id: 'reshade', name: 'ReShade', source: 'catalog' },
          { id: 'retirado', name: 'Retirado', source: 'catalog' },
        ],
      },
      handlers: { installed_mods: () => installed('tolvanique-hud') },
    });
    const report = await importBackup();
    expect(report?.modsManual).toEqual(['Mi mod', 'ReShade', 'Retirado']);
    expect(report?.modsInstalled).toEqual([]);
    expect(report?.errors).toEqual([]);
    expect(bridge.callsOf('install_mod')).toEqual([]);
    expect(web.paths()).toEqual(['/api/launcher/catalog']);
  });

  it('says so when the catalogue cannot be read, and lists the mods for the player', async () => {
    const { bridge } = importing({
      doc: {
        ...DOC,
        mods: [
          { id: 'local-a', name: 'A', source: 'local' },
          { id: 'tolvanique-hud', name: 'HUD Tolvanique', source: 'catalog' },
          { id: 'graficos-ciudad', name: 'Gráficos', source: 'catalog' },
        ],
      },
      catalog: networkError,
    });
    const report = await importBackup();
    expect(report?.modsManual).toEqual(['A', 'HUD Tolvanique', 'Gráficos']);
    expect(report?.errors).toEqual([CATALOG_UNREADABLE]);
    expect(bridge.callsOf('install_mod')).toEqual([]);
  });

  it('keeps going after failures and reports each in the order it happened', async () => {
    const { bridge } = importing({
      doc: {
        ...DOC,
        settings: { autostart: 1 },
        graphics: { MSAA: '2' },
        mods: [
          { id: 'tolvanique-hud', name: 'HUD Tolvanique', source: 'catalog' },
          { id: 'graficos-ciudad', name: 'Gráficos', source: 'catalog' },
        ],
      },
      handlers: {
        // A refused start-with-Windows switch is not a failure of the step.
        'plugin:autostart|enable': () => Promise.reject('dbus'),
        apply_graphics_custom: () => Promise.reject('Error: FiveM está abierto. Ciérralo primero.'),
        install_mod: (args) =>
          (args.entry as { id: string }).id === 'tolvanique-hud'
            ? Promise.reject('Error: La suma SHA-256 no coincide')
            : 'ok',
      },
    });
    const report = await importBackup();
    expect(report).toEqual({
      settings: true,
      graphics: false,
      modsInstalled: ['Gráficos'],
      modsManual: [],
      errors: ['Gráficos: FiveM está abierto. Ciérralo primero.', 'Mod HUD Tolvanique: La suma SHA-256 no coincide'],
    });
    expect(bridge.callsOf('install_mod')).toHaveLength(2);
  });

  it('installs nothing while another mod command or graphics write runs, and says so', async () => {
    const mods = deferred();
    const gfx = deferred();
    const otherMods = runWork('mods', 'HUD', () => mods.promise);
    const otherGfx = runWork('graphics', 'Perfil', () => gfx.promise);
    const { bridge } = importing({
      doc: { ...DOC, graphics: { MSAA: '2' }, mods: [{ id: 'tolvanique-hud', name: 'HUD Tolvanique', source: 'catalog' }] },
    });
    const report = await importBackup();
    expect(report?.errors).toEqual([`Gráficos: ${WORK_BUSY}`, `Mod HUD Tolvanique: ${WORK_BUSY}`]);
    expect(bridge.callsOf('install_mod')).toEqual([]);
    expect(bridge.callsOf('apply_graphics_custom')).toEqual([]);
    mods.resolve(null);
    gfx.resolve(null);
    await Promise.all([otherMods, otherGfx]);
  });

  it('holds the mods lock across the whole list', async () => {
    const first = deferred<string>();
    const { bridge } = importing({
      doc: {
        ...DOC,
        mods: [
          { id: 'tolvanique-hud', name: 'HUD Tolvanique', source: 'catalog' },
          { id: 'graficos-ciudad', name: 'Gráficos', source: 'catalog' },
        ],
      },
      handlers: { install_mod: (args) => ((args.entry as { id: string }).id === 'tolvanique-hud' ? first.promise : 'ok') },
    });
    const running = importBackup();
    await vi.waitFor(() => expect(bridge.callsOf('install_mod')).toHaveLength(1));
    await expect(runWork('mods', 'otro', async () => 'x')).rejects.toBe(WORK_BUSY);
    first.resolve('ok');
    await expect(running).resolves.toMatchObject({ modsInstalled: ['HUD Tolvanique', 'Gráficos'] });
  });
});

describe('restore report', () => {
  it.each([
    ['an empty report', emptyReport, ['Copia restaurada:']],
    [
      'every line',
      {
        settings: true,
        graphics: true,
        modsInstalled: ['HUD', 'Gráficos'],
        modsManual: ['Mi mod', 'ReShade'],
        errors: ['Gráficos: x', 'Mod Y: z'],
      },
      [
        'Copia restaurada:',
        '✓ Ajustes aplicados',
        '✓ Perfil gráfico aplicado',
        '✓ Mods reinstalados: HUD, Gráficos',
        '• Vuelve a añadir a mano tus mods propios: Mi mod, ReShade',
        '⚠ Gráficos: x · Mod Y: z',
      ],
    ],
  ])('%s', (_n, report, lines) => {
    expect(reportLines(report).map((l) => l.text)).toEqual(lines);
  });
});
