// Rising embers behind the home screen: a small particle field on a canvas.
// Motion is counted in frames; nothing is drawn while the page is hidden.
import { useEffect, useRef } from 'preact/hooks';

export interface Ember {
  x: number;
  y: number;
  r: number;
  speed: number;
  drift: number;
  age: number;
  life: number;
  colour: string;
}

export const EMBER_COUNT = 34;

const rand = (a: number, b: number) => a + Math.random() * (b - a);

/** A new particle; at the bottom it starts just below the lower edge. */
export function spawnEmber(w: number, h: number, atBottom: boolean): Ember {
  return {
    x: rand(0, w),
    y: atBottom ? h + rand(0, 40) : rand(0, h),
    r: rand(0.8, 2.4),
    speed: rand(0.15, 0.6),
    drift: rand(-0.25, 0.25),
    age: 0,
    life: rand(220, 520),
    colour: Math.random() < 0.55 ? '#ff3546' : '#d6a45b',
  };
}

/** Advances and draws one frame; particles that are gone come back at the bottom. */
export function drawFrame(ctx: CanvasRenderingContext2D, embers: Ember[], w: number, h: number): void {
  ctx.clearRect(0, 0, w, h);
  for (let i = 0; i < embers.length; i++) {
    const p = embers[i];
    p.age += 1;
    p.y -= p.speed;
    p.x += p.drift + Math.sin(p.age * 0.02) * 0.18;
    ctx.globalAlpha = Math.max(0, 0.55 * (1 - p.age / p.life));
    ctx.fillStyle = p.colour;
    ctx.beginPath();
    ctx.arc(p.x, p.y, p.r, 0, 6.283);
    ctx.fill();
    if (p.y < -12 || p.age > p.life) embers[i] = spawnEmber(w, h, true);
  }
  ctx.globalAlpha = 1;
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function EmbersCanvas() {
  const ref = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || prefersReducedMotion()) return;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;

    const scale = Math.min(window.devicePixelRatio || 1, 2);
    let w = 1;
    let h = 1;
    const size = () => {
      const rect = canvas.getBoundingClientRect();
      w = rect.width;
      h = rect.height;
      canvas.width = Math.max(1, Math.round(w * scale));
      canvas.height = Math.max(1, Math.round(h * scale));
      ctx.setTransform(scale, 0, 0, scale, 0, 0);
    };
    size();

    const embers: Ember[] = [];
    for (let i = 0; i < EMBER_COUNT; i++) embers.push(spawnEmber(w, h, false));

    let frame = 0;
    const tick = () => {
      drawFrame(ctx, embers, w, h);
      frame = requestAnimationFrame(tick);
    };
    const onVisibility = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      if (document.visibilityState === 'visible') frame = requestAnimationFrame(tick);
    };

    frame = requestAnimationFrame(tick);
    window.addEventListener('resize', size);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', size);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  return <canvas ref={ref} class="embers" aria-hidden="true" />;
}
