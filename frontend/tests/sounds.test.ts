import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeAudioContext } from './doubles';

async function loadSounds() {
  vi.resetModules();
  return import('../shell/sounds');
}

beforeEach(() => {
  FakeAudioContext.instances = [];
});

describe('mute flag', () => {
  it.each([
    ['1', true],
    ['0', false],
    ['true', false],
    [null, false],
  ])('"tolv-mute" holding %j at load -> muted %s', async (stored, muted) => {
    if (stored !== null) localStorage.setItem('tolv-mute', stored);
    const s = await loadSounds();
    expect(s.isMuted()).toBe(muted);
  });

  it('stores every change at once', async () => {
    const s = await loadSounds();
    s.setMuted(true);
    expect(localStorage.getItem('tolv-mute')).toBe('1');
    expect(s.isMuted()).toBe(true);
    s.setMuted(false);
    expect(localStorage.getItem('tolv-mute')).toBe('0');
    expect(s.isMuted()).toBe(false);
  });
});

describe('tones', () => {
  it('plays one oscillator with its envelope and stops it just after the tone', async () => {
    vi.stubGlobal('AudioContext', FakeAudioContext);
    const s = await loadSounds();
    s.playClick();
    s.playTone(520, 0.1, 0.04, 'triangle');
    const ctx = FakeAudioContext.instances[0];
    expect(FakeAudioContext.instances).toHaveLength(1);
    const [click, tri] = ctx.tones;
    expect(click.type).toBe('sine');
    expect(click.freq).toEqual([[300, 5]]);
    expect(click.gain).toEqual([
      ['set', 0.0001, 5],
      ['ramp', 0.035, 5.01],
      ['ramp', 0.0001, 5.09],
    ]);
    expect(click.started).toBe(true);
    expect(click.stopAt).toBeCloseTo(5.11);
    expect(click.chain).toEqual(['gain', 'destination']);
    expect(tri.type).toBe('triangle');
  });

  it('plays nothing while muted, and a two-tone sound checks the flag at its second tone', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('AudioContext', FakeAudioContext);
    const s = await loadSounds();
    s.setMuted(true);
    s.playClick();
    expect(FakeAudioContext.instances).toHaveLength(0);

    s.setMuted(false);
    s.playLaunch();
    const ctx = FakeAudioContext.instances[0];
    expect(ctx.tones.map((t) => t.freq[0][0])).toEqual([170]);
    s.setMuted(true);
    vi.advanceTimersByTime(70);
    expect(ctx.tones).toHaveLength(1);

    s.setMuted(false);
    s.playSuccess();
    vi.advanceTimersByTime(69);
    expect(ctx.tones.map((t) => t.freq[0][0])).toEqual([170, 520]);
    vi.advanceTimersByTime(1);
    expect(ctx.tones.map((t) => t.freq[0][0])).toEqual([170, 520, 700]);
  });

  it('stays silent when no audio context can be made, and tries again next time', async () => {
    let attempts = 0;
    class Refusing {
      constructor() {
        attempts++;
        throw new Error('no audio device');
      }
    }
    vi.stubGlobal('AudioContext', Refusing);
    const s = await loadSounds();
    expect(() => s.playClick()).not.toThrow();
    expect(() => s.playClick()).not.toThrow();
    expect(attempts).toBe(2);
    expect(s.getAudioContext()).toBeNull();
  });
});
