import { fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Mods } from '../screens/Mods';
import { installClick, safetyOf, sizeText } from '../screens/mods-logic';
import type { CatalogEntry } from '../service/records';
import { installCatalogMod, TEST_MOD_ID, type InstalledMod } from '../shell/mods';
import { resetWork, WORK_BUSY } from '../shell/work';
import { deferred, installBridge, installFetch, json, networkError, tick, type Handler, type Route } from './doubles';

const entry = (id: string, over: Partial<CatalogEntry> = {}): CatalogEntry => ({
  id,
  name: `Mod ${id}`,
  version: '1.0',
  url: `https://cdn.example/${id}.zip`,
  sha256: 'ab'.repeat(32),
  dest: 'mods',
  safety: 'seguro',
  category: 'Gráficos',
  size_mb: 12.5,
  description: `Descripción de ${id}`,
  ...over,
});

const HUD = entry('hud', { name: 'HUD Neón' });
const RISKY = entry('luces', { name: 'Luces', safety: 'riesgoso' });
const BANNED = entry('trucos', { name: 'Trucos', safety: 'bloqueado', dest: 'plugins' });
const ODD = entry('raro', { name: 'Raro', safety: 'experimental' });
const GUIDED = entry('reshade', { name: 'ReShade', kind: 'guided', official_url: 'https://reshade.example/', safety: 'bloqueado' });
const TEST = entry(TEST_MOD_ID, { name: 'Comprobación' });
const CATALOG = [HUD, RISKY, TEST, BANNED, GUIDED, ODD];

const installedMod = (id: string, name = `Mod ${id}`): InstalledMod => ({
  id,
  name,
  version: '1',
  dest: 'mods',
  file_count: 2,
  files: [],
});

describe('mods rules', () => {
  it.each([
    ['seguro', 'seguro'],
    ['riesgoso', 'riesgoso'],
    ['bloqueado', 'bloqueado'],
    ['experimental', 'riesgoso'],
    [undefined, 'riesgoso'],
    ['Seguro', 'riesgoso'],
  ])('safety %s counts as %s', (safety, level) => {
    expect(safetyOf({ ...HUD, safety: safety as string })).toBe(level);
  });

  it.each([
    [0.5, 'ligero'],
    [undefined, 'ligero'],
    [1, '1 MB'],
    [12.5, '12.5 MB'],
  ])('size %s reads %s', (mb, textOut) => {
    expect(sizeText(mb)).toBe(textOut);
  });

  it('asks a second click of entries that are not safe, one entry at a time', () => {
    expect(installClick(HUD, '')).toEqual({ pending: '', install: true });
    expect(installClick(RISKY, '')).toEqual({ pending: 'luces', install: false });
    expect(installClick(BANNED, 'luces')).toEqual({ pending: 'trucos', install: false });
    expect(installClick(BANNED, 'trucos')).toEqual({ pending: '', install: true });
    expect(installClick(ODD, '')).toEqual({ pending: 'raro', install: false });
  });
});

interface Setup {
  handlers?: Record<string, Handler>;
  catalog?: Route;
  installed?: InstalledMod[];
}

function page({ handlers = {}, catalog = json({ mods: CATALOG }), installed = [] }: Setup = {}) {
  const state = { installed: [...installed] };
  const bridge = installBridge({
    installed_mods: () => state.installed,
    install_mod: (args) => {
      const e = args.entry as CatalogEntry;
      state.installed.push(installedMod(e.id, e.name));
      return 'Instalado — 2 archivo(s) aplicados con copia de seguridad.';
    },
    uninstall_mod: (args) => {
      const m = state.installed.find((x) => x.id === args.id);
      state.installed = state.installed.filter((x) => x.id !== args.id);
      return `«${m?.name}» desinstalado y tus archivos originales restaurados.`;
    },
    'plugin:opener|open_url': () => null,
    ...handlers,
  });
  installFetch({ '/api/launcher/catalog': catalog });
  return { bridge, state };
}

const cardOf = (name: string) =>
  [...document.querySelectorAll('.mod-card')].find((c) => c.querySelector('.mod-name')?.textContent === name) as HTMLElement;
const cardButton = (name: string) => within(cardOf(name)).getByRole('button');
const message = () => document.querySelector('.opt-msg');
const text = () => document.body.textContent ?? '';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => resetWork());

describe('mods screen', () => {
  it('shows the catalogue in its order without the test entry, each card in its safety style', async () => {
    page({ installed: [installedMod(TEST_MOD_ID, 'Comprobación'), installedMod('local-mapa', 'Mapa')] });
    render(<Mods />);
    await tick();
    const names = [...document.querySelectorAll('.mod-card .mod-name')].map((e) => e.textContent);
    expect(names).toEqual(['HUD Neón', 'Luces', 'Trucos', 'ReShade', 'Raro']);
    expect([...document.querySelectorAll('.mod-card')].map((e) => e.className)).toEqual([
      'mod-card safe',
      'mod-card warn',
      'mod-card danger',
      'mod-card danger',
      'mod-card warn',
    ]);
    expect(within(cardOf('Raro')).getByText(/Riesgoso/)).toBeTruthy();
    expect(within(cardOf('HUD Neón')).getByText('Gráficos · 12.5 MB')).toBeTruthy();
    // Installed rows leave the test mod out; the self-test offers its removal.
    const rows = [...document.querySelectorAll('.mi-row .mi-name')].map((e) => e.textContent);
    expect(rows).toEqual(['Mapa']);
    expect(text()).toContain('2 archivo(s) · mods\\');
    expect(screen.getByRole('button', { name: 'Quitar prueba' })).toBeTruthy();
  });

  it.each([
    ['the catalogue failing', networkError],
    ['a catalogue of only the test entry', json({ mods: [TEST] }) as Route],
  ])('%s: the empty text', async (_n, catalog) => {
    page({ catalog, installed: [installedMod(TEST_MOD_ID)] });
    render(<Mods />);
    await tick();
    expect(text()).toContain('Aún no hay mods en el catálogo. Puedes instalar los tuyos arriba.');
    expect(message()).toBeNull();
  });

  it('shows no self-test block without the test entry, even with the test mod installed', async () => {
    page({ catalog: json({ mods: [HUD] }), installed: [installedMod(TEST_MOD_ID)] });
    render(<Mods />);
    await tick();
    expect(document.querySelector('.mod-verify')).toBeNull();
    expect(document.querySelector('.mi-row')).toBeNull();
  });

  it('installs a safe entry on the first click and names it before the answer', async () => {
    const { bridge } = page();
    render(<Mods />);
    await tick();
    fireEvent.click(cardButton('HUD Neón'));
    await tick();
    expect(bridge.callsOf('install_mod')[0].args).toEqual({
      entry: { id: 'hud', name: 'HUD Neón', version: '1.0', url: 'https://cdn.example/hud.zip', sha256: 'ab'.repeat(32), dest: 'mods' },
    });
    expect(message()?.className).toBe('opt-msg ok');
    expect(message()?.textContent).toBe('HUD Neón: Instalado — 2 archivo(s) aplicados con copia de seguridad.');
    expect(cardButton('HUD Neón').textContent).toBe('Quitar');
    expect(bridge.callsOf('installed_mods')).toHaveLength(2);
  });

  it('asks a second click of risky and banned entries, moving the confirmation between them', async () => {
    const { bridge } = page();
    render(<Mods />);
    await tick();
    fireEvent.click(cardButton('Luces'));
    await tick();
    expect(bridge.callsOf('install_mod')).toHaveLength(0);
    expect(cardButton('Luces').textContent).toBe('Confirmar');
    expect(cardButton('Luces').className).toBe('mod-btn confirm');
    expect(within(cardOf('Luces')).getByText(/¿Instalarlo igualmente\?/)).toBeTruthy();

    fireEvent.click(cardButton('Trucos'));
    await tick();
    expect(cardButton('Luces').textContent).toBe('Instalar');
    expect(within(cardOf('Luces')).queryByText(/¿Instalarlo igualmente\?/)).toBeNull();
    expect(cardButton('Trucos').textContent).toBe('Confirmar');
    expect(bridge.callsOf('install_mod')).toHaveLength(0);

    fireEvent.click(cardButton('Trucos'));
    await tick();
    expect(bridge.callsOf('install_mod').map((c) => (c.args.entry as CatalogEntry).id)).toEqual(['trucos']);
    expect(document.querySelector('.mod-confirm')).toBeNull();
  });

  it('sends a guided entry to its official page, never to install_mod, and removes it once installed', async () => {
    const { bridge } = page();
    const view = render(<Mods />);
    await tick();
    expect(cardButton('ReShade').textContent).toBe('Descargar (oficial)');
    fireEvent.click(cardButton('ReShade'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: 'https://reshade.example/' } },
    ]);
    expect(bridge.callsOf('install_mod')).toHaveLength(0);
    view.unmount();

    page({ installed: [installedMod('reshade', 'ReShade')] });
    render(<Mods />);
    await tick();
    expect(cardButton('ReShade').textContent).toBe('Quitar');
  });

  it('shows a failing command after the cross and keeps the card installable', async () => {
    page({ handlers: { install_mod: () => { throw 'Error: Cierra FiveM antes de instalar mods.'; } } });
    render(<Mods />);
    await tick();
    fireEvent.click(cardButton('HUD Neón'));
    await tick();
    expect(message()?.className).toBe('opt-msg err');
    expect(message()?.textContent).toBe('✖ Cierra FiveM antes de instalar mods.');
    expect(cardButton('HUD Neón').textContent).toBe('Instalar');
  });

  it('runs the self-test install and removal with their own texts', async () => {
    const { bridge } = page();
    render(<Mods />);
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Verificar' }));
    await tick();
    expect((bridge.callsOf('install_mod')[0].args.entry as CatalogEntry).id).toBe(TEST_MOD_ID);
    expect(message()?.textContent).toBe('✅ Se pudo instalar. El sistema de mods, los permisos y las rutas funcionan en tu PC.');
    expect(document.querySelector('.mi-row')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Quitar prueba' }));
    await tick();
    expect(bridge.callsOf('uninstall_mod')[0].args).toEqual({ id: TEST_MOD_ID });
    expect(message()?.textContent).toBe('✅ Se eliminó correctamente. El desinstalado y la restauración funcionan.');
    expect(screen.getByRole('button', { name: 'Verificar' })).toBeTruthy();
  });

  it('holds the mod lock across leaving and coming back: nothing else starts, and the result lands on return', async () => {
    const held = deferred<string>();
    const { bridge } = page({ handlers: { install_mod: () => held.promise } });
    const first = render(<Mods />);
    await tick();
    fireEvent.click(cardButton('HUD Neón'));
    await tick();
    expect(cardButton('HUD Neón').textContent).toBe('Instalando…');
    first.unmount();

    render(<Mods />);
    await tick();
    expect(cardButton('HUD Neón').textContent).toBe('Instalando…');
    for (const b of [cardButton('HUD Neón'), cardButton('Luces'), screen.getByRole('button', { name: 'Verificar' }),
      screen.getByRole('button', { name: 'Elegir archivo' })]) {
      expect((b as HTMLButtonElement).disabled).toBe(true);
      fireEvent.click(b);
    }
    await expect(installCatalogMod(RISKY)).rejects.toBe(WORK_BUSY);
    await tick();
    expect(bridge.callsOf('install_mod')).toHaveLength(1);
    expect(bridge.callsOf('plugin:dialog|open')).toHaveLength(0);

    held.resolve('Instalado — 1 archivo(s) aplicados con copia de seguridad.');
    await tick();
    expect(message()?.textContent).toBe('HUD Neón: Instalado — 1 archivo(s) aplicados con copia de seguridad.');
    expect((cardButton('Luces') as HTMLButtonElement).disabled).toBe(false);
  });

  it('tells that another screen holds the mods while its work runs', async () => {
    page();
    const held = deferred<string>();
    const { runModWork } = await import('../shell/mods');
    const other = runModWork('repair:vanilla', () => held.promise);
    render(<Mods />);
    await tick();
    expect(text()).toContain('Hay otra operación con tus mods en curso.');
    held.resolve('ok');
    await other;
    await tick();
    expect(text()).not.toContain('Hay otra operación');
    // Another screen's outcome is not this screen's message.
    expect(message()).toBeNull();
  });
});

describe('local mods', () => {
  const analysis = (known: boolean) => ({
    name: 'Mapa',
    dest: known ? 'plugins' : 'unknown',
    kind: known ? 'ReShade o plugin' : 'No identificado',
    file_count: 3,
    known,
  });

  it.each([
    ['a detected destination', true, 'plugins', undefined],
    ['an undetected one, the default', false, 'mods', undefined],
    ['an undetected one, the player’s choice', false, 'citizen', 'citizen'],
  ])('installs into %s', async (_n, known, dest, choice) => {
    const { bridge } = page({
      handlers: {
        'plugin:dialog|open': () => 'C:\\Descargas\\mapa.zip',
        analyze_local_mod: () => analysis(known),
        install_local_mod: () => '«mapa» instalado — 3 archivo(s) en mods\\ con copia de seguridad.',
      },
    });
    render(<Mods />);
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Elegir archivo' }));
    await tick();
    expect(bridge.callsOf('plugin:dialog|open')[0].args).toEqual({
      options: {
        multiple: false,
        directory: false,
        filters: [{ name: 'Mods de FiveM', extensions: ['zip', 'oiv', 'rpf', 'asi', 'dll'] }],
      },
    });
    expect(bridge.callsOf('analyze_local_mod')[0].args).toEqual({ path: 'C:\\Descargas\\mapa.zip' });
    expect(text()).toContain(known ? 'plugins (ReShade / .asi)' : 'No pudimos deducir el destino con seguridad.');
    if (choice) {
      fireEvent.change(document.querySelector('.mib-select')!, { target: { value: choice } });
    }
    fireEvent.click(screen.getByRole('button', { name: 'Instalar aquí' }));
    await tick();
    expect(bridge.callsOf('install_local_mod')[0].args).toEqual({ path: 'C:\\Descargas\\mapa.zip', destOverride: dest });
    expect(message()?.textContent).toBe('«mapa» instalado — 3 archivo(s) en mods\\ con copia de seguridad.');
    expect(document.querySelector('.mib-analysis')).toBeNull();
  });

  it('keeps the analysis after a failed install, and drops it on cancel', async () => {
    page({
      handlers: {
        'plugin:dialog|open': (args) => ((args.options as { directory: boolean }).directory ? 'C:\\Mods\\Mapa' : null),
        analyze_local_mod: () => analysis(true),
        install_local_mod: () => { throw 'Cierra FiveM antes de instalar mods.'; },
      },
    });
    render(<Mods />);
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Elegir carpeta' }));
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Instalar aquí' }));
    await tick();
    expect(message()?.textContent).toBe('✖ Cierra FiveM antes de instalar mods.');
    expect(document.querySelector('.mib-analysis')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    await tick();
    expect(document.querySelector('.mib-analysis')).toBeNull();
    expect(message()?.textContent).toBe('✖ Cierra FiveM antes de instalar mods.');
  });

  it.each([
    ['cancelling the dialog', () => null],
    ['a list instead of one path', () => ['C:\\a.zip']],
    ['a dialog that cannot open', () => { throw 'no display'; }],
  ])('%s leaves the box idle and the message empty', async (_n, dialog) => {
    const { bridge } = page({ handlers: { 'plugin:dialog|open': dialog } });
    render(<Mods />);
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Elegir archivo' }));
    await tick();
    expect(bridge.callsOf('analyze_local_mod')).toHaveLength(0);
    expect(screen.getByRole('button', { name: 'Elegir archivo' })).toBeTruthy();
    expect(message()).toBeNull();
  });

  it('a failed analysis shows its error and returns to the idle box', async () => {
    page({
      handlers: {
        'plugin:dialog|open': () => 'C:\\roto.zip',
        analyze_local_mod: () => { throw 'ZIP inválido: central directory not found'; },
      },
    });
    render(<Mods />);
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Elegir archivo' }));
    await tick();
    expect(message()?.textContent).toBe('✖ ZIP inválido: central directory not found');
    expect(screen.getByRole('button', { name: 'Elegir archivo' })).toBeTruthy();
  });
});
