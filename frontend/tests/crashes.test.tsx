import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Crashes } from '../screens/Crashes';
import {
  crashReportText,
  crashSubline,
  crashTitle,
  exceptionName,
  hex,
  moduleAdvice,
  type CrashReport,
} from '../screens/crashes-logic';
import { DISCORD_INVITE_URL } from '../shell/settings';
import { deferred, installBridge, tick, type Handler } from './doubles';
import { useTimeZone } from './zone';

useTimeZone('Europe/Madrid');

// 15 Dec 2026, 20:31:02 in Madrid.
const DUMP_TIME = Date.UTC(2026, 11, 15, 19, 31, 2) / 1000;

const FULL: CrashReport = {
  app_found: true,
  crashes_dir: 'C:\\FiveM.app\\crashes',
  logs_dir: 'C:\\FiveM.app\\logs',
  latest_crash_name: 'CfxCrashDump_2026_12_15_20_31_02.dmp',
  latest_crash_time: DUMP_TIME,
  module: 'C:\\Users\\p\\AppData\\Local\\FiveM\\FiveM.app\\citizen\\GTA-Streaming-Five.dll',
  module_offset: 0x5a21c4,
  exc_code: 0xc0000005,
  log_name: 'CitizenFX_log.log',
  log_tail: 'línea 1\nlínea 2',
  log_hints: ['Pista uno.', 'Pista dos.'],
};

describe('crash report text', () => {
  it('writes every part, in order, without blank lines or a final line feed', () => {
    expect(crashReportText(FULL)).toBe(
      [
        '=== Reporte de crash · Tolvanique Launcher ===',
        'Módulo culpable: C:\\Users\\p\\AppData\\Local\\FiveM\\FiveM.app\\citizen\\GTA-Streaming-Five.dll +0x5A21C4',
        'Excepción: ACCESS_VIOLATION (puntero inválido — típico de un mod o asset roto)',
        'Último crash: CfxCrashDump_2026_12_15_20_31_02.dmp (15 dic 2026, 20:31)',
        'Causa probable: Sobrecarga o corrupción del «streaming»: demasiados mods/MLO/texturas, o un asset roto.',
        'Pistas del log:',
        ' - Pista uno.',
        ' - Pista dos.',
        'Últimas líneas del log:',
        'línea 1',
        'línea 2',
      ].join('\n'),
    );
  });

  it('writes the minimal report of a dump without module, exception, time or log', () => {
    const r: CrashReport = {
      app_found: true,
      latest_crash_name: 'a.dmp',
      latest_crash_time: null,
      module: null,
      module_offset: null,
      exc_code: null,
      log_tail: null,
      log_hints: [],
    };
    expect(crashReportText(r)).toBe(
      [
        '=== Reporte de crash · Tolvanique Launcher ===',
        'Módulo culpable: (no disponible)',
        'Último crash: a.dmp ()',
        'Últimas líneas del log:',
        '(sin log)',
      ].join('\n'),
    );
  });

  it.each([
    ['an unlisted code', { exc_code: 0xdeadbeef }, 'Excepción: 0xDEADBEEF'],
    ['a small unlisted code, no leading zeros', { exc_code: 0x1d }, 'Excepción: 0x1D'],
    ['offset 255', { module: 'x.dll', module_offset: 255 }, 'Módulo culpable: x.dll +0xFF'],
    ['offset 0', { module: 'x.dll', module_offset: 0 }, 'Módulo culpable: x.dll +0x0'],
    ['no offset', { module: 'x.dll', module_offset: null }, 'Módulo culpable: x.dll'],
  ])('%s', (_name, part, line) => {
    const lines = crashReportText({ app_found: true, ...part }).split('\n');
    expect(lines).toContain(line);
  });

  it('adds no line for an empty log tail, and no exception line without a code', () => {
    const text = crashReportText({ app_found: true, module: 'x.dll', log_tail: '' });
    expect(text.endsWith('Últimas líneas del log:')).toBe(true);
    expect(text).not.toMatch(/Excepción/);
  });
});

describe('hex and names', () => {
  it.each([
    [0, '0x0'],
    [255, '0xFF'],
    [0xc0000005, '0xC0000005'],
    [0x1_0000_0000, '0x100000000'],
  ])('hex(%d) = %s', (n, text) => {
    expect(hex(n)).toBe(text);
  });

  it('names the known exceptions and writes other codes in hexadecimal', () => {
    expect(exceptionName(0xe06d7363)).toBe('Excepción de C++');
    expect(exceptionName(0xc00000fd)).toBe('STACK_OVERFLOW');
    expect(exceptionName(0xc0000135)).toBe('0xC0000135');
    expect(exceptionName(null)).toBeNull();
    expect(exceptionName(undefined)).toBeNull();
  });
});

describe('module advice', () => {
  it.each([
    ['ADHESIVE.DLL', 'adhesive.dll'],
    ['corert.dll', 'coreRT.dll'],
    ['C:\\Program Files\\FiveM\\FiveM.app\\nui-core.dll', 'nui-core.dll'],
    ['C:/FiveM.app/citizen/Rage-Graphics-Five.dll', 'rage-graphics-five.dll'],
  ])('%s matches the row %s', (module, row) => {
    expect(moduleAdvice(module)?.module).toBe(row);
  });

  it.each([
    ['an unknown module', 'nvwgf2umx.dll'],
    ['a path whose folder, not file, is a known name', 'C:\\adhesive.dll\\other.dll'],
    ['an empty module', ''],
    ['no module', null],
  ])('%s gets no advice', (_name, module) => {
    expect(moduleAdvice(module)).toBeNull();
  });

  it('titles the card and its sub-line from what was found', () => {
    expect(crashTitle(FULL)).toBe(FULL.module);
    expect(crashSubline(FULL)).toBe(
      'ACCESS_VIOLATION (puntero inválido — típico de un mod o asset roto) · 15 dic 2026, 20:31',
    );
    expect(crashTitle({ latest_crash_name: 'a.dmp' })).toBe('Fallo detectado');
    expect(crashSubline({ latest_crash_name: 'a.dmp' })).toBe('Crash registrado');
    expect(crashSubline({ log_hints: ['x'], latest_crash_time: 0 })).toBe('Pistas en el registro');
  });
});

function mount(handlers: Record<string, Handler>) {
  vi.useFakeTimers();
  const bridge = installBridge({
    crashes_dir: () => 'C:\\FiveM.app\\crashes',
    'plugin:opener|open_path': () => null,
    'plugin:opener|open_url': () => null,
    ...handlers,
  });
  render(<Crashes />);
  return bridge;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });

describe('crashes screen', () => {
  let written: string[];
  beforeEach(() => {
    written = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void written.push(t) },
    });
  });

  it.each([
    ['FiveM not found', { app_found: false, log_hints: [] }, 'No encontramos tu FiveM'],
    ['nothing found', { app_found: true, log_hints: [] }, 'Sin crashes recientes'],
    ['a dump found', FULL, 'Qué puedes hacer'],
  ])('shows its face when %s', async (_n, report, text) => {
    mount({ diagnose_crash: () => report });
    expect(screen.getByText(/Revisando los registros de FiveM…/)).toBeTruthy();
    await tick();
    expect(screen.getByText(text)).toBeTruthy();
    expect(document.querySelector('.hw-loading')).toBeNull();
  });

  it('lists the module advice, then the hints, and keeps the log folded', async () => {
    mount({ diagnose_crash: () => FULL });
    await tick();
    const items = [...document.querySelectorAll('.crash-advice li')].map((li) => li.textContent);
    expect(items).toEqual([...moduleAdvice(FULL.module)!.consejos, 'Pista uno.', 'Pista dos.']);
    expect(document.querySelector('.crash-cause')?.textContent).toBe(moduleAdvice(FULL.module)!.causa);
    const log = document.querySelector('details.crash-log') as HTMLDetailsElement;
    expect(log.open).toBe(false);
    expect(log.querySelector('pre')?.textContent).toBe('línea 1\nlínea 2');
  });

  it('shows no log section without a tail', async () => {
    mount({ diagnose_crash: () => ({ ...FULL, log_tail: null }) });
    await tick();
    expect(document.querySelector('.crash-log')).toBeNull();
  });

  it('copies the report and reads "Copiado" for 1,800 ms', async () => {
    mount({ diagnose_crash: () => FULL });
    await tick();
    fireEvent.click(button('Copiar reporte'));
    await tick();
    expect(written).toEqual([crashReportText(FULL)]);
    expect(button('Copiado')).toBeTruthy();
    await tick(1799);
    expect(button('Copiado')).toBeTruthy();
    await tick(1);
    expect(button('Copiar reporte')).toBeTruthy();
  });

  it('stays silent when the clipboard refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error('NotAllowedError')) },
    });
    mount({ diagnose_crash: () => FULL });
    await tick();
    fireEvent.click(button('Copiar reporte'));
    await tick();
    expect(button('Copiar reporte')).toBeTruthy();
    expect(document.querySelector('.opt-msg')).toBeNull();
  });

  it('opens the crashes folder that the native side names, and the Discord invite', async () => {
    const bridge = mount({ diagnose_crash: () => FULL });
    await tick();
    fireEvent.click(button('Abrir carpeta de crashes'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_path')).toEqual([
      { cmd: 'plugin:opener|open_path', args: { path: 'C:\\FiveM.app\\crashes' } },
    ]);
    fireEvent.click(button('Abrir ticket en Discord'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url')[0].args).toEqual({ url: DISCORD_INVITE_URL });
  });

  it('opens nothing when there is no crashes folder', async () => {
    const bridge = mount({ diagnose_crash: () => FULL, crashes_dir: () => null });
    await tick();
    fireEvent.click(button('Abrir carpeta de crashes'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_path')).toEqual([]);
  });

  it('shows a failed diagnosis with a retry, which runs it again', async () => {
    let calls = 0;
    mount({
      diagnose_crash: () => {
        calls++;
        return calls === 1 ? Promise.reject('Error: el puente falló') : FULL;
      },
    });
    await tick();
    expect(screen.getByText('No se pudieron revisar los registros')).toBeTruthy();
    expect(screen.getByText('el puente falló')).toBeTruthy();
    fireEvent.click(button('Reintentar'));
    await tick();
    expect(screen.getByText('Qué puedes hacer')).toBeTruthy();
  });

  it('applies only the newest of overlapping diagnoses', async () => {
    const first = deferred<CrashReport>();
    let calls = 0;
    mount({ diagnose_crash: () => (++calls === 1 ? first.promise : { app_found: true, log_hints: [] }) });
    fireEvent.click(button('Volver a analizar'));
    await tick();
    expect(screen.getByText('Sin crashes recientes')).toBeTruthy();
    first.resolve(FULL);
    await tick();
    expect(screen.getByText('Sin crashes recientes')).toBeTruthy();
    expect(document.querySelector('.crash-card')).toBeNull();
  });
});
