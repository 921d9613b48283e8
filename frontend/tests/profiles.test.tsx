import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GraphicsTab } from '../screens/Graphics';
import type { HardwareSummary } from '../screens/graphics-logic';
import { ProfilesTab } from '../screens/Profiles';
import {
  estimateFps,
  graphicsDemand,
  hardwareScore,
  PROFILE_KEY,
  PROFILES,
  readActiveProfile,
  saveActiveProfile,
} from '../screens/profiles-logic';
import { resetWork, runWork, WORK_BUSY } from '../shell/work';
import { deferred, FakeAudioContext, installBridge, tick, type Handler } from './doubles';

const hw = (vram_gb: number, cores: number, ram_gb: number, gpu_discrete: boolean): HardwareSummary => ({
  cpu: 'CPU',
  cores,
  ram_gb,
  gpu: 'GPU',
  vram_gb,
  gpu_discrete,
});

describe('profiles', () => {
  it('each write the same 22 nodes, leaving VSync and DX_Version alone', () => {
    const nodes = Object.keys(PROFILES[0].settings);
    expect(nodes).toHaveLength(22);
    for (const p of PROFILES) expect(Object.keys(p.settings)).toEqual(nodes);
    expect(nodes).not.toContain('VSync');
    expect(nodes).not.toContain('DX_Version');
    expect(PROFILES.map((p) => p.settings.LodScale)).toEqual(['0.300000', '1.000000', '0.600000']);
  });
});

describe('FPS estimate', () => {
  const [competitivo, cine, vanilla] = PROFILES.map((p) => graphicsDemand(p.settings));

  it('profile demands are 6, 100 (129.8 held) and 48', () => {
    expect([competitivo, cine, vanilla]).toEqual([6, 100, 48]);
  });

  // [hardware, score, FPS of competitivo, cinematografico, vanillaplus, FPS at demand 0]
  it.each<[string, HardwareSummary | null, number, number[], number]>([
    ['no summary', null, 50, [65, 20, 40], 70],
    ['top: 8 GB, 12 cores, 16 GB, discrete', hw(8, 12, 16, true), 91, [105, 50, 80], 110],
    ['mid: 4 GB, 6 cores, 8 GB, discrete (59.5 up)', hw(4, 6, 8, true), 60, [75, 20, 50], 80],
    ['integrated: 0 GB, 4 cores, 8 GB (23.46)', hw(0, 4, 8, false), 23, [40, 20, 20], 45],
    ['lowest integrated (17.46)', hw(0, 2, 4, false), 17, [35, 20, 20], 40],
  ])('%s', (_, summary, score, fps, idle) => {
    expect(hardwareScore(summary)).toBe(score);
    expect([competitivo, cine, vanilla].map((d) => estimateFps(score, d))).toEqual(fps);
    expect(estimateFps(score, 0)).toBe(idle);
  });

  it.each([
    ['a number with trailing text', { ShadowQuality: '2x' }, 18],
    ['text that is not a number', { ShadowQuality: 'abc' }, 0],
    ['leading blanks and an exponent', { LodScale: '  5e-1' }, 6],
    ['a flag written True', { UltraShadows_Enabled: 'True', DoF: '1' }, 0],
    ['flags written true', { UltraShadows_Enabled: 'true', DoF: 'true', TXAA_Enabled: 'true' }, 13],
    ['nodes that do not count', { AnisotropicFiltering: '16', VSync: '1', LightsQuality: '2' }, 0],
    ['a negative sum', { ShadowQuality: '-3' }, 0],
    ['an overflowing value', { ShadowQuality: '1e999', ReflectionQuality: '-1e999' }, 0],
    ['halves round up', { ReflectionMSAA: '1.25' }, 2],
  ])('demand of %s', (_, settings, demand) => {
    expect(graphicsDemand(settings)).toBe(demand);
  });

  it.each([
    [200, 0, 200],
    [91, 0, 110],
    [50, 6, 65],
    [50, 100, 20],
    // 22 + 0.95 × 10 − 0 = 31.5 → 6.3 → 30
    [10, 0, 30],
  ])('score %d at demand %d gives %d FPS', (score, demand, fps) => {
    expect(estimateFps(score, demand)).toBe(fps);
  });
});

describe('stored profile', () => {
  it('reads what was saved under tolv-profile, empty when nothing is', () => {
    expect(readActiveProfile()).toBe('');
    expect(saveActiveProfile('vanillaplus')).toBe(true);
    expect(localStorage.getItem(PROFILE_KEY)).toBe('vanillaplus');
    expect(PROFILE_KEY).toBe('tolv-profile');
    expect(readActiveProfile()).toBe('vanillaplus');
  });
});

// ---- the screen against a bridge double

const TOP = hw(8, 12, 16, true);

function open(handlers: Record<string, Handler> = {}) {
  const bridge = installBridge({
    detect_hardware: () => ({ ...TOP, gpu: 'NVIDIA GeForce RTX 3060' }),
    recommend_preset: () => ({ preset: 'ultra', score: 90, reason: '' }),
    read_graphics_settings: () => ({}),
    settings_state: () => ({ exists: true, has_backup: false, path: null }),
    is_fivem_running: () => false,
    apply_graphics_custom: () => 22,
    ...handlers,
  });
  const view = render(<ProfilesTab />);
  return { bridge, ...view };
}

const applyButtons = () => [...document.querySelectorAll('.pf-card .opt-btn')] as HTMLButtonElement[];
const message = () => document.querySelector('.profiles > .opt-msg')?.textContent ?? null;
const bench = () => document.querySelector('.pf-bench')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  FakeAudioContext.instances = [];
  vi.stubGlobal('AudioContext', FakeAudioContext);
});
afterEach(() => resetWork());

describe('profiles screen', () => {
  it('shows each card with its estimate and demand meter', async () => {
    open({ read_graphics_settings: () => ({ ShadowQuality: '0' }) });
    await tick();
    expect([...document.querySelectorAll('.pf-fps')].map((e) => e.textContent)).toEqual([
      '~105 FPS estimados',
      '~50 FPS estimados',
      '~80 FPS estimados',
    ]);
    expect([...document.querySelectorAll('.pf-meter-label')].map((e) => e.textContent)).toEqual([
      'Exigencia gráfica 6%',
      'Exigencia gráfica 100%',
      'Exigencia gráfica 48%',
    ]);
    expect(bench()).toBe('Tu PC ahora: ~110 FPS estimadosestimado según tu hardware (NVIDIA GeForce RTX 3060 · 8 GB)');
  });

  it('applies a profile: the 22 nodes, the stored id, the mark and before → after', async () => {
    const { bridge } = open({ read_graphics_settings: () => PROFILES[2].settings });
    await tick();
    fireEvent.click(applyButtons()[0]);
    await tick();
    expect(bridge.callsOf('apply_graphics_custom')).toEqual([
      { cmd: 'apply_graphics_custom', args: { settings: PROFILES[0].settings } },
    ]);
    expect(localStorage.getItem('tolv-profile')).toBe('competitivo');
    expect(document.querySelector('.pf-card.on .pf-active')?.textContent).toBe('Activo');
    expect(message()).toBe('✓ Perfil «Competitivo» aplicado. FPS estimado: 80 → 105. Ábrelo en FiveM para verlo.');
    expect(bench()).toMatch(/^Tu PC ahora: ~105 FPS/);
    // The active profile's button stays usable and applies it again.
    fireEvent.click(applyButtons()[0]);
    await tick();
    expect(message()).toBe('✓ Perfil «Competitivo» aplicado. FPS estimado: 105 → 105. Ábrelo en FiveM para verlo.');
    expect(FakeAudioContext.instances.flatMap((c) => c.tones).filter((t) => t.freq[0]?.[0] === 520)).toHaveLength(2);
  });

  it('without current settings estimates "—" and reports the same figure twice', async () => {
    open({ detect_hardware: () => Promise.reject('x') });
    await tick();
    expect(document.querySelector('.pf-bench')).toBeNull();
    fireEvent.click(applyButtons()[1]);
    await tick();
    expect(message()).toBe('✓ Perfil «Cinematográfico» aplicado. FPS estimado: 20 → 20. Ábrelo en FiveM para verlo.');
  });

  it('a failed apply changes nothing and stores nothing', async () => {
    localStorage.setItem('tolv-profile', 'vanillaplus');
    open({ apply_graphics_custom: () => Promise.reject('Error: Aún no hay ajustes de FiveM. Abre FiveM al menos una vez.') });
    await tick();
    fireEvent.click(applyButtons()[0]);
    await tick();
    expect(message()).toBe('✖ Aún no hay ajustes de FiveM. Abre FiveM al menos una vez.');
    expect(localStorage.getItem('tolv-profile')).toBe('vanillaplus');
    expect(document.querySelector('.pf-card.on')?.textContent).toContain('Vanilla+');
  });

  it.each([
    ['FiveM runs', { is_fivem_running: () => true }, /FiveM está abierto\. Ciérralo para aplicar un perfil/],
    ['no settings file', { settings_state: () => ({ exists: false, has_backup: false, path: null }) }, /Abre FiveM al menos una vez para poder aplicar perfiles/],
    ['the state read fails', { settings_state: () => Promise.reject('x') }, /Abre FiveM al menos una vez para poder aplicar perfiles/],
  ])('%s: a note and every button off', async (_, handlers, note) => {
    open(handlers as Record<string, Handler>);
    await tick();
    expect(screen.getByText(note)).toBeTruthy();
    expect(applyButtons().every((b) => b.disabled)).toBe(true);
  });

  it('a stored id that matches no profile marks none', async () => {
    localStorage.setItem('tolv-profile', 'extremo');
    open();
    await tick();
    expect(document.querySelector('.pf-card.on')).toBeNull();
  });

  it('refuses to start while a graphics write from another screen runs', async () => {
    const preset = deferred<unknown>();
    const graphics = render(<GraphicsTab />);
    const { bridge } = open({ apply_graphics_preset: () => preset.promise });
    await tick();
    fireEvent.click(document.querySelector('.gfx-card .opt-btn')!);
    await tick();
    graphics.unmount();
    expect(applyButtons().every((b) => b.disabled)).toBe(true);
    // A start that gets through anyway is turned away by the page-wide lock.
    await expect(runWork('graphics', 'profile:competitivo', async () => 'x')).rejects.toBe(WORK_BUSY);
    preset.resolve('competitivo');
    await tick();
    expect(bridge.callsOf('apply_graphics_custom')).toEqual([]);
    expect(applyButtons().every((b) => !b.disabled)).toBe(true);
  });

  it('a screen opened again while its apply runs shows it, and then its outcome', async () => {
    const held = deferred<unknown>();
    const first = open({ apply_graphics_custom: () => held.promise });
    await tick();
    fireEvent.click(applyButtons()[2]);
    await tick();
    first.unmount();
    open({ apply_graphics_custom: () => held.promise });
    await tick();
    expect(applyButtons()[2].textContent).toBe('Aplicando…');
    held.resolve(22);
    await tick();
    expect(localStorage.getItem('tolv-profile')).toBe('vanillaplus');
    expect(message()).toMatch(/^✓ Perfil «Vanilla\+» aplicado\./);
    expect(document.querySelector('.pf-card.on')?.textContent).toContain('Vanilla+');
  });
});
