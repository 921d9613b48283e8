import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GraphicsTab } from '../screens/Graphics';
import {
  appliedEdits,
  applyLabel,
  fieldOf,
  GRAPHICS_FIELDS,
  gpuSubline,
  graphicsControls,
  needsRestart,
  presetName,
  shownValue,
  sliderPercent,
  sliderPosition,
  sliderText,
  toggledValue,
  type GraphicsField,
  type ToggleField,
} from '../screens/graphics-logic';
import { resetWork } from '../shell/work';
import { deferred, installBridge, tick, type Handler } from './doubles';

const field = (node: string) => fieldOf(node) as GraphicsField;

describe('editor fields', () => {
  it('are the 24 nodes the native side accepts, each once', () => {
    const nodes = GRAPHICS_FIELDS.flatMap((g) => g.fields.map((f) => f.node));
    expect(nodes).toHaveLength(24);
    expect(new Set(nodes).size).toBe(24);
    expect(GRAPHICS_FIELDS.map((g) => g.title)).toEqual([
      'Texturas y detalle',
      'Sombras e iluminación',
      'Reflejos y agua',
      'Antialiasing y postproceso',
      'Vídeo',
    ]);
    expect(nodes.filter((n) => fieldOf(n)?.restart)).toEqual(['VSync', 'DX_Version']);
  });

  it.each([
    ['an edit wins over the file', 'MSAA', { MSAA: '2' }, { MSAA: '4' }, '4'],
    ['the file value otherwise', 'MSAA', { MSAA: '2' }, {}, '2'],
    ['a select defaults to its first option', 'GrassQuality', {}, {}, '0'],
    ['a toggle defaults to off', 'DoF', {}, {}, 'false'],
    ['VSync defaults to its own off value', 'VSync', {}, {}, '0'],
    ['a slider defaults to its right end', 'LodScale', {}, {}, '1'],
    ['an unknown select value is shown as it is', 'TextureQuality', { TextureQuality: '7' }, {}, '7'],
  ])('shown value: %s', (_, node, current, edits, shown) => {
    expect(shownValue(field(node), current, edits)).toBe(shown);
  });

  it.each([
    ['VSync', '1', '0'],
    ['VSync', '0', '1'],
    ['VSync', 'true', '1'],
    ['DoF', 'true', 'false'],
    ['DoF', 'True', 'true'],
    ['DoF', '1', 'true'],
    ['DoF', 'false', 'true'],
  ])('toggle %s showing %j stores %j on a press', (node, shown, next) => {
    expect(toggledValue(field(node) as ToggleField, shown)).toBe(next);
  });

  it.each([
    ['1', 1, '100%'],
    ['0.000000', 0, '0%'],
    ['0.337000', 0.337, '34%'],
    ['0.005', 0.005, '1%'],
    ['0.5x', 0.5, '50%'],
    ['abc', 0, '0%'],
    ['1.700000', 1, '100%'],
    ['-0.2', 0, '0%'],
  ])('slider value %j sits at %d and reads %s', (text, position, percent) => {
    expect(sliderPosition(text)).toBeCloseTo(position, 10);
    expect(sliderPercent(sliderPosition(text))).toBe(percent);
  });

  it.each([
    [0.35, '0.350000'],
    [0, '0.000000'],
    [1, '1.000000'],
    [0.1 + 0.2, '0.300000'],
    [0.349, '0.350000'],
    [1.2, '1.000000'],
  ])('slider at %d writes %s', (position, text) => {
    expect(sliderText(position)).toBe(text);
  });

  it('counts edited nodes, also those put back, and notes a restart', () => {
    expect(applyLabel({})).toBe('Aplicar');
    expect(applyLabel({ MSAA: '0', SSAO: '1', LodScale: '0.500000' })).toBe('Aplicar (3)');
    expect(needsRestart({ MSAA: '0' })).toBe(false);
    expect(needsRestart({ MSAA: '0', DX_Version: '2' })).toBe(true);
  });

  it('counts as applied only the edits the re-read file holds as sent', () => {
    const sent = { MSAA: '2', LightsQuality: '1', VSync: '0' };
    // LightsQuality is not in the file, so nothing was written for it.
    expect(appliedEdits(sent, { MSAA: '2', VSync: '0' })).toBe(2);
    expect(appliedEdits(sent, {})).toBe(0);
  });

  it.each([
    [{ gpu_discrete: true, vram_gb: 8 }, '8 GB VRAM · dedicada'],
    [{ gpu_discrete: false, vram_gb: 2 }, '2 GB VRAM · integrada'],
    [{ gpu_discrete: false, vram_gb: 0 }, 'integrada'],
    [{ gpu_discrete: true, vram_gb: 0 }, 'dedicada'],
  ])('graphics card sub-line %j', (hw, text) => {
    expect(gpuSubline({ cpu: '', cores: 4, ram_gb: 8, gpu: '', ...hw })).toBe(text);
  });

  it('names a preset, or gives back an unknown id', () => {
    expect(presetName('balanceado')).toBe('Balanceado');
    expect(presetName('extremo')).toBe('extremo');
  });
});

describe('which graphics controls are usable', () => {
  const idle = { exists: true, fivemRunning: false, writing: false, editorWriting: false, editsCount: 1 };
  it.each([
    ['idle', idle, { preset: true, restore: true, editorApply: true, discard: true }],
    ['FiveM running', { ...idle, fivemRunning: true }, { preset: false, restore: false, editorApply: false, discard: true }],
    ['no settings file', { ...idle, exists: false }, { preset: false, restore: true, editorApply: false, discard: true }],
    ['another write runs', { ...idle, writing: true }, { preset: false, restore: false, editorApply: false, discard: true }],
    ['the editor writes', { ...idle, writing: true, editorWriting: true }, { preset: false, restore: false, editorApply: false, discard: false }],
    ['nothing edited', { ...idle, editsCount: 0 }, { preset: true, restore: true, editorApply: false, discard: true }],
  ])('%s', (_, state, expected) => {
    expect(graphicsControls(state)).toEqual(expected);
  });
});

// ---- the screen against a bridge double

const HW = { cpu: 'AMD Ryzen 5 5600X', cores: 12, ram_gb: 16, gpu: 'NVIDIA GeForce RTX 3060', vram_gb: 12, gpu_discrete: true };
const FILE = { MSAA: '0', VSync: '1', LodScale: '0.337000', TextureQuality: '7', DoF: 'True' };

function open(handlers: Record<string, Handler> = {}) {
  const bridge = installBridge({
    detect_hardware: () => HW,
    recommend_preset: () => ({ preset: 'ultra', score: 90, reason: '' }),
    settings_state: () => ({ exists: true, has_backup: false, path: 'C:\\x\\gta5_settings.xml' }),
    is_fivem_running: () => false,
    read_graphics_settings: () => FILE,
    ...handlers,
  });
  const view = render(<GraphicsTab />);
  return { bridge, ...view };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const editorApply = () => document.querySelector('.gfxe .btn-apply') as HTMLButtonElement;
const presetButtons = () => [...document.querySelectorAll('.gfx-card .opt-btn')] as HTMLButtonElement[];
const screenMessage = () => document.querySelector('.gfx > .opt-msg')?.textContent ?? null;
const editorMessage = () => document.querySelector('.gfxe .opt-msg')?.textContent ?? null;

async function openEditor() {
  fireEvent.click(button(/Editor manual/));
  await tick();
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => resetWork());

describe('graphics screen', () => {
  it('shows the hardware, marks the recommendation and keeps presets off until the state is read', async () => {
    const state = deferred<unknown>();
    const { bridge } = open({ settings_state: () => state.promise });
    await tick();
    expect(presetButtons().every((b) => b.disabled)).toBe(true);
    expect(document.querySelector('.hw-rec-pill')?.textContent).toBe('Recomendado: Ultra');
    expect(document.querySelector('.gfx-card.rec')?.textContent).toContain('Para ti');
    expect([...document.querySelectorAll('.hw-sub')].map((e) => e.textContent)).toEqual(['12 GB VRAM · dedicada', '12 hilos']);
    state.resolve({ exists: true, has_backup: false, path: null });
    await tick();
    expect(presetButtons().every((b) => !b.disabled)).toBe(true);
    expect(bridge.names().slice(-2)).toEqual(['settings_state', 'is_fivem_running']);
  });

  it('a failed hardware read offers a retry instead of spinning', async () => {
    let n = 0;
    open({ detect_hardware: () => (n++ === 0 ? Promise.reject('pool caído') : HW) });
    await tick();
    expect(document.querySelector('.hw-card .spinner-sm')).toBeNull();
    expect(document.querySelector('.hw-card')?.textContent).toContain('No pudimos leer tu hardware.');
    fireEvent.click(button('Reintentar'));
    await tick();
    expect(document.querySelector('.hw-value')?.textContent).toBe('NVIDIA GeForce RTX 3060');
  });

  it('applies a preset, marks it and reads the state again, so the restore appears', async () => {
    let backup = false;
    const { bridge } = open({
      settings_state: () => ({ exists: true, has_backup: backup, path: null }),
      apply_graphics_preset: () => {
        backup = true;
        return 'balanceado';
      },
    });
    await tick();
    expect(screen.queryByRole('button', { name: /Restaurar mi configuración/ })).toBeNull();
    fireEvent.click(presetButtons()[1]);
    await tick();
    expect(bridge.callsOf('apply_graphics_preset')).toEqual([{ cmd: 'apply_graphics_preset', args: { preset: 'balanceado' } }]);
    expect(screenMessage()).toBe('✓ Preset “Balanceado” aplicado. Ábrelo en FiveM para verlo. (Copia de seguridad guardada.)');
    expect(document.querySelector('.gfx-card.on')?.textContent).toContain('Aplicado');
    expect(button(/Restaurar mi configuración/).disabled).toBe(false);
  });

  it('a preset that ended while the player was away lands on the next visit', async () => {
    const preset = deferred<unknown>();
    const first = open({ apply_graphics_preset: () => preset.promise });
    await tick();
    fireEvent.click(presetButtons()[2]);
    await tick();
    first.unmount();
    preset.resolve('ultra');
    await tick();
    open();
    await tick();
    expect(screenMessage()).toBe('✓ Preset “Ultra” aplicado. Ábrelo en FiveM para verlo. (Copia de seguridad guardada.)');
    expect(document.querySelector('.gfx-card.on')?.textContent).toContain('Ultra');
  });

  it('while FiveM runs every write is off, the restore too; discard stays', async () => {
    open({
      is_fivem_running: () => true,
      settings_state: () => ({ exists: true, has_backup: true, path: null }),
    });
    await tick();
    await openEditor();
    expect(screen.getByText(/FiveM está abierto\. Ciérralo para poder aplicar los gráficos/)).toBeTruthy();
    expect(presetButtons().every((b) => b.disabled)).toBe(true);
    expect(button(/Restaurar mi configuración/).disabled).toBe(true);
    fireEvent.click(screen.getByRole('switch', { name: 'Profundidad de campo' }));
    expect(editorApply().textContent).toBe('Aplicar (1)');
    expect(editorApply().disabled).toBe(true);
    expect(button('Descartar cambios').disabled).toBe(false);
  });

  it('restores, clears the applied mark and shows a failure as it came', async () => {
    let fail = false;
    open({
      settings_state: () => ({ exists: true, has_backup: true, path: null }),
      apply_graphics_preset: () => 'ultra',
      restore_graphics: () => (fail ? Promise.reject('Error: No hay copia de seguridad para restaurar.') : null),
    });
    await tick();
    fireEvent.click(presetButtons()[2]);
    await tick();
    fireEvent.click(button(/Restaurar mi configuración/));
    await tick();
    expect(screenMessage()).toBe('✓ Restaurada tu configuración original de gráficos.');
    expect(document.querySelector('.gfx-card.on')).toBeNull();
    fail = true;
    fireEvent.click(button(/Restaurar mi configuración/));
    await tick();
    expect(screenMessage()).toBe('✖ No hay copia de seguridad para restaurar.');
  });

  it('without a settings file: the neutral note, no presets, and no editor', async () => {
    open({ settings_state: () => ({ exists: false, has_backup: false, path: null }) });
    await tick();
    expect(screen.getByText(/Abre FiveM al menos una vez para que podamos ajustar/)).toBeTruthy();
    expect(presetButtons().every((b) => b.disabled)).toBe(true);
    await openEditor();
    expect(document.querySelector('.gfxe')).toBeNull();
    expect(screen.getByText('Abre FiveM al menos una vez para poder editar los gráficos.')).toBeTruthy();
  });
});

describe('graphics editor', () => {
  it('shows the file values', async () => {
    open();
    await tick();
    await openEditor();
    const slider = (name: string) => screen.getByRole('slider', { name }).closest('.gfxe-slider')!.textContent;
    expect(slider('Distancia de dibujado')).toBe('34%');
    expect(slider('Densidad de ciudad')).toBe('100%');
    expect(slider('Desenfoque de movimiento')).toBe('100%');
    expect(screen.getByRole('switch', { name: 'Sincronización vertical (VSync)' }).getAttribute('aria-checked')).toBe('true');
    // "True" is not the on value.
    expect(screen.getByRole('switch', { name: 'Profundidad de campo' }).getAttribute('aria-checked')).toBe('false');
    expect((screen.getByRole('combobox', { name: 'Antialiasing (MSAA)' }) as HTMLSelectElement).value).toBe('0');
    expect(editorApply().textContent).toBe('Aplicar');
    expect(editorApply().disabled).toBe(true);
  });

  it('sends only the edited nodes, counts what the file shows, and reads it again', async () => {
    let file: Record<string, string> = { ...FILE };
    let backup = false;
    const { bridge } = open({
      settings_state: () => ({ exists: true, has_backup: backup, path: null }),
      read_graphics_settings: () => file,
      apply_graphics_custom: (args) => {
        const sent = args.settings as Record<string, string>;
        // Like the native side: only nodes the file holds are written.
        for (const [k, v] of Object.entries(sent)) if (k in file) file = { ...file, [k]: v };
        backup = true;
        return Object.keys(sent).length;
      },
    });
    await tick();
    await openEditor();
    fireEvent.click(screen.getByRole('switch', { name: 'Sincronización vertical (VSync)' }));
    fireEvent.input(screen.getByRole('slider', { name: 'Distancia de dibujado' }), { target: { value: '0.35' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Calidad de luces' }), { target: { value: '2' } });
    // Changed and changed back: still sent.
    const msaa = screen.getByRole('combobox', { name: 'Antialiasing (MSAA)' });
    fireEvent.change(msaa, { target: { value: '4' } });
    fireEvent.change(msaa, { target: { value: '0' } });
    expect(editorApply().textContent).toBe('Aplicar (4)');
    expect(editorApply().disabled).toBe(false);
    fireEvent.click(editorApply());
    await tick();
    expect(bridge.callsOf('apply_graphics_custom')).toEqual([
      { cmd: 'apply_graphics_custom', args: { settings: { VSync: '0', LodScale: '0.350000', LightsQuality: '2', MSAA: '0' } } },
    ]);
    // LightsQuality is not in the file: three took effect.
    expect(editorMessage()).toBe('✓ 3 ajuste(s) aplicados. Ábrelo en FiveM para verlo. Algunos requieren reiniciar el juego.');
    expect(editorApply().textContent).toBe('Aplicar');
    expect(editorApply().disabled).toBe(true);
    expect(screen.getByRole('slider', { name: 'Distancia de dibujado' }).closest('.gfxe-slider')!.textContent).toBe('35%');
    expect(button(/Restaurar mi configuración/)).toBeTruthy();
    // The untouched select with an unknown value was never sent.
    expect(bridge.callsOf('apply_graphics_custom')[0].args.settings).not.toHaveProperty('TextureQuality');
  });

  it('keeps the edits after a failed apply; discard reads the file again', async () => {
    const { bridge } = open({ apply_graphics_custom: () => Promise.reject('Error: Cierra FiveM antes de cambiar los gráficos.') });
    await tick();
    await openEditor();
    fireEvent.click(screen.getByRole('switch', { name: 'FXAA' }));
    fireEvent.click(editorApply());
    await tick();
    expect(editorMessage()).toBe('✖ Cierra FiveM antes de cambiar los gráficos.');
    expect(editorApply().textContent).toBe('Aplicar (1)');
    fireEvent.click(button('Descartar cambios'));
    await tick();
    expect(editorApply().textContent).toBe('Aplicar');
    expect(bridge.callsOf('read_graphics_settings')).toHaveLength(2);
    // The message stays until the next apply.
    expect(editorMessage()).toBe('✖ Cierra FiveM antes de cambiar los gráficos.');
  });

  it('one write at a time: a running preset blocks the editor, and its end frees it', async () => {
    const preset = deferred<unknown>();
    open({ apply_graphics_preset: () => preset.promise });
    await tick();
    await openEditor();
    fireEvent.click(screen.getByRole('switch', { name: 'FXAA' }));
    fireEvent.click(presetButtons()[0]);
    await tick();
    expect(presetButtons()[0].textContent).toBe('Aplicando…');
    expect(editorApply().textContent).toBe('Aplicar (1)');
    expect(editorApply().disabled).toBe(true);
    preset.resolve('competitivo');
    await tick();
    expect(editorApply().textContent).toBe('Aplicar (1)');
    expect(editorApply().disabled).toBe(false);
  });
});
