import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountProfile, ServerStatus } from '../service/records';
import { App, FREE_SLOT_BODY, FREE_SLOT_TITLE } from '../app/App';
import { CONNECT_COMMAND, SERVICE_BASE_URL } from '../shell/settings';
import {
  FakeAudioContext,
  deferred,
  installBridge,
  installFetch,
  json,
  networkError,
  response,
  text,
  tick,
  type Handler,
  type Route,
} from './doubles';

const START = Date.parse('2025-06-01T12:00:00Z');

const ANA: AccountProfile = {
  name: 'Ana',
  avatar: '',
  tier: 'admin',
  tierLabel: 'Admin',
  permissions: { whitelisted: true },
};
const ONLINE = { online: true, players: 12, maxPlayers: 48 };

interface StartOptions {
  handlers?: Record<string, Handler>;
  routes?: Record<string, Route>;
}

function start({ handlers = {}, routes = {} }: StartOptions = {}) {
  vi.useFakeTimers({ now: START });
  const bridge = installBridge({
    get_saved_token: () => 'tok',
    refresh_profile: () => ANA,
    fivem_size: () => 0,
    set_presence: () => null,
    clear_presence: () => null,
    logout: () => null,
    open_fivem: () => 'C:\\FiveM\\FiveM.exe',
    'plugin:opener|open_url': () => null,
    'plugin:notification|is_permission_granted': () => true,
    'plugin:notification|request_permission': () => 'granted',
    'plugin:notification|notify': () => null,
    ...handlers,
  });
  const web = installFetch({
    '/api/status': json(ONLINE),
    '/api/launcher/events': json({ events: [] }),
    ...routes,
  });
  const view = render(<App />);
  return { bridge, web, ...view };
}

/** Starts the page and waits out the splash. */
async function started(opts?: StartOptions) {
  const s = start(opts);
  await tick(1700);
  return s;
}

/** A status route that answers from a script, one entry per request. */
function statusSequence(...answers: Array<ServerStatus | 'fail'>): Route {
  let i = 0;
  return () => {
    const a = answers[Math.min(i++, answers.length - 1)];
    if (a === 'fail') throw new TypeError('Failed to fetch');
    return response(JSON.stringify(a));
  };
}

const inMainShell = () => document.querySelector('.side') !== null;
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const serverText = () => document.querySelector('.tb-server-text')?.textContent;

beforeEach(() => {
  FakeAudioContext.instances = [];
  vi.stubGlobal('AudioContext', FakeAudioContext);
});

describe('splash and session check', () => {
  it('keeps the splash for exactly 1,700 ms, then goes straight to the main shell', async () => {
    start();
    await tick(1699);
    expect(document.querySelector('.splash')).not.toBeNull();
    expect(screen.queryByText('Comprobando tu sesión…')).toBeNull();
    await tick(1);
    expect(document.querySelector('.splash')).toBeNull();
    expect(screen.queryByText('Comprobando tu sesión…')).toBeNull();
    expect(inMainShell()).toBe(true);
  });

  it('shows the session check while the start-up check is still running at 1,700 ms', async () => {
    const refresh = deferred<AccountProfile>();
    start({ handlers: { refresh_profile: () => refresh.promise } });
    await tick(1700);
    expect(screen.getByText('Comprobando tu sesión…')).toBeTruthy();
    expect(serverText()).toBe('12/48 en la ciudad');
    refresh.resolve(ANA);
    await tick();
    expect(inMainShell()).toBe(true);
  });

  it.each([
    ['no saved token', { get_saved_token: () => null }],
    ['the token read failing', { get_saved_token: () => Promise.reject('store down') }],
    ['the refresh failing', { refresh_profile: () => Promise.reject('Error: sesión caducada') }],
    ['a refresh without profile', { refresh_profile: () => null }],
  ])('%s leads to the sign-in gate without a message', async (_n, handlers) => {
    await started({ handlers: handlers as Record<string, Handler> });
    expect(button('Iniciar sesión con Discord')).toBeTruthy();
    expect(document.querySelector('.auth-err')).toBeNull();
  });
});

describe('sign-in gate', () => {
  it('signs in: busy while Discord answers, then the main shell', async () => {
    const login = deferred<unknown>();
    const { bridge } = await started({
      handlers: { get_saved_token: () => null, discord_login: () => login.promise },
    });
    fireEvent.click(button('Iniciar sesión con Discord'));
    await tick();
    const busy = button('Esperando Discord…') as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    login.resolve({ token: 'new', profile: ANA });
    await tick();
    expect(inMainShell()).toBe(true);
    expect(bridge.callsOf('discord_login')).toEqual([{ cmd: 'discord_login', args: {} }]);
  });

  it('stays at the gate, enabled and silent, when the result has no profile', async () => {
    await started({
      handlers: { get_saved_token: () => null, discord_login: () => ({ token: 't', profile: null }) },
    });
    fireEvent.click(button('Iniciar sesión con Discord'));
    await tick();
    expect((button('Iniciar sesión con Discord') as HTMLButtonElement).disabled).toBe(false);
    expect(document.querySelector('.auth-err')).toBeNull();
    expect(inMainShell()).toBe(false);
  });

  it('shows the failure without its "Error: " and clears it on the next attempt', async () => {
    const second = deferred<unknown>();
    let n = 0;
    await started({
      handlers: {
        get_saved_token: () => null,
        discord_login: () => (n++ === 0 ? Promise.reject('Error: Inicio de sesión rechazado. Error: 403') : second.promise),
      },
    });
    fireEvent.click(button('Iniciar sesión con Discord'));
    await tick();
    expect(document.querySelector('.auth-err')?.textContent).toBe('Inicio de sesión rechazado. Error: 403');
    fireEvent.click(button('Iniciar sesión con Discord'));
    await tick();
    expect(document.querySelector('.auth-err')).toBeNull();
  });

  it('opens the application page from the footer link', async () => {
    const { bridge } = await started({ handlers: { get_saved_token: () => null } });
    fireEvent.click(screen.getByText('Postula en la web'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: SERVICE_BASE_URL + '/postular' } },
    ]);
  });
});

describe('whitelist gate', () => {
  it.each([
    [true, true],
    ['sí', true],
    [1, true],
    [false, false],
    [0, false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('whitelisted %j admits: %s', async (value, admitted) => {
    const profile = { ...ANA, permissions: value === undefined ? {} : { whitelisted: value } };
    await started({ handlers: { refresh_profile: () => profile } });
    expect(inMainShell()).toBe(admitted);
    expect(screen.queryByText('Hola, Ana') !== null).toBe(!admitted);
  });

  it('stands in the name initial for a missing avatar, ringed in the role colour', async () => {
    await started({
      handlers: { refresh_profile: () => ({ ...ANA, name: 'émilio', tier: 'Admin', permissions: {} }) },
    });
    expect(document.querySelector('.gate-mark')?.textContent).toBe('É');
    expect(document.querySelector('.gate-avatar')).toBeNull();
  });

  it('shows the avatar with a ring in the role colour', async () => {
    await started({
      handlers: {
        refresh_profile: () => ({ ...ANA, avatar: 'https://cdn.example/a.png', tier: 'soporte', permissions: {} }),
      },
    });
    const img = document.querySelector('.gate-avatar') as HTMLImageElement;
    expect(img.src).toBe('https://cdn.example/a.png');
    expect(img.style.borderColor).toBe('rgb(157, 123, 214)');
  });

  it.each([
    ['on the whitelist gate', { whitelisted: false }, '.gate-avatar', '.gate-mark'],
    ['in the sidebar chip', { whitelisted: true }, '.userchip-avatar', '.userchip-badge'],
  ])('falls back to the initial when the avatar cannot be shown, %s', async (_where, permissions, img, initial) => {
    let avatar = 'https://cdn.example/broken.png';
    await started({ handlers: { refresh_profile: () => ({ ...ANA, name: 'bea', avatar, permissions }) } });
    fireEvent.error(document.querySelector(img) as HTMLImageElement);
    await tick();
    expect(document.querySelector(img)).toBeNull();
    expect(document.querySelector(initial)?.textContent).toBe('B');

    // A refresh that brings a new picture gives it its own try.
    avatar = 'https://cdn.example/new.png';
    window.dispatchEvent(new Event('focus'));
    await tick();
    expect((document.querySelector(img) as HTMLImageElement | null)?.src).toBe(avatar);
  });

  it('re-checks: busy meanwhile, then the main shell for a whitelisted answer', async () => {
    const refreshed = deferred<AccountProfile>();
    let n = 0;
    const { bridge } = await started({
      handlers: {
        refresh_profile: () => (n++ === 0 ? { ...ANA, permissions: { whitelisted: false } } : refreshed.promise),
      },
    });
    fireEvent.click(button('Ya me aceptaron · comprobar'));
    await tick();
    expect((button('Comprobando…') as HTMLButtonElement).disabled).toBe(true);
    refreshed.resolve(ANA);
    await tick();
    expect(inMainShell()).toBe(true);
    expect(bridge.callsOf('refresh_profile').at(-1)?.args).toEqual({ token: 'tok' });
  });

  it('re-check without a saved token does nothing and shows nothing', async () => {
    let token: string | null = 'tok';
    const { bridge } = await started({
      handlers: {
        get_saved_token: () => token,
        refresh_profile: () => ({ ...ANA, permissions: {} }),
      },
    });
    token = null;
    const before = bridge.callsOf('refresh_profile').length;
    fireEvent.click(button('Ya me aceptaron · comprobar'));
    await tick();
    expect(bridge.callsOf('refresh_profile')).toHaveLength(before);
    expect(screen.getByText('Hola, Ana')).toBeTruthy();
    expect(document.querySelector('.auth-err')).toBeNull();
  });

  it('shows a failed re-check and keeps the profile', async () => {
    let n = 0;
    await started({
      handlers: {
        refresh_profile: () => (n++ === 0 ? { ...ANA, permissions: {} } : Promise.reject('Error: sesión caducada')),
      },
    });
    fireEvent.click(button('Ya me aceptaron · comprobar'));
    await tick();
    expect(document.querySelector('.auth-err')?.textContent).toBe('sesión caducada');
    expect(screen.getByText('Hola, Ana')).toBeTruthy();
  });

  it('"Cambiar cuenta" clears the presence, logs out and returns to the sign-in gate', async () => {
    const { bridge } = await started({ handlers: { refresh_profile: () => ({ ...ANA, permissions: {} }) } });
    fireEvent.click(button('Cambiar cuenta'));
    await tick();
    const names = bridge.names();
    expect(names.indexOf('clear_presence')).toBeLessThan(names.indexOf('logout'));
    expect(button('Iniciar sesión con Discord')).toBeTruthy();
  });
});

describe('title bar', () => {
  it.each([
    ['no status yet', networkError, 'Conectando…', false],
    ['the body null', text('null'), 'Conectando…', false],
    ['online', json({ online: true, players: 3, maxPlayers: 64 }), '3/64 en la ciudad', true],
    ['offline', json({ online: false, players: 0, maxPlayers: 64 }), 'Servidor offline', false],
    ['an error object', json({ error: 'x' }, 500), 'Servidor offline', false],
  ] as Array<[string, Route, string, boolean]>)('%s', async (_n, route, text, on) => {
    await started({ routes: { '/api/status': route } });
    expect(serverText()).toBe(text);
    expect(document.querySelector('.tb-dot')?.classList.contains('on')).toBe(on);
  });

  it('sends the window buttons and drags only from its own background', async () => {
    const handlers = Object.fromEntries(
      ['minimize', 'toggle_maximize', 'close', 'start_dragging'].map((c) => [`plugin:window|${c}`, () => null]),
    );
    const { bridge } = await started({ handlers });
    fireEvent.click(button('Minimizar'));
    fireEvent.click(button('Maximizar'));
    fireEvent.click(button('Cerrar'));
    const bar = document.querySelector('.titlebar')!;
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(document.querySelector('.tb-left')!, { button: 0, detail: 1 });
    fireEvent.mouseDown(document.querySelector('.tb-name')!, { button: 0, detail: 1 });
    fireEvent.mouseDown(document.querySelector('.tb-server-text')!, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    await tick();
    expect(bridge.names().filter((n) => n.startsWith('plugin:window|'))).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
      'plugin:window|start_dragging',
      'plugin:window|start_dragging',
      'plugin:window|toggle_maximize',
    ]);
    expect(bridge.callsOf('plugin:window|close')[0].args).toEqual({ label: 'main' });
  });
});

describe('presence', () => {
  it('follows every status answer every 45 s while a profile is present', async () => {
    const { bridge, web } = await started({
      routes: { '/api/status': statusSequence(ONLINE, ONLINE, 'fail', 'fail', { online: false }) },
    });
    const sent = () => bridge.callsOf('set_presence').map((c) => c.args);
    expect(sent()).toEqual([{ details: 'En el launcher', state: '12/48 en la ciudad' }]);
    await tick(45000);
    expect(sent()).toHaveLength(2);
    expect(sent()[1]).toEqual({ details: 'En el launcher', state: '12/48 en la ciudad' });
    await tick(45000); // the read fails: the status goes away, which is a change
    expect(sent()).toHaveLength(3);
    expect(sent()[2]).toEqual({ details: 'En el launcher', state: 'Tolvanique RP' });
    await tick(45000); // fails again: nothing changed
    expect(sent()).toHaveLength(3);
    await tick(45000);
    expect(sent()).toHaveLength(4);
    expect(web.paths().filter((p) => p === '/api/status')).toHaveLength(5);
  });

  it('is published at the whitelist gate and never without a profile', async () => {
    const gate = await started({ handlers: { refresh_profile: () => ({ ...ANA, permissions: {} }) } });
    expect(gate.bridge.callsOf('set_presence').map((c) => c.args)).toEqual([
      { details: 'En el launcher', state: '12/48 en la ciudad' },
    ]);
    gate.unmount();

    const out = await started({ handlers: { get_saved_token: () => null } });
    await tick(90000);
    expect(out.bridge.callsOf('set_presence')).toHaveLength(0);
  });
});

describe('free-slot notification', () => {
  const full = { online: true, players: 48, maxPlayers: 48 };
  const free = { online: true, players: 47, maxPlayers: 48 };

  it('notifies once when a full server frees a slot', async () => {
    const { bridge } = await started({ routes: { '/api/status': statusSequence(full, free, free, full, free) } });
    const notes = () => bridge.callsOf('plugin:notification|notify');
    expect(notes()).toHaveLength(0);
    await tick(45000);
    expect(notes()).toEqual([
      { cmd: 'plugin:notification|notify', args: { title: FREE_SLOT_TITLE, body: FREE_SLOT_BODY } },
    ]);
    await tick(45000);
    await tick(45000);
    expect(notes()).toHaveLength(1);
    await tick(45000);
    expect(notes()).toHaveLength(2);
  });

  it.each([
    ['granted', 1],
    ['denied', 0],
  ])('asks for permission first; answer %s -> %d notification', async (answer, count) => {
    const { bridge } = await started({
      routes: { '/api/status': statusSequence(full, free) },
      handlers: {
        'plugin:notification|is_permission_granted': () => false,
        'plugin:notification|request_permission': () => answer,
      },
    });
    await tick(45000);
    const names = bridge.names().filter((n) => n.startsWith('plugin:notification'));
    expect(names.slice(0, 2)).toEqual([
      'plugin:notification|is_permission_granted',
      'plugin:notification|request_permission',
    ]);
    expect(bridge.callsOf('plugin:notification|notify')).toHaveLength(count);
  });
});

describe('session refresh', () => {
  it('refreshes every 240 s and on focus; a lost token signs out and clears the presence each time', async () => {
    let token: string | null = 'tok';
    const { bridge } = await started({ handlers: { get_saved_token: () => token } });
    expect(bridge.callsOf('refresh_profile')).toHaveLength(1);
    await tick(240000);
    expect(bridge.callsOf('refresh_profile')).toHaveLength(2);
    token = null;
    window.dispatchEvent(new Event('focus'));
    await tick();
    expect(button('Iniciar sesión con Discord')).toBeTruthy();
    expect(bridge.callsOf('clear_presence')).toHaveLength(1);
    window.dispatchEvent(new Event('focus'));
    await tick();
    expect(bridge.callsOf('clear_presence')).toHaveLength(2);
  });

  it('signs in without a press once the service answers, and a failed refresh changes nothing', async () => {
    let up = false;
    await started({
      handlers: { refresh_profile: () => (up ? ANA : Promise.reject('No se pudo contactar')) },
    });
    expect(button('Iniciar sesión con Discord')).toBeTruthy();
    up = true;
    window.dispatchEvent(new Event('focus'));
    await tick();
    expect(inMainShell()).toBe(true);
    up = false;
    await tick(240000);
    expect(inMainShell()).toBe(true);
  });

  it('goes to the whitelist gate when the refreshed profile lost the whitelist', async () => {
    let profile: AccountProfile = ANA;
    await started({ handlers: { refresh_profile: () => profile } });
    profile = { ...ANA, permissions: { whitelisted: false } };
    await tick(240000);
    expect(screen.getByText('Hola, Ana')).toBeTruthy();
  });
});

describe('navigation', () => {
  const tones = () => FakeAudioContext.instances.reduce((n, c) => n + c.tones.length, 0);

  it('lists the fourteen tabs in four groups and marks the active one', async () => {
    await started();
    const titles = [...document.querySelectorAll('.nav-sec-title')].map((e) => e.textContent);
    expect(titles).toEqual(['Jugar', 'Rendimiento', 'Contenido', 'Sistema']);
    const items = [...document.querySelectorAll('.nav-item')].map((e) => e.textContent);
    expect(items).toEqual([
      'Inicio',
      'Novedades',
      'Mi ciudad',
      'Ranking',
      'Optimizar',
      'Gráficos',
      'Perfiles',
      'Instalar FiveM',
      'Mods',
      'Reparar',
      'Crashes',
      'Galería',
      'Confianza',
      'Ajustes',
    ]);
    expect(document.querySelector('.nav-item.on')?.textContent).toBe('Inicio');
  });

  it('clicks once per real change; the active tab does nothing', async () => {
    await started();
    fireEvent.click(button('Inicio'));
    await tick();
    expect(tones()).toBe(0);
    fireEvent.click(button('Novedades'));
    await tick();
    expect(tones()).toBe(1);
    expect(document.querySelector('.nav-item.on')?.textContent).toBe('Novedades');
    expect(document.querySelector('.home')).toBeNull();
  });

  it('opens each screen at its top, wherever the last one was scrolled to', async () => {
    await started();
    const main = document.querySelector('.main') as HTMLElement;
    main.scrollTop = 300;
    fireEvent.click(button('Novedades'));
    await tick();
    expect(main.scrollTop).toBe(0);
  });

  it('switches inside a view transition when the web view has them', async () => {
    const updates: Array<Promise<void> | void> = [];
    const doc = document as unknown as { startViewTransition?: (update: () => Promise<void> | void) => unknown };
    doc.startViewTransition = (update) => {
      updates.push(update());
      return {};
    };
    try {
      await started();
      fireEvent.click(button('Ranking'));
      expect(updates).toHaveLength(1);
      let drawn = false;
      void (updates[0] as Promise<void>).then(() => {
        drawn = document.querySelector('.nav-item.on')?.textContent === 'Ranking';
      });
      await tick();
      expect(drawn).toBe(true);
    } finally {
      delete doc.startViewTransition;
    }
  });

  it('the tray event and the home link change the tab without a sound', async () => {
    const { bridge } = await started();
    fireEvent.click(document.querySelector('.home-links')!.querySelectorAll('button')[2]);
    await tick();
    expect(document.querySelector('.nav-item.on')?.textContent).toBe('Instalar FiveM');
    bridge.emit('tray://status');
    await tick();
    expect(document.querySelector('.home')).not.toBeNull();
    expect(tones()).toBe(0);
  });

  it('a tray event at a gate opens the home screen once the main shell is reached', async () => {
    const login = deferred<unknown>();
    const { bridge } = await started({
      handlers: { get_saved_token: () => null, discord_login: () => login.promise },
    });
    bridge.emit('tray://status');
    fireEvent.click(button('Iniciar sesión con Discord'));
    login.resolve({ token: 't', profile: ANA });
    await tick();
    expect(document.querySelector('.home')).not.toBeNull();
  });
});

describe('sidebar', () => {
  it('shows the account chip, the version row and flips the mute flag', async () => {
    await started({ handlers: { refresh_profile: () => ({ ...ANA, tier: 'jefe', tierLabel: 'Jefe' }) } });
    expect(document.querySelector('.userchip-badge')?.textContent).toBe('A');
    const tier = document.querySelector('.userchip-tier') as HTMLElement;
    expect(tier.textContent).toBe('Jefe');
    expect(tier.style.color).toBe('rgb(168, 146, 150)');
    expect(document.querySelector('.ver')?.textContent).toBe('v0.24.3 · ' + new URL(SERVICE_BASE_URL).hostname);
    fireEvent.click(button('Silenciar'));
    await tick();
    expect(localStorage.getItem('tolv-mute')).toBe('1');
    fireEvent.click(button('Activar sonidos'));
    await tick();
    expect(localStorage.getItem('tolv-mute')).toBe('0');
    expect(button('Silenciar')).toBeTruthy();
  });

  it('signs out to the sign-in gate', async () => {
    const { bridge } = await started();
    fireEvent.click(button('Cerrar sesión'));
    await tick();
    expect(bridge.names()).toContain('clear_presence');
    expect(bridge.names()).toContain('logout');
    expect(button('Iniciar sesión con Discord')).toBeTruthy();
  });

  it('renders names from the service as text, never as markup', async () => {
    const name = '<img src=x onerror="window.__pwned=1">';
    await started({ handlers: { refresh_profile: () => ({ ...ANA, name }) } });
    expect(document.querySelector('.userchip-name')?.textContent).toBe(name);
    expect(document.querySelector('.home-greet')?.textContent).toBe(`¡Bienvenido de vuelta, ${name}!`);
    expect(document.querySelectorAll('img[src="x"]')).toHaveLength(0);
  });
});

describe('home screen', () => {
  const tile = (label: string) =>
    [...document.querySelectorAll('.stat')].find((s) => s.querySelector('.stat-label')?.textContent === label)!
      .querySelector('.stat-value')!.textContent;

  it.each([
    ['no status', networkError, '—', false],
    ['online and full', json({ online: true, players: 48, maxPlayers: 48 }), '48/48', true],
    ['online without slots', json({ online: true, players: 0, maxPlayers: 0 }), '0/0', false],
    ['offline', json({ online: false, players: 48, maxPlayers: 48 }), 'Offline', false],
  ] as Array<[string, Route, string, boolean]>)('city tile for %s', async (_n, route, value, waitroom) => {
    await started({ routes: { '/api/status': route } });
    expect(tile('En la ciudad')).toBe(value);
    expect(screen.queryByText('La ciudad está llena') !== null).toBe(waitroom);
    expect(tile('Config')).toBe('Segura');
  });

  it.each([
    [() => 1610612736, '1.5 GB'],
    [() => 0, 'No detectado'],
    [() => Promise.reject('boom'), 'No detectado'],
  ])('FiveM tile', async (size, value) => {
    await started({ handlers: { fivem_size: size } });
    expect(tile('FiveM')).toBe(value);
  });

  it('play button: opening, open for 12 s, then idle again', async () => {
    const opened = deferred<string>();
    const { bridge } = await started({ handlers: { open_fivem: () => opened.promise } });
    fireEvent.click(button('ABRIR FIVEM'));
    await tick();
    const btn = button('ABRIENDO FIVEM…') as HTMLButtonElement;
    expect(btn.disabled).toBe(true);
    expect(btn.classList.contains('busy')).toBe(true);
    opened.resolve('C:\\FiveM\\FiveM.exe');
    await tick();
    const launched = button('FIVEM ABIERTO') as HTMLButtonElement;
    expect(launched.disabled).toBe(false);
    expect(launched.classList.contains('busy')).toBe(true);
    expect(document.querySelector('.join-card')?.classList.contains('pulse')).toBe(true);
    expect(bridge.callsOf('set_presence').at(-1)?.args).toEqual({
      details: 'En la ciudad',
      state: '12/48 en la ciudad',
    });
    await tick(11999);
    expect(button('FIVEM ABIERTO')).toBeTruthy();
    await tick(1);
    expect(button('ABRIR FIVEM')).toBeTruthy();
    expect(document.querySelector('.join-card')?.classList.contains('pulse')).toBe(false);
  });

  it('a second press does not cancel the first timer', async () => {
    await started();
    fireEvent.click(button('ABRIR FIVEM'));
    await tick();
    await tick(5000);
    fireEvent.click(button('FIVEM ABIERTO'));
    await tick();
    expect(button('FIVEM ABIERTO')).toBeTruthy();
    await tick(6999);
    expect(button('FIVEM ABIERTO')).toBeTruthy();
    await tick(1);
    expect(button('ABRIR FIVEM')).toBeTruthy();
  });

  it('shows a failed start without "Error: " until the next press', async () => {
    let n = 0;
    await started({
      handlers: {
        open_fivem: () =>
          n++ === 0 ? Promise.reject('Error: No encontramos tu FiveM.exe.') : new Promise(() => {}),
      },
    });
    fireEvent.click(button('ABRIR FIVEM'));
    await tick();
    expect(document.querySelector('.play-err')?.textContent).toBe('No encontramos tu FiveM.exe.');
    expect(button('ABRIR FIVEM')).toBeTruthy();
    fireEvent.click(button('ABRIR FIVEM'));
    await tick();
    expect(document.querySelector('.play-err')).toBeNull();
  });

  it('copies the join command and shows it for 1,800 ms; a refused write shows nothing', async () => {
    const writes: string[] = [];
    let refuse = false;
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText: (t: string) => {
          if (refuse) return Promise.reject(new Error('denied'));
          writes.push(t);
          return Promise.resolve();
        },
      },
    });
    await started();
    expect(document.querySelector('.join-code')?.textContent).toBe(CONNECT_COMMAND);
    fireEvent.click(button('Copiar'));
    await tick();
    expect(writes).toEqual([CONNECT_COMMAND]);
    expect(button('Copiado').classList.contains('ok')).toBe(true);
    await tick(1799);
    expect(button('Copiado')).toBeTruthy();
    await tick(1);
    refuse = true;
    fireEvent.click(button('Copiar'));
    await tick();
    expect(button('Copiar').classList.contains('ok')).toBe(false);
  });

  it('counts down to the next event and moves on when it starts', async () => {
    // Until its first tick the clock reads the page's start; it then ticks every
    // second from when the events arrived (here: as the splash ends, 1.7 s in).
    const events = [
      { title: 'Carrera <b>nocturna</b>', date: new Date(START + 3 * 3600_000).toISOString() },
      { title: 'Atraco', date: START + 66_000, url: 'https://example.org/atraco' },
      { title: 'Antiguo', date: START - 1000 },
    ];
    const { bridge } = await started({ routes: { '/api/launcher/events': json({ events }) } });
    const title = () => document.querySelector('.event-title')?.textContent;
    const badge = () => document.querySelector('.event-badge')?.textContent;
    expect(title()).toBe('Atraco');
    expect(badge()).toBe('1m 6s');
    await tick(1000); // now = START + 2.7 s
    expect(badge()).toBe('1m 3s');
    fireEvent.click(document.querySelector('.event-card')!);
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url').at(-1)?.args).toEqual({ url: 'https://example.org/atraco' });
    await tick(63000); // now = START + 65.7 s: under a second to go
    expect(badge()).toBe('0m 0s');
    await tick(1000); // now = START + 66.7 s: it has started, the next one takes its place
    expect(title()).toBe('Carrera <b>nocturna</b>');
    expect(badge()).toBe('2h 58m 53s');
    const opened = bridge.callsOf('plugin:opener|open_url').length;
    fireEvent.click(document.querySelector('.event-card')!);
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url')).toHaveLength(opened);
  });

  it.each([
    ['no events', json({ events: [] })],
    ['only past events', json({ events: [{ title: 'x', date: START - 1 }] })],
    ['a failed read', networkError],
  ] as Array<[string, Route]>)('shows no event card for %s', async (_n, route) => {
    await started({ routes: { '/api/launcher/events': route } });
    expect(document.querySelector('.event-card')).toBeNull();
  });

  it('opens the web site and the Discord invite', async () => {
    const { bridge } = await started();
    fireEvent.click(button('Web'));
    fireEvent.click(button('Discord'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([
      SERVICE_BASE_URL,
      expect.stringMatching(/^https?:\/\//),
    ]);
  });
});
