import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BACKUP_SAVED, CHECK_FAILED, NO_FIVEM_FOLDER, Settings } from '../screens/Settings';
import { SERVICE_BASE_URL } from '../shell/settings';
import { installUpdate, type UpdateInfo } from '../shell/update';
import { resetWork } from '../shell/work';
import { deferred, installBridge, installFetch, json, tick, type Handler } from './doubles';

const OFFER: UpdateInfo = { rid: 3, version: '0.25.0', currentVersion: '0.24.3', date: null, body: null, rawJson: {} };

function open(handlers: Record<string, Handler> = {}) {
  vi.useFakeTimers();
  const bridge = installBridge({
    'plugin:autostart|is_enabled': () => false,
    fivem_size: () => 3 * 1073741824,
    set_close_to_tray: () => null,
    ...handlers,
  });
  const goto = vi.fn();
  const onLogout = vi.fn();
  render(<Settings onLogout={onLogout} goto={goto} version="0.24.3" />);
  return { bridge, goto, onLogout };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const toggle = (name: string) => screen.getByRole('switch', { name }) as HTMLButtonElement;
const message = () => document.querySelector('.opt-msg:not(.set-report)')?.textContent ?? null;
const row = (label: string) => screen.getByText(label).closest('.set-row')!.textContent;

afterEach(() => resetWork());

describe('opening', () => {
  it('reads start with Windows and the FiveM size, and sends the close-to-tray choice', async () => {
    const size = deferred<number>();
    const { bridge } = open({ 'plugin:autostart|is_enabled': () => true, fivem_size: () => size.promise });
    expect(row('Espacio en disco')).toContain('Midiendo…');
    await tick();
    expect(toggle('Iniciar con Windows').getAttribute('aria-checked')).toBe('true');
    size.resolve(3 * 1073741824);
    await tick();
    expect(row('Espacio en disco')).toContain('FiveM ocupa 3.0 GB');
    expect(bridge.callsOf('set_close_to_tray')).toEqual([{ cmd: 'set_close_to_tray', args: { enabled: true } }]);
    expect(bridge.callsOf('plugin:updater|check')).toEqual([]);
    expect((screen.getByRole('combobox', { name: 'Idioma' }) as HTMLSelectElement).disabled).toBe(true);
  });

  it('shows the dash when the size cannot be measured, and a quiet toggle when the query fails', async () => {
    open({ fivem_size: () => Promise.reject('no'), 'plugin:autostart|is_enabled': () => Promise.reject('dbus') });
    await tick();
    expect(row('Espacio en disco')).toContain('FiveM ocupa —');
    expect(toggle('Iniciar con Windows').getAttribute('aria-checked')).toBe('false');
    expect(message()).toBeNull();
  });
});

describe('toggles', () => {
  it.each([
    [null, true],
    ['0', false],
    ['yes', true],
  ])('with "tolv-tray" %j the tray toggle shows %s, and a change is stored before it is sent', async (stored, on) => {
    if (stored !== null) localStorage.setItem('tolv-tray', stored);
    const storedWhenSent: Array<string | null> = [];
    const { bridge } = open({
      set_close_to_tray: () => {
        storedWhenSent.push(localStorage.getItem('tolv-tray'));
        return Promise.reject('ignored');
      },
    });
    await tick();
    expect(toggle('Minimizar a la bandeja').getAttribute('aria-checked')).toBe(String(on));
    fireEvent.click(toggle('Minimizar a la bandeja'));
    await tick();
    expect(toggle('Minimizar a la bandeja').getAttribute('aria-checked')).toBe(String(!on));
    expect(bridge.callsOf('set_close_to_tray').map((c) => c.args.enabled)).toEqual([on, !on]);
    expect(storedWhenSent[1]).toBe(on ? '0' : '1');
    expect(message()).toBeNull();
  });

  it('switches start with Windows and shows what the service answers afterwards', async () => {
    let enabled = false;
    const { bridge } = open({
      'plugin:autostart|is_enabled': () => enabled,
      'plugin:autostart|enable': () => {
        enabled = true;
        return null;
      },
      'plugin:autostart|disable': () => Promise.reject('refused'),
    });
    await tick();
    fireEvent.click(toggle('Iniciar con Windows'));
    await tick();
    expect(toggle('Iniciar con Windows').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(toggle('Iniciar con Windows'));
    await tick();
    // A refusal leaves the toggle as it was, without a message.
    expect(toggle('Iniciar con Windows').getAttribute('aria-checked')).toBe('true');
    expect(message()).toBeNull();
    expect(bridge.names().filter((n) => n.startsWith('plugin:autostart'))).toEqual([
      'plugin:autostart|is_enabled',
      'plugin:autostart|enable',
      'plugin:autostart|is_enabled',
      'plugin:autostart|disable',
    ]);
  });
});

describe('update row', () => {
  it('checks on demand: busy, then up to date, and checks again from "Al día"', async () => {
    const check = deferred<null>();
    const { bridge } = open({ 'plugin:updater|check': () => check.promise });
    await tick();
    expect(row('Actualizaciones')).toContain('Versión actual: 0.24.3');
    fireEvent.click(button('Buscar ahora'));
    await tick();
    expect(button('Buscando…').disabled).toBe(true);
    check.resolve(null);
    await tick();
    expect(row('Actualizaciones')).toContain('Estás en la última versión ✓');
    fireEvent.click(button('Al día'));
    await tick();
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2);
  });

  it('says when the check failed instead of calling the launcher up to date', async () => {
    open({ 'plugin:updater|check': () => Promise.reject('error sending request for url') });
    await tick();
    fireEvent.click(button('Buscar ahora'));
    await tick();
    expect(message()).toBe(`✖ ${CHECK_FAILED}`);
    expect(row('Actualizaciones')).not.toContain('última versión');
    expect(button('Buscar ahora')).toBeTruthy();
  });

  it('offers the update, fills the bar while it installs, and shows a failure', async () => {
    const install = deferred<null>();
    let channel = 0;
    open({
      'plugin:updater|check': () => OFFER,
      'plugin:updater|download_and_install': (args) => {
        channel = (args.onEvent as { __channel: number }).__channel;
        return install.promise;
      },
    });
    await tick();
    fireEvent.click(button('Buscar ahora'));
    await tick();
    expect(row('Actualizaciones')).toContain('¡Hay una nueva! v0.25.0');
    fireEvent.click(button('Actualizar a v0.25.0'));
    await tick();
    window.__TOLV_CHANNEL__!(channel, { event: 'Started', data: { contentLength: 200 } });
    window.__TOLV_CHANNEL__!(channel, { event: 'Progress', data: { chunkLength: 150 } });
    await tick();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('75');
    expect(screen.queryByRole('button', { name: /Actualizar/ })).toBeNull();
    install.reject('The signature verification failed');
    await tick();
    expect(message()).toBe('✖ The signature verification failed');
    expect(button('Actualizar a v0.25.0')).toBeTruthy();
  });

  it('shows an install the banner started, with no second install offered', async () => {
    const held = deferred<null>();
    const { bridge } = open({ 'plugin:updater|download_and_install': () => held.promise });
    await tick();
    const running = installUpdate(OFFER);
    await tick();
    expect(screen.getByRole('progressbar')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Buscar ahora' })).toBeNull();
    held.reject('network down');
    await expect(running).rejects.toBe('network down');
    await tick();
    expect(button('Buscar ahora')).toBeTruthy();
    expect(message()).toBeNull();
    expect(bridge.callsOf('plugin:updater|download_and_install')).toHaveLength(1);
  });
});

describe('FiveM actions', () => {
  const opened: Handler = () => null;
  const refused: Handler = () => Promise.reject('Not allowed to open path C:\\FiveM\\FiveM.app');
  it.each([
    ['no folder', null, `✖ ${NO_FIVEM_FOLDER}`, []],
    ['a folder the opener refuses', refused, '✖ Not allowed to open path C:\\FiveM\\FiveM.app', ['C:\\FiveM\\FiveM.app']],
    ['a folder that opens', opened, null, ['C:\\FiveM\\FiveM.app']],
  ])('"Abrir carpeta" with %s', async (_n, opener, text, paths) => {
    const dir = deferred<string | null>();
    const { bridge } = open({
      fivem_dir: () => dir.promise,
      'plugin:opener|open_path': opener ?? (() => null),
    });
    await tick();
    fireEvent.click(button('Abrir carpeta'));
    await tick();
    expect(button('Abriendo…').disabled).toBe(true);
    expect(button('Cerrar FiveM').disabled).toBe(false);
    dir.resolve(opener === null ? null : 'C:\\FiveM\\FiveM.app');
    await tick();
    expect(message()).toBe(text);
    expect(bridge.callsOf('plugin:opener|open_path').map((c) => c.args.path)).toEqual(paths);
    expect(button('Abrir carpeta').disabled).toBe(false);
  });

  it.each([
    ['its answer as a success', () => 'No había procesos de FiveM abiertos.', '✓ No había procesos de FiveM abiertos.'],
    ['a failure as an error', () => Promise.reject('Error: taskkill no responde'), '✖ taskkill no responde'],
  ])('"Cerrar FiveM" shows %s', async (_n, kill, text) => {
    open({ kill_fivem: kill as Handler });
    await tick();
    fireEvent.click(button('Cerrar FiveM'));
    await tick();
    expect(message()).toBe(text);
  });

  it('"Liberar espacio" goes to the optimise screen', async () => {
    const { goto } = open();
    await tick();
    fireEvent.click(button('Liberar espacio'));
    expect(goto).toHaveBeenCalledWith('optimizar');
  });
});

describe('backup', () => {
  const importHandlers: Record<string, Handler> = {
    'plugin:dialog|open': () => 'C:\\copia.json',
    backup_read: () =>
      JSON.stringify({
        version: 1,
        app: 'tolvanique-launcher',
        settings: { autostart: true },
        mods: [{ id: 'local-x', name: 'Mi mod', source: 'local' }],
      }),
    'plugin:autostart|enable': () => null,
    installed_mods: () => [],
  };

  it('exports: "Guardando…" with both buttons off, then the saved message', async () => {
    const dialog = deferred<unknown>();
    open({
      'plugin:dialog|save': () => dialog.promise,
      read_graphics_settings: () => ({}),
      installed_mods: () => [],
      backup_write: () => null,
    });
    await tick();
    fireEvent.click(button(/Exportar/));
    await tick();
    expect(button(/Guardando…/).disabled).toBe(true);
    expect(button(/Importar/).disabled).toBe(true);
    dialog.resolve('C:\\copia.json');
    await tick();
    expect(message()).toBe(`✓ ${BACKUP_SAVED}`);
    expect(button(/Exportar/).disabled).toBe(false);
  });

  it('imports: shows the report and the start-with-Windows state the import left', async () => {
    let enabled = false;
    const { bridge } = open({
      ...importHandlers,
      'plugin:autostart|is_enabled': () => enabled,
      'plugin:autostart|enable': () => {
        enabled = true;
        return null;
      },
    });
    installFetch({ '/api/launcher/catalog': json({ mods: [] }) });
    await tick();
    fireEvent.click(button(/Importar/));
    await tick();
    const report = document.querySelector('.set-report')!;
    expect(report.closest('.set-group')!.textContent).toContain('Importar configuración');
    expect([...report.children].map((c) => c.textContent)).toEqual([
      'Copia restaurada:',
      '✓ Ajustes aplicados',
      '• Vuelve a añadir a mano tus mods propios: Mi mod',
    ]);
    expect(toggle('Iniciar con Windows').getAttribute('aria-checked')).toBe('true');
    expect(bridge.callsOf('plugin:autostart|is_enabled')).toHaveLength(2);
  });

  it('a cancelled dialog clears the earlier message and report and shows nothing', async () => {
    let answer: unknown = 'C:\\copia.json';
    open({ ...importHandlers, 'plugin:dialog|open': () => answer, 'plugin:dialog|save': () => null });
    installFetch({ '/api/launcher/catalog': json({ mods: [] }) });
    await tick();
    fireEvent.click(button(/Importar/));
    await tick();
    expect(document.querySelector('.set-report')).not.toBeNull();
    fireEvent.click(button(/Exportar/));
    await tick();
    expect(document.querySelector('.set-report')).toBeNull();
    expect(message()).toBeNull();
    answer = null;
    fireEvent.click(button(/Importar/));
    await tick();
    expect(document.querySelector('.set-report')).toBeNull();
    expect(message()).toBeNull();
  });

  it('shows a refused document as an error, without a report', async () => {
    open({ ...importHandlers, backup_read: () => '{"app": "otro", "version": 1}' });
    await tick();
    fireEvent.click(button(/Importar/));
    await tick();
    expect(message()).toBe('✖ No es una copia válida del launcher.');
    expect(document.querySelector('.set-report')).toBeNull();
  });
});

describe('account and footer', () => {
  it('signs out at once, and opens the terms page from the footer', async () => {
    const { bridge, onLogout } = open({ 'plugin:opener|open_url': () => null });
    await tick();
    fireEvent.click(button('Cerrar sesión'));
    expect(onLogout).toHaveBeenCalledTimes(1);
    fireEvent.click(button('Términos'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: `${SERVICE_BASE_URL}/terminos` } },
    ]);
  });
});
