// A native error text loses only its first "Error: ", however many hands it
// passes through (the work store, the flow that composes the player's text,
// the screen that shows it).
import { fireEvent, render, screen } from '@testing-library/preact';
import type { JSX } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UpdateBanner } from '../app/UpdateBanner';
import { Install } from '../screens/Install';
import { Repair } from '../screens/Repair';
import { Settings } from '../screens/Settings';
import { resetInstallerDownload } from '../shell/installer';
import { resetWork } from '../shell/work';
import { installBridge, tick, type Handler } from './doubles';

const NATIVE = 'Error: Error: 503';
const fail: Handler = () => {
  throw NATIVE;
};

const OFFER = { rid: 3, version: '0.25.0', currentVersion: '0.24.3', date: null, body: null, rawJson: {} };
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const text = () => document.body.textContent ?? '';

interface Path {
  handlers: Record<string, Handler>;
  view: () => JSX.Element;
  /** Presses that lead to the failure, each followed by settling. */
  presses: string[];
  shown: string;
}

const PATHS: Array<[string, Path]> = [
  ['the installer download', {
    handlers: { detect_fivem: () => ({ installed: false, path: null, via: null }), detect_gtav: () => [],
      get_install_dir: () => 'C:\\FiveM', 'plugin:upload|download': fail },
    view: () => <Install installSize={null} />,
    presses: ['⬇ Descargar FiveM oficial'],
    shown: 'No se pudo descargar: Error: 503. Revisa tu conexión e inténtalo de nuevo.',
  }],
  ['the installer folder', {
    handlers: { detect_fivem: () => ({ installed: false, path: null, via: null }), detect_gtav: () => [],
      get_install_dir: fail },
    view: () => <Install installSize={null} />,
    presses: ['⬇ Descargar FiveM oficial'],
    shown: 'No se pudo descargar: Error: 503. Revisa tu conexión e inténtalo de nuevo.',
  }],
  ['the installed list of the vanilla restore', {
    handlers: { installed_mods: fail },
    view: () => <Repair />,
    presses: ['Restaurar vanilla'],
    shown: '✖ Error: 503',
  }],
  ['a removal of the vanilla restore', {
    handlers: { installed_mods: () => [{ id: 'a', name: 'HUD', version: '1', dest: 'mods', file_count: 1, files: [] }],
      uninstall_mod: fail },
    view: () => <Repair />,
    presses: ['Restaurar vanilla'],
    shown: '✖ Se quitaron 0 de 1 mod(s). No se pudo quitar «HUD»: Error: 503',
  }],
  ['the update banner', {
    handlers: { 'plugin:updater|check': () => OFFER, 'plugin:updater|download_and_install': fail },
    view: () => <UpdateBanner />,
    presses: ['Actualizar ahora'],
    shown: 'Nueva versión 0.25.0 disponibleError: 503',
  }],
  ['the settings screen’s install', {
    handlers: { 'plugin:updater|check': () => OFFER, 'plugin:updater|download_and_install': fail },
    view: () => <Settings onLogout={() => {}} goto={() => {}} version="0.24.3" />,
    presses: ['Buscar ahora', 'Actualizar a v0.25.0'],
    shown: '✖ Error: 503',
  }],
];

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  resetWork();
  resetInstallerDownload();
});

describe('error texts', () => {
  it.each(PATHS)('%s keeps the second "Error: " of "Error: Error: 503"', async (_n, path) => {
    installBridge({
      diagnose: () => null,
      mods_integrity: () => [],
      is_fivem_running: () => false,
      'plugin:autostart|is_enabled': () => false,
      fivem_size: () => 0,
      set_close_to_tray: () => null,
      ...path.handlers,
    });
    render(path.view());
    // The banner checks 2,500 ms after it appears.
    await tick(2500);
    for (const name of path.presses) {
      click(name);
      await tick();
    }
    expect(text()).toContain(path.shown);
    expect(text()).not.toContain(NATIVE);
  });
});
