import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fivemReady, progressLine } from '../screens/install-logic';
import { Install } from '../screens/Install';
import {
  advance,
  downloadInstaller,
  inFolder,
  installerUrlAllowed,
  NO_TRANSFER,
  resetInstallerDownload,
  type Transfer,
} from '../shell/installer';
import { CONNECT_COMMAND, FIVEM_INSTALLER_URL } from '../shell/settings';
import { resetWork, WORK_BUSY } from '../shell/work';
import { deferred, installBridge, tick, type Deferred, type Handler } from './doubles';

const MB = 1048576;
const DIR = 'C:\\Users\\player\\AppData\\Local\\FiveM';
const INSTALLER = `${DIR}\\FiveM.exe`;
const READY = { installed: true, path: INSTALLER, via: 'protocolo' };
const ABSENT = { installed: false, path: null, via: null };
const STEAM = [
  { store: 'Steam', path: 'C:\\Steam\\steamapps\\common\\Grand Theft Auto V' },
  { store: 'Epic', path: 'D:\\Epic\\GTAV' },
];

describe('download progress', () => {
  const step = (t: Transfer, m: Parameters<typeof advance>[1]) => advance(t, m);

  it.each([
    ['progressTotal wins over the chunk', NO_TRANSFER, { progress: 10, progressTotal: MB, total: 4 * MB }, { done: MB, total: 4 * MB, percent: 25 }],
    ['progressTotal 0: the running sum of progress', { done: 3 * MB, total: 4 * MB, percent: 75 }, { progress: MB / 2, progressTotal: 0, total: 4 * MB }, { done: 3.5 * MB, total: 4 * MB, percent: 88 }],
    ['no length: the percent stays where it was', { done: MB, total: 0, percent: 0 }, { progress: MB, progressTotal: 2 * MB, total: 0 }, { done: 2 * MB, total: 0, percent: 0 }],
    ['never above 100', NO_TRANSFER, { progressTotal: 5 * MB, total: 4 * MB }, { done: 5 * MB, total: 4 * MB, percent: 100 }],
    ['missing members count as 0', { done: 7, total: 0, percent: 0 }, {}, { done: 7, total: 0, percent: 0 }],
  ])('%s', (_n, before, message, after) => {
    expect(step(before, message)).toEqual(after);
  });

  it.each([
    [{ done: 1.05 * MB, total: 2.5 * MB, percent: 42 }, '42% · 1.1 MB de 2.5 MB'],
    [{ done: 3.2 * MB, total: 0, percent: 0 }, '0% · 3.2 MB'],
    [NO_TRANSFER, '0% · 0.0 MB'],
  ])('progress line %#', (t, line) => {
    expect(progressLine(t)).toBe(line);
  });
});

describe('installer address and path', () => {
  it.each([
    ['https://runtime.fivem.net/client/FiveM.exe', true],
    ['http://127.0.0.1:8787/client/FiveM.exe', true],
    ['http://localhost/client/FiveM.exe', true],
    ['http://runtime.fivem.net/client/FiveM.exe', false],
    ['http://127.0.0.1.evil.example/client/FiveM.exe', false],
    ['file:///C:/FiveM.exe', false],
    ['not a url', false],
  ])('%s allowed: %s', (url, ok) => {
    expect(installerUrlAllowed(url)).toBe(ok);
  });

  it.each([
    ['C:\\Users\\p\\AppData\\Local\\FiveM', 'C:\\Users\\p\\AppData\\Local\\FiveM\\FiveM.exe'],
    ['C:\\Users\\p\\AppData\\Local\\FiveM\\', 'C:\\Users\\p\\AppData\\Local\\FiveM\\FiveM.exe'],
  ])('%s', (dir, path) => {
    expect(inFolder(dir, 'FiveM.exe')).toBe(path);
  });

  it.each([
    [READY, true],
    [{ installed: true, path: null, via: 'carpeta' }, false],
    [{ installed: true, path: '', via: 'carpeta' }, false],
    [ABSENT, false],
    [null, false],
  ])('FiveM ready %#', (status, ready) => {
    expect(fivemReady(status)).toBe(ready);
  });
});

interface Download {
  gate: Deferred<null>;
  send(m: Record<string, number>): void;
}

/** A bridge whose download waits for the test and forwards progress to the page's channel. */
function machine(handlers: Record<string, Handler> = {}) {
  const downloads: Download[] = [];
  const bridge = installBridge({
    detect_fivem: () => ABSENT,
    detect_gtav: () => STEAM,
    get_install_dir: () => DIR,
    'plugin:upload|download': (args) => {
      const id = (args.onProgress as { __channel: number }).__channel;
      const gate = deferred<null>();
      downloads.push({ gate, send: (m) => window.__TOLV_CHANNEL__!(id, m) });
      return gate.promise;
    },
    'plugin:opener|open_path': () => null,
    'plugin:opener|open_url': () => null,
    open_fivem: () => INSTALLER,
    ...handlers,
  });
  return { bridge, downloads };
}

const text = () => document.body.textContent ?? '';
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  resetWork();
  resetInstallerDownload();
});

describe('install screen', () => {
  it('looks for both games at once and shows the spinner until both answer', async () => {
    const gta = deferred<unknown>();
    const { bridge } = machine({ detect_gtav: () => gta.promise });
    render(<Install installSize={null} />);
    await tick();
    expect(bridge.names().sort()).toEqual(['detect_fivem', 'detect_gtav']);
    expect(text()).toContain('Buscando GTA V y FiveM en tu equipo…');
    gta.resolve(STEAM);
    await tick();
    expect(text()).not.toContain('Buscando GTA V');
    // Only the first installation is shown.
    expect(text()).toContain('✓ GTA VDetectado vía SteamC:\\Steam\\steamapps\\common\\Grand Theft Auto V');
    expect(text()).not.toContain('Epic');
  });

  it.each([
    ['a size', 3 * 1073741824, 'Detectado por protocolo. Ocupa 3.0 GB en tu disco.'],
    ['size 0', 0, 'Detectado por protocolo.C:'],
    ['no size yet', null, 'Detectado por protocolo.C:'],
  ])('with FiveM ready and %s: all set, no download offered', async (_n, size, line) => {
    const { bridge } = machine({ detect_fivem: () => READY, detect_gtav: () => [] });
    render(<Install installSize={size} />);
    await tick();
    expect(text()).toContain('✓ FiveM instalado');
    expect(text()).toContain(line);
    expect(text()).toContain('¡Todo listo! Ya puedes entrar a la ciudad.');
    expect(text()).toContain('! GTA VNo lo encontramos.');
    expect(screen.queryByRole('button', { name: /Descargar FiveM oficial/ })).toBeNull();
    click('▶ ABRIR FIVEM');
    await tick();
    expect(bridge.callsOf('open_fivem')).toHaveLength(1);
  });

  it.each([
    ['not installed', ABSENT, 'FiveM no instalado'],
    ['found without FiveM.exe', { installed: true, path: null, via: 'carpeta' }, '✓ FiveM instalado'],
  ])('FiveM %s: offers the official download', async (_n, status, title) => {
    machine({ detect_fivem: () => status });
    render(<Install installSize={null} />);
    await tick();
    expect(text()).toContain(title);
    expect(text()).not.toContain('¡Todo listo!');
    expect(screen.getByRole('button', { name: '⬇ Descargar FiveM oficial' })).toBeTruthy();
    expect(text()).toContain(`Se descarga de ${new URL(FIVEM_INSTALLER_URL).hostname} (servidores oficiales de Cfx.re)`);
  });

  it('walks download, progress, installer and the next steps', async () => {
    const { bridge, downloads } = machine();
    render(<Install installSize={null} />);
    await tick();
    click('⬇ Descargar FiveM oficial');
    await tick();
    expect(text()).toContain('Descargando FiveM…');
    expect(bridge.callsOf('plugin:upload|download')[0].args).toMatchObject({
      url: FIVEM_INSTALLER_URL,
      path: INSTALLER,
      headers: {},
    });
    downloads[0].send({ progress: MB, progressTotal: MB, total: 2.5 * MB, transferSpeed: 9 });
    await tick();
    expect(text()).toContain('40% · 1.0 MB de 2.5 MB');
    expect((document.querySelector('.progress-fill') as HTMLElement).style.width).toBe('40%');

    downloads[0].gate.resolve(null);
    await tick();
    expect(text()).toContain('✓ Descarga completa');
    click('Ejecutar instalador');
    await tick();
    expect(bridge.callsOf('plugin:opener|open_path')).toEqual([
      { cmd: 'plugin:opener|open_path', args: { path: INSTALLER } },
    ]);
    expect(text()).toContain('FiveM se está instalando — esto es lo que verás:');
    expect(text()).toContain(`entra con F8 → ${CONNECT_COMMAND}.`);

    bridge.handlers.detect_fivem = () => READY;
    click('Volver a comprobar instalación');
    await tick();
    expect(text()).toContain('¡Todo listo!');
  });

  it('a download without a length stays at 0 % with the MB received, then completes', async () => {
    const { downloads } = machine();
    render(<Install installSize={null} />);
    await tick();
    click('⬇ Descargar FiveM oficial');
    await tick();
    downloads[0].send({ progress: 2 * MB, progressTotal: 0, total: 0 });
    downloads[0].send({ progress: 1.2 * MB, progressTotal: 0, total: 0 });
    await tick();
    expect(text()).toContain('0% · 3.2 MB');
    expect(text()).not.toContain(' de ');
    expect((document.querySelector('.progress-fill') as HTMLElement).style.width).toBe('0%');
    downloads[0].gate.resolve(null);
    await tick();
    expect(text()).toContain('✓ Descarga completa');
  });

  it.each([
    ['the download fails', {}, (d: Download[]) => d[0].gate.reject('Download request failed with status: 404 Not Found'),
      'No se pudo descargar: Download request failed with status: 404 Not Found. Revisa tu conexión e inténtalo de nuevo.'],
    ['the folder cannot be made', { get_install_dir: () => { throw 'No se encontró LOCALAPPDATA'; } }, () => {},
      'No se pudo descargar: No se encontró LOCALAPPDATA. Revisa tu conexión e inténtalo de nuevo.'],
  ])('%s: the error card, and a retry offers the download again', async (_n, handlers, fail, message) => {
    const { downloads } = machine(handlers as Record<string, Handler>);
    render(<Install installSize={null} />);
    await tick();
    click('⬇ Descargar FiveM oficial');
    await tick();
    fail(downloads);
    await tick();
    expect(text()).toContain('! Algo salió mal');
    expect(text()).toContain(message);
    expect(document.querySelector('.wz-cards')).toBeNull();
    click('Reintentar');
    await tick();
    expect(screen.getByRole('button', { name: '⬇ Descargar FiveM oficial' })).toBeTruthy();
  });

  it('starts a new download from zero after a failed one', async () => {
    const { downloads } = machine();
    render(<Install installSize={null} />);
    await tick();
    click('⬇ Descargar FiveM oficial');
    await tick();
    downloads[0].send({ progressTotal: 2 * MB, total: 4 * MB });
    downloads[0].gate.reject('connection reset');
    await tick();
    click('Reintentar');
    await tick();
    click('⬇ Descargar FiveM oficial');
    await tick();
    expect(text()).toContain('0% · 0.0 MB');
    downloads[1].send({ progress: MB, progressTotal: 0, total: 0 });
    await tick();
    expect(text()).toContain('0% · 1.0 MB');
  });

  it.each([
    ['detect_fivem', 'registro ilegible'],
    ['detect_gtav', 'sin acceso'],
  ])('%s failing shows its text in the error card alone', async (cmd, err) => {
    machine({ [cmd]: () => { throw err; } });
    render(<Install installSize={null} />);
    await tick();
    expect(text()).toContain('! Algo salió mal');
    expect(text()).toContain(err);
    expect(document.querySelector('.wz-cards')).toBeNull();
    expect(screen.getByRole('button', { name: /Descargar manual/ })).toBeTruthy();
  });

  it('shows why the installer could not be run', async () => {
    const { downloads } = machine({
      'plugin:opener|open_path': () => { throw 'Not allowed to open path C:\\x\\FiveM.exe'; },
    });
    render(<Install installSize={null} />);
    await tick();
    click('⬇ Descargar FiveM oficial');
    await tick();
    downloads[0].gate.resolve(null);
    await tick();
    click('Ejecutar instalador');
    await tick();
    expect(text()).toContain('No se pudo ejecutar el instalador: Not allowed to open path C:\\x\\FiveM.exe');
  });

  it('shows why FiveM could not be opened', async () => {
    machine({
      detect_fivem: () => READY,
      open_fivem: () => { throw 'La ruta de FiveM ya no existe (¿unidad desconectada?). Reinstálalo desde «Instalar FiveM».'; },
    });
    render(<Install installSize={null} />);
    await tick();
    click('▶ ABRIR FIVEM');
    await tick();
    expect(text()).toContain('La ruta de FiveM ya no existe (¿unidad desconectada?).');
  });

  it('keeps the download across leaving the screen: no second start, and its end lands on return', async () => {
    const { bridge, downloads } = machine();
    const first = render(<Install installSize={null} />);
    await tick();
    click('⬇ Descargar FiveM oficial');
    await tick();
    downloads[0].send({ progressTotal: MB, total: 4 * MB });
    first.unmount();

    const again = render(<Install installSize={null} />);
    await tick();
    expect(text()).toContain('Descargando FiveM…');
    expect(text()).toContain('25% · 1.0 MB de 4.0 MB');
    expect(screen.queryByRole('button', { name: /Descargar FiveM oficial/ })).toBeNull();
    await expect(downloadInstaller()).rejects.toBe(WORK_BUSY);
    expect(bridge.callsOf('plugin:upload|download')).toHaveLength(1);

    again.unmount();
    downloads[0].gate.resolve(null);
    await tick();
    render(<Install installSize={null} />);
    await tick();
    expect(text()).toContain('✓ Descarga completa');
    click('Ejecutar instalador');
    await tick();
    expect(bridge.callsOf('plugin:opener|open_path')[0].args).toEqual({ path: INSTALLER });
  });

  it('a download that failed while the player was away is reported on return', async () => {
    const { downloads } = machine();
    const first = render(<Install installSize={null} />);
    await tick();
    click('⬇ Descargar FiveM oficial');
    await tick();
    first.unmount();
    downloads[0].gate.reject('timeout');
    await tick();
    render(<Install installSize={null} />);
    await tick();
    expect(text()).toContain('No se pudo descargar: timeout. Revisa tu conexión e inténtalo de nuevo.');
  });
});
