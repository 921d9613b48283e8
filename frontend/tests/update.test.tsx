import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountProfile } from '../service/records';
import { App } from '../app/App';
import { Settings } from '../screens/Settings';
import { UpdateBanner } from '../app/UpdateBanner';
import {
  checkForUpdate,
  checkUpdate,
  installUpdate,
  type DownloadEvent,
  type UpdateInfo,
} from '../shell/update';
import { downloadPercent } from '../shell/progress';
import { resetWork, runWork, WORK_BUSY, workState, type WorkKind } from '../shell/work';
import { deferred, installBridge, installFetch, json, tick, type Handler } from './doubles';

const OFFER: UpdateInfo = {
  rid: 7,
  version: '0.25.0',
  currentVersion: '0.24.3',
  date: '2026-12-01T12:00:00Z',
  body: 'Mejoras',
  rawJson: { version: '0.25.0' },
};

/** A download_and_install that sends `events` on the call's channel, then answers. */
function downloading(events: DownloadEvent[], answer: () => unknown = () => null): Handler {
  return (args) => {
    const id = (args.onEvent as { __channel: number }).__channel;
    for (const e of events) window.__TOLV_CHANNEL__!(id, e);
    return answer();
  };
}

const progress = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });

// The banner and the settings row side by side, once the offer is shown,
// with the banner's "Actualizar ahora" pressed.
async function updateFromBothPlaces() {
  render(
    <>
      <UpdateBanner />
      <Settings onLogout={() => {}} goto={() => {}} version="0.24.3" />
    </>,
  );
  await tick(2500);
  fireEvent.click(screen.getByText('Actualizar ahora'));
  await tick();
}

afterEach(() => resetWork());

describe('checking for an update', () => {
  it.each([
    ['an offer', () => OFFER, { kind: 'update', update: OFFER }, OFFER],
    ['no newer release', () => null, { kind: 'none' }, null],
    ['an unreachable service', () => Promise.reject('error sending request'), { kind: 'failed' }, null],
    ['an unreadable answer', () => 'nonsense', { kind: 'failed' }, null],
  ])('%s', async (_n, check, result, banner) => {
    installBridge({ 'plugin:updater|check': check as Handler });
    await expect(checkForUpdate()).resolves.toEqual(result);
    // The shared check never fails: anything but an offer is "none".
    await expect(checkUpdate()).resolves.toEqual(banner);
  });
});

describe('installing an update', () => {
  it.each([
    ['reports whole percents, halves up', 1000, [progress(125), progress(250), progress(5)], [13, 38, 38]],
    ['holds at 100 past the announced size', 100, [progress(60), progress(60)], [60, 100]],
    ['reports nothing when the size is not announced', null, [progress(500), progress(500)], []],
  ])('%s, then restarts', async (_n, contentLength, chunks, percents) => {
    const bridge = installBridge({
      'plugin:updater|download_and_install': downloading([
        { event: 'Started', data: { contentLength } },
        ...chunks,
        { event: 'Finished' },
      ]),
      'plugin:process|restart': () => null,
    });
    const seen: number[] = [];
    await installUpdate(OFFER, (p) => seen.push(p));
    expect(seen).toEqual(percents);
    expect(bridge.names()).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart']);
    expect(bridge.calls[0].args.rid).toBe(7);
  });

  it('ends with the failure text and does not restart', async () => {
    const bridge = installBridge({
      'plugin:updater|download_and_install': () => Promise.reject('The signature verification failed'),
      'plugin:process|restart': () => null,
    });
    await expect(installUpdate(OFFER)).rejects.toBe('The signature verification failed');
    expect(bridge.callsOf('plugin:process|restart')).toEqual([]);
    expect(workState('update').busy).toBe(false);
  });

  it('runs one install at a time, whoever starts it', async () => {
    const held = deferred<null>();
    const bridge = installBridge({
      'plugin:updater|download_and_install': () => held.promise,
      'plugin:process|restart': () => null,
    });
    const first = installUpdate(OFFER);
    await expect(installUpdate(OFFER)).rejects.toBe(WORK_BUSY);
    expect(bridge.callsOf('plugin:updater|download_and_install')).toHaveLength(1);
    held.resolve(null);
    await first;
  });

  it.each([
    [0.5, 1, 50],
    [1, 200, 1],
    [3, 200, 2],
    [999, 1000, 100],
  ])('%d of %d bytes is %d%%', (received, total, p) => {
    expect(downloadPercent(received, total)).toBe(p);
  });
});

describe('update banner', () => {
  beforeEach(() => vi.useFakeTimers());

  const bannerText = () => document.querySelector('.upd-banner')?.textContent ?? null;

  it('checks once, 2,500 ms after it appears, and takes no space without an update', async () => {
    const bridge = installBridge({ 'plugin:updater|check': () => null });
    render(<UpdateBanner />);
    await tick(2499);
    expect(bridge.callsOf('plugin:updater|check')).toEqual([]);
    await tick(1);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(document.querySelector('.upd-banner')).toBeNull();
    await tick(60000);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
  });

  it('stays silent when the check fails', async () => {
    installBridge({ 'plugin:updater|check': () => Promise.reject('error sending request') });
    render(<UpdateBanner />);
    await tick(2500);
    expect(document.querySelector('.upd-banner')).toBeNull();
  });

  it('offers the update, shows the percent while installing, and the failure in the sub-line', async () => {
    const install = deferred<null>();
    let channel = 0;
    installBridge({
      'plugin:updater|check': () => OFFER,
      'plugin:updater|download_and_install': (args) => {
        channel = (args.onEvent as { __channel: number }).__channel;
        return install.promise;
      },
    });
    render(<UpdateBanner />);
    await tick(2500);
    expect(bannerText()).toContain('Nueva versión 0.25.0 disponible');
    expect(bannerText()).toContain('Actualiza para las últimas mejoras y arreglos.');

    fireEvent.click(screen.getByText('Actualizar ahora'));
    await tick();
    expect(bannerText()).toContain('Descargando e instalando… 0%');
    expect(screen.queryByText('Actualizar ahora')).toBeNull();
    await act(() => {
      window.__TOLV_CHANNEL__!(channel, { event: 'Started', data: { contentLength: 400 } });
      window.__TOLV_CHANNEL__!(channel, progress(100));
    });
    expect(bannerText()).toContain('Descargando e instalando… 25%');
    expect((document.querySelector('.upd-prog > div') as HTMLElement).style.width).toBe('25%');

    install.reject('Error: Download request failed with status: 404 Not Found');
    await tick();
    expect(bannerText()).toContain('Download request failed with status: 404 Not Found');
    expect(bannerText()).not.toContain('Error: ');
    expect(screen.getByText('Actualizar ahora')).toBeTruthy();
  });

  it('hides for good after "Ahora no"', async () => {
    installBridge({ 'plugin:updater|check': () => OFFER });
    render(<UpdateBanner />);
    await tick(2500);
    fireEvent.click(screen.getByRole('button', { name: 'Ahora no' }));
    await tick(60000);
    expect(document.querySelector('.upd-banner')).toBeNull();
  });

  it('shows an install started elsewhere and offers no second one', async () => {
    const held = deferred<null>();
    installBridge({ 'plugin:updater|check': () => OFFER, 'plugin:updater|download_and_install': () => held.promise });
    render(<UpdateBanner />);
    await tick(2500);
    const running = installUpdate(OFFER);
    await tick();
    expect(bannerText()).toContain('Descargando e instalando… 0%');
    expect(screen.queryByText('Actualizar ahora')).toBeNull();
    held.reject('network down');
    await expect(running).rejects.toBe('network down');
    await tick();
    // The failure belongs to whoever started the install.
    expect(bannerText()).toContain('Actualiza para las últimas mejoras y arreglos.');
    expect(screen.getByText('Actualizar ahora')).toBeTruthy();
  });
});

describe('an update while other work runs', () => {
  beforeEach(() => vi.useFakeTimers());

  const sub = () => document.querySelector('.upd-sub')?.textContent;
  const settingsSub = () => screen.getByText('Actualizaciones').parentElement?.textContent;

  // Whatever of the page's work that changes the player's files is running
  // when "Actualizar ahora" is pressed ends before anything is downloaded.
  it.each<[WorkKind, string]>([
    ['mods', 'mods:graficos-ciudad'],
    ['installer', 'Descarga'],
    ['graphics', 'preset:alto'],
    ['gamemode', 'enable'],
  ])('waits for the running %s work, saying so, then installs', async (kind, what) => {
    const work = deferred<string>();
    const bridge = installBridge({
      'plugin:updater|check': () => OFFER,
      'plugin:updater|download_and_install': () => null,
      'plugin:process|restart': () => null,
    });
    const running = runWork(kind, what, () => work.promise);
    render(<UpdateBanner />);
    await tick(2500);
    fireEvent.click(screen.getByText('Actualizar ahora'));
    await tick();
    expect(sub()).toBe(WORK_BUSY);
    expect(document.querySelector('.upd-prog')).not.toBeNull();
    expect(bridge.callsOf('plugin:updater|download_and_install')).toEqual([]);

    work.resolve('hecho');
    await expect(running).resolves.toBe('hecho');
    await tick();
    expect(bridge.names().filter((n) => n !== 'plugin:updater|check')).toEqual([
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ]);
  });

  it('waits while the launcher still runs work the page has lost sight of', async () => {
    const install = deferred<null>();
    let channel = 0;
    const bridge = installBridge({
      'plugin:updater|check': () => OFFER,
      'plugin:autostart|is_enabled': () => false,
      fivem_size: () => 0,
      set_close_to_tray: () => null,
      'plugin:updater|download_and_install': (args) => {
        channel = (args.onEvent as { __channel: number }).__channel;
        return install.promise;
      },
      'plugin:process|restart': () => null,
    });
    await updateFromBothPlaces();
    const send = (...events: DownloadEvent[]) =>
      act(() => {
        for (const e of events) window.__TOLV_CHANNEL__!(channel, e);
      });
    await send({ event: 'Started', data: { contentLength: 100 } }, progress(100), { event: 'Finished' });
    expect(sub()).toBe('Descargando e instalando… 100%');
    expect(settingsSub()).toContain('Versión actual: 0.24.3');

    await send({ event: 'Waiting' });
    expect(sub()).toBe(WORK_BUSY);
    expect(settingsSub()).toContain(WORK_BUSY);
    expect(document.querySelector('.set-prog')).not.toBeNull();

    await send({ event: 'Resumed' });
    expect(sub()).toBe('Descargando e instalando… 100%');
    expect(settingsSub()).not.toContain(WORK_BUSY);
    expect(bridge.callsOf('plugin:process|restart')).toEqual([]);
    install.resolve(null);
    await tick();
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
  });
});

describe('update banner failures and installs started elsewhere', () => {
  beforeEach(() => vi.useFakeTimers());

  // The page's own style sheets, so that the computed style is the real one.
  const styles = join(__dirname, '..', 'styles');
  const styled: HTMLStyleElement[] = [];
  beforeEach(() => {
    const files = readdirSync(styles).filter((f) => f.endsWith('.css'));
    expect(files).toContain('settings.css');
    for (const file of files) {
      const el = document.createElement('style');
      el.textContent = readFileSync(join(styles, file), 'utf8');
      document.head.append(el);
      styled.push(el);
    }
  });
  afterEach(() => {
    for (const el of styled.splice(0)) el.remove();
  });

  const sub = () => document.querySelector('.upd-sub') as HTMLElement;

  it.each([
    ['a long network failure',
      'error sending request for url (https://updates.tolvanique.example/releases/0.25.0/Tolvanique-Launcher_0.25.0_x64-setup.exe): ' +
        'connection closed before message completed while the installer was still being received over a slow link'],
    ['a signature refusal behind "Error: "',
      'Error: The signature was created with a different key than the one provided. The installer was kept out and nothing changed.'],
    ['a long path without blanks',
      'C:\\Users\\jugador\\AppData\\Local\\Temp\\tolvanique-update-0.25.0\\Tolvanique-Launcher_0.25.0_x64-setup.exe.partial.download.lock'],
  ])('shows %s whole and lets it wrap', async (_n, failure) => {
    installBridge({
      'plugin:updater|check': () => OFFER,
      'plugin:updater|download_and_install': () => Promise.reject(failure),
    });
    render(<UpdateBanner />);
    await tick(2500);
    fireEvent.click(screen.getByText('Actualizar ahora'));
    await tick();
    const shown = failure.replace('Error: ', '');
    expect(sub().textContent).toBe(shown);
    expect(sub().className).toBe('upd-sub err');
    // Nothing from the line up to the banner cuts it off or keeps it on one
    // line, and a long word breaks rather than running out of the banner.
    const chain: HTMLElement[] = [];
    for (let el: HTMLElement | null = sub(); el; el = el.parentElement) {
      chain.push(el);
      if (el.classList.contains('upd-banner')) break;
    }
    const cuts = (el: HTMLElement) => {
      const st = getComputedStyle(el);
      return /^(nowrap|pre)$/.test(st.whiteSpace) || st.textOverflow === 'ellipsis' || /\d/.test(st.height + st.maxHeight);
    };
    expect(chain.filter(cuts).map((el) => el.className)).toEqual([]);
    expect(getComputedStyle(sub()).overflow).not.toBe('hidden');
    expect(['anywhere', 'break-word']).toContain(getComputedStyle(sub()).overflowWrap);
  });

  it.each<[string, DownloadEvent[], number]>([
    ['before the size is known', [], 0],
    ['a quarter in', [{ event: 'Started', data: { contentLength: 400 } }, progress(100)], 25],
  ])('shows an install the settings screen started after its own failed, %s', async (_n, events, percent) => {
    const settingsInstall = deferred<null>();
    let calls = 0;
    let channel = 0;
    installBridge({
      'plugin:updater|check': () => OFFER,
      'plugin:autostart|is_enabled': () => false,
      fivem_size: () => 0,
      set_close_to_tray: () => null,
      'plugin:updater|download_and_install': (args) => {
        if (calls++ === 0) return Promise.reject('Download request failed with status: 404 Not Found');
        channel = (args.onEvent as { __channel: number }).__channel;
        return settingsInstall.promise;
      },
    });
    await updateFromBothPlaces();
    expect(sub().textContent).toBe('Download request failed with status: 404 Not Found');

    fireEvent.click(screen.getByRole('button', { name: 'Buscar ahora' }));
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Actualizar a v0.25.0' }));
    await tick();
    await act(() => {
      for (const e of events) window.__TOLV_CHANNEL__!(channel, e);
    });
    expect(sub().textContent).toBe(`Descargando e instalando… ${percent}%`);
    expect(sub().className).toBe('upd-sub');
    expect((document.querySelector('.upd-banner .upd-prog > div') as HTMLElement).style.width).toBe(`${percent}%`);
    expect(screen.queryByText('Actualizar ahora')).toBeNull();

    // The settings screen's failure is its own; the banner offers the update again.
    settingsInstall.reject('network down');
    await tick();
    expect(sub().textContent).toBe('Actualiza para las últimas mejoras y arreglos.');
    expect(screen.getByText('Actualizar ahora')).toBeTruthy();
  });
});

describe('the page shell and the banner', () => {
  const ANA: AccountProfile = {
    name: 'Ana',
    avatar: '',
    tier: 'admin',
    tierLabel: 'Admin',
    permissions: { whitelisted: true },
  };

  function start(handlers: Record<string, Handler> = {}) {
    vi.useFakeTimers({ now: Date.parse('2025-06-01T12:00:00Z') });
    const bridge = installBridge({
      get_saved_token: () => 'tok',
      refresh_profile: () => ANA,
      fivem_size: () => 0,
      set_presence: () => null,
      clear_presence: () => null,
      logout: () => null,
      set_close_to_tray: () => null,
      'plugin:updater|check': () => OFFER,
      ...handlers,
    });
    installFetch({ '/api/status': json({ online: true, players: 1, maxPlayers: 2 }), '/api/launcher/events': json({ events: [] }) });
    render(<App />);
    return bridge;
  }

  it('cancels the check when the player signs out first, and starts anew on the next sign-in', async () => {
    const bridge = start({ discord_login: () => ({ token: 'new', profile: ANA }) });
    await tick(1700);
    await tick(2000);
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar sesión' }));
    await tick();
    expect(screen.getByText('Iniciar sesión con Discord')).toBeTruthy();
    await tick(10000);
    expect(bridge.callsOf('plugin:updater|check')).toEqual([]);

    fireEvent.click(screen.getByText('Iniciar sesión con Discord'));
    await tick();
    expect(document.querySelector('.side')).not.toBeNull();
    await tick(2499);
    expect(bridge.callsOf('plugin:updater|check')).toEqual([]);
    await tick(1);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(document.querySelector('.upd-banner')?.textContent).toContain('Nueva versión 0.25.0 disponible');
  });

  it.each([
    [null, true],
    ['0', false],
    ['1', true],
    ['no', true],
  ])('sends the stored close-to-tray choice %j at start: %s', async (stored, enabled) => {
    if (stored !== null) localStorage.setItem('tolv-tray', stored);
    const bridge = start();
    await tick();
    expect(bridge.callsOf('set_close_to_tray')).toEqual([{ cmd: 'set_close_to_tray', args: { enabled } }]);
  });
});
