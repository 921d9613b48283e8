import { afterEach, describe, expect, it } from 'vitest';
import type { CatalogEntry } from '../service/records';
import {
  analyzeLocalMod,
  checkModsIntegrity,
  installCatalogMod,
  installLocalMod,
  installRequest,
  listInstalledMods,
  runModWork,
  uninstallMod,
} from '../shell/mods';
import { resetWork, workState, WORK_BUSY } from '../shell/work';
import { deferred, installBridge } from './doubles';

afterEach(() => resetWork());

const entry = (over: Partial<CatalogEntry> & Record<string, unknown> = {}): CatalogEntry =>
  ({ id: 'hud', name: 'HUD Neón', version: '1.2', safety: 'seguro', ...over }) as CatalogEntry;

describe('installRequest', () => {
  it.each([
    [
      'all six given',
      entry({ url: 'https://x/hud.zip', sha256: 'AB12', dest: 'plugins' }),
      { id: 'hud', name: 'HUD Neón', version: '1.2', url: 'https://x/hud.zip', sha256: 'AB12', dest: 'plugins' },
    ],
    ['url, sha256 and dest absent', entry(), { id: 'hud', name: 'HUD Neón', version: '1.2', url: '', sha256: '', dest: 'mods' }],
    [
      'url, sha256 and dest null',
      entry({ url: null, sha256: null, dest: null } as never),
      { id: 'hud', name: 'HUD Neón', version: '1.2', url: '', sha256: '', dest: 'mods' },
    ],
    [
      'empty texts kept as they are',
      entry({ url: '', sha256: '', dest: '' }),
      { id: 'hud', name: 'HUD Neón', version: '1.2', url: '', sha256: '', dest: '' },
    ],
  ])('%s', (_n, e, expected) => {
    const req = installRequest(e);
    expect(req).toEqual(expected);
    expect(Object.keys(req)).toEqual(['id', 'name', 'version', 'url', 'sha256', 'dest']);
  });

  it('leaves out the catalogue-only keys', () => {
    const req = installRequest(entry({ category: 'HUD', size_mb: 3, kind: 'x', official_url: 'https://o' }));
    expect(Object.keys(req)).toEqual(['id', 'name', 'version', 'url', 'sha256', 'dest']);
  });
});

describe('mod page functions', () => {
  it.each([
    ['installCatalogMod', () => installCatalogMod(entry({ url: 'https://x/h.zip' })), 'install_mod',
      { entry: { id: 'hud', name: 'HUD Neón', version: '1.2', url: 'https://x/h.zip', sha256: '', dest: 'mods' } }],
    ['uninstallMod', () => uninstallMod('hud'), 'uninstall_mod', { id: 'hud' }],
    ['installLocalMod', () => installLocalMod('C:\\m\\a.zip', 'citizen'), 'install_local_mod',
      { path: 'C:\\m\\a.zip', destOverride: 'citizen' }],
    ['installLocalMod without a destination', () => installLocalMod('C:\\m\\a.zip', null), 'install_local_mod',
      { path: 'C:\\m\\a.zip', destOverride: null }],
    ['analyzeLocalMod', () => analyzeLocalMod('C:\\m\\a.zip'), 'analyze_local_mod', { path: 'C:\\m\\a.zip' }],
  ])('%s sends its command once and passes the answer through', async (_n, call, cmd, args) => {
    const bridge = installBridge({ [cmd]: () => 'hecho' });
    await expect(call()).resolves.toBe('hecho');
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it('passes a command failure through as its text and records it', async () => {
    installBridge({ uninstall_mod: () => { throw 'Cierra FiveM antes de quitar mods.'; } });
    await expect(uninstallMod('hud')).rejects.toBe('Cierra FiveM antes de quitar mods.');
    expect(workState('mods').last).toEqual({
      ok: false,
      text: 'Cierra FiveM antes de quitar mods.',
      what: 'hud',
      cause: 'Cierra FiveM antes de quitar mods.',
    });
  });

  it('reads the installed list and the integrity without the mods lock', async () => {
    const held = deferred<string>();
    const bridge = installBridge({
      install_mod: () => held.promise,
      installed_mods: () => [{ id: 'hud', name: 'HUD', version: '1', dest: 'mods', file_count: 1, files: [] }],
      mods_integrity: () => [{ id: 'hud', name: 'HUD', ok: true, missing: 0, total: 1 }],
    });
    const running = installCatalogMod(entry());
    await expect(listInstalledMods()).resolves.toHaveLength(1);
    await expect(checkModsIntegrity()).resolves.toEqual([{ id: 'hud', name: 'HUD', ok: true, missing: 0, total: 1 }]);
    expect(bridge.names()).toEqual(['install_mod', 'installed_mods', 'mods_integrity']);
    held.resolve('Instalado — 1 archivo(s) aplicados con copia de seguridad.');
    await running;
  });
});

describe('one mod command at a time across the page', () => {
  const starts: Array<[string, () => Promise<unknown>]> = [
    ['an install', () => installCatalogMod(entry({ id: 'otro' }))],
    ['a removal', () => uninstallMod('otro')],
    ['an analysis', () => analyzeLocalMod('C:\\a.zip')],
    ['a local install', () => installLocalMod('C:\\a.zip', 'mods')],
    ['a batch', () => runModWork('import', async () => 'x')],
  ];

  it.each(starts)('refuses %s while an install runs, sending nothing', async (_n, start) => {
    const held = deferred<string>();
    const bridge = installBridge({ install_mod: () => held.promise });
    const first = installCatalogMod(entry(), { describe: (t) => `HUD Neón: ${t}` });
    await expect(start()).rejects.toBe(WORK_BUSY);
    expect(bridge.names()).toEqual(['install_mod']);
    expect(workState('mods')).toMatchObject({ busy: true, what: 'hud' });
    held.resolve('Instalado');
    await expect(first).resolves.toBe('Instalado');
    expect(workState('mods')).toEqual({ busy: false, what: null, last: { ok: true, text: 'HUD Neón: Instalado', what: 'hud' } });
  });

  it('holds the lock across every command of a batch', async () => {
    const gates = [deferred<string>(), deferred<string>()];
    let n = 0;
    const bridge = installBridge({ uninstall_mod: () => gates[n++].promise });
    const batch = runModWork(
      'vanilla',
      async (m) => {
        await m.uninstallMod('a');
        await m.uninstallMod('b');
        return 2;
      },
      (count) => `Quitados ${count}`,
    );
    await Promise.resolve();
    gates[0].resolve('ok a');
    await new Promise((r) => setTimeout(r, 0));
    // Between the two removals the lock is still held.
    expect(bridge.callsOf('uninstall_mod')).toHaveLength(2);
    await expect(uninstallMod('c')).rejects.toBe(WORK_BUSY);
    gates[1].resolve('ok b');
    await expect(batch).resolves.toBe(2);
    expect(bridge.callsOf('uninstall_mod').map((c) => c.args.id)).toEqual(['a', 'b']);
    expect(workState('mods').last).toEqual({ ok: true, text: 'Quitados 2', what: 'vanilla' });
  });
});
