import { render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EMBER_COUNT, EmbersCanvas, drawFrame, spawnEmber, type Ember } from '../shell/Embers';

function fakeContext() {
  const arcs: Array<[number, number, number]> = [];
  const alphas: number[] = [];
  const ctx = {
    arcs,
    alphas,
    transforms: [] as number[][],
    clears: 0,
    fillStyle: '',
    set globalAlpha(a: number) {
      alphas.push(a);
    },
    get globalAlpha() {
      return alphas.at(-1) ?? 1;
    },
    setTransform: (...m: number[]) => ctx.transforms.push(m),
    clearRect: () => {
      ctx.clears++;
    },
    beginPath: () => {},
    arc: (x: number, y: number, r: number) => arcs.push([x, y, r]),
    fill: () => {},
  };
  return ctx;
}

const noCanvas = HTMLCanvasElement.prototype.getContext;
let frames: Map<number, FrameRequestCallback>;
let nextFrame: number;

function runFrame() {
  const pending = [...frames.entries()];
  frames.clear();
  for (const [, cb] of pending) cb(0);
}

beforeEach(() => {
  frames = new Map();
  nextFrame = 1;
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
    frames.set(nextFrame, cb);
    return nextFrame++;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({
    width: 800,
    height: 450,
  } as DOMRect);
});

afterEach(() => {
  HTMLCanvasElement.prototype.getContext = noCanvas;
  Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 1 });
});

function mount(reduced = false, dpr = 3) {
  Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: dpr });
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: reduced && q.includes('reduce'), media: q }));
  const ctx = fakeContext();
  const getContext = vi.fn(() => ctx);
  HTMLCanvasElement.prototype.getContext = getContext as unknown as typeof HTMLCanvasElement.prototype.getContext;
  const view = render(<EmbersCanvas />);
  const canvas = view.container.querySelector('canvas')!;
  return { ctx, getContext, canvas, view };
}

describe('EmbersCanvas', () => {
  it('draws its 34 embers each frame on a canvas sized at most twice the CSS pixels', () => {
    const { ctx, canvas } = mount(false, 3);
    expect(canvas.width).toBe(1600);
    expect(canvas.height).toBe(900);
    expect(ctx.transforms[0]).toEqual([2, 0, 0, 2, 0, 0]);
    expect(canvas.getAttribute('aria-hidden')).toBe('true');
    runFrame();
    runFrame();
    expect(ctx.arcs).toHaveLength(2 * EMBER_COUNT);
    expect(ctx.clears).toBe(2);
    expect(ctx.alphas.at(-1)).toBe(1);
  });

  it('sets nothing up under reduced motion', () => {
    const { getContext } = mount(true);
    expect(getContext).not.toHaveBeenCalled();
    expect(frames.size).toBe(0);
  });

  it('stops while the page is hidden and goes on when it is visible', () => {
    const { ctx } = mount();
    const visibility = (state: string) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, value: state });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    visibility('hidden');
    expect(frames.size).toBe(0);
    visibility('visible');
    expect(frames.size).toBe(1);
    runFrame();
    expect(ctx.arcs).toHaveLength(EMBER_COUNT);
  });

  it('cancels its frame and listeners when the screen is left', () => {
    const { view } = mount();
    view.unmount();
    expect(frames.size).toBe(0);
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new Event('resize'));
    expect(frames.size).toBe(0);
  });
});

describe('ember motion', () => {
  it('spawns within the field, or just below it when respawning', () => {
    for (let i = 0; i < 200; i++) {
      const e = spawnEmber(800, 450, false);
      expect(e.x).toBeGreaterThanOrEqual(0);
      expect(e.x).toBeLessThan(800);
      expect(e.y).toBeLessThan(450);
      expect(e.r).toBeGreaterThanOrEqual(0.8);
      expect(e.life).toBeGreaterThanOrEqual(220);
      expect(['#ff3546', '#d6a45b']).toContain(e.colour);
      const b = spawnEmber(800, 450, true);
      expect(b.y).toBeGreaterThanOrEqual(450);
      expect(b.y).toBeLessThan(490);
    }
  });

  it('brings back an ember that rose above the edge or outlived its life', () => {
    const base: Ember = { x: 10, y: 100, r: 1, speed: 0.5, drift: 0, age: 0, life: 300, colour: '#ff3546' };
    const embers = [
      { ...base, y: -11.6 }, // rises past -12
      { ...base, age: 300 }, // ages past its life
      { ...base }, // stays
    ];
    const ctx = fakeContext();
    drawFrame(ctx as unknown as CanvasRenderingContext2D, embers, 800, 450);
    expect(embers[0].y).toBeGreaterThanOrEqual(450);
    expect(embers[0].age).toBe(0);
    expect(embers[1].y).toBeGreaterThanOrEqual(450);
    expect(embers[2].y).toBeCloseTo(99.5);
    expect(embers[2].age).toBe(1);
    expect(ctx.alphas[2]).toBeCloseTo(0.55 * (1 - 1 / 300));
  });
});
