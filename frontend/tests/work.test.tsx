import { act, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import {
  claimOutcome,
  isBusy,
  lastValue,
  resetWork,
  runWork,
  useWork,
  WORK_BUSY,
  workState,
  type WorkKind,
} from '../shell/work';
import { deferred } from './doubles';

afterEach(() => resetWork());

describe('page-wide work store', () => {
  it('refuses a second start of the same kind while the first runs, and frees it after', async () => {
    const first = deferred<string>();
    const p1 = runWork('mods', 'Instalando HUD', () => first.promise);
    let secondStarted = false;
    await expect(
      runWork('mods', 'Otro', async () => {
        secondStarted = true;
        return 'x';
      }),
    ).rejects.toBe(WORK_BUSY);
    expect(secondStarted).toBe(false);
    expect(workState('mods')).toEqual({ busy: true, what: 'Instalando HUD', last: null });

    first.resolve('HUD instalado');
    await expect(p1).resolves.toBe('HUD instalado');
    expect(workState('mods')).toEqual({
      busy: false,
      what: null,
      last: { ok: true, text: 'HUD instalado', what: 'Instalando HUD' },
    });
    await expect(runWork('mods', 'Otro', async () => 'ok')).resolves.toBe('ok');
  });

  it('keeps kinds apart', async () => {
    const held = deferred();
    const p = runWork('graphics', 'Aplicando', () => held.promise);
    const kinds: WorkKind[] = ['mods', 'installer', 'gamemode', 'update'];
    for (const k of kinds) expect(isBusy(k)).toBe(false);
    await expect(runWork('gamemode', 'Activar', async () => true)).resolves.toBe(true);
    held.resolve(null);
    await p;
  });

  it.each<[string, unknown, boolean, string]>([
    ['a rejection', new Error('disco lleno'), true, 'disco lleno'],
    ['a throw before the promise', 'fallo', false, 'fallo'],
    ['a native text: only its first "Error: " goes', 'Error: Error: 503', true, 'Error: 503'],
    ['a text the page composed: it stays whole', new Error('No se pudo descargar: Error: 503.'), true,
      'No se pudo descargar: Error: 503.'],
  ])('records %s as a failed outcome and frees the kind', async (_, raised, later, text) => {
    const job = later ? () => Promise.reject(raised) : () => { throw raised; };
    await expect(runWork('installer', 'Descarga', job)).rejects.toBe(raised);
    expect(workState('installer')).toEqual({
      busy: false,
      what: null,
      last: { ok: false, text, what: 'Descarga', cause: raised },
    });
  });

  it('lets a screen that mounts later see the running work and then its outcome', async () => {
    const held = deferred<string>();
    const p = runWork('mods', 'Restaurando', () => held.promise, (r) => `hecho: ${r}`);
    function Probe() {
      const s = useWork('mods');
      return <p>{s.busy ? `busy ${s.what}` : `idle ${s.last?.text ?? ''}`}</p>;
    }
    const view = render(<Probe />);
    expect(view.container.textContent).toBe('busy Restaurando');
    await act(async () => {
      held.resolve('3');
      await p;
    });
    expect(view.container.textContent).toBe('idle hecho: 3');
  });

  it('keeps the value of the last success for later readers, and drops it on a failure', async () => {
    await runWork('gamemode', 'enable', async () => ({ active: true }));
    expect(lastValue('gamemode')).toEqual({ active: true });
    await runWork('gamemode', 'disable', async () => Promise.reject('fallo')).catch(() => {});
    expect(lastValue('gamemode')).toBeUndefined();
  });
});

describe('claiming an outcome', () => {
  it('gives the outcome once, only to whoever it belongs to, and never while the work runs', async () => {
    const held = deferred<string>();
    const p = runWork('mods', 'repair:vanilla', () => held.promise);
    const mine = (o: { what: string }) => o.what === 'repair:vanilla';
    expect(claimOutcome('mods', mine)).toBeNull();
    held.resolve('Quitados 2 mod(s).');
    await p;
    expect(claimOutcome('mods', (o) => o.what === 'mods:hud')).toBeNull();
    expect(claimOutcome('mods', mine)).toEqual({ ok: true, text: 'Quitados 2 mod(s).', what: 'repair:vanilla' });
    expect(claimOutcome('mods', mine)).toBeNull();
    expect(workState('mods')).toEqual({ busy: false, what: null, last: null });
  });
});
