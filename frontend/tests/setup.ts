import { cleanup } from '@testing-library/preact';
import { afterEach, vi } from 'vitest';

const dom = typeof window !== 'undefined';

// jsdom has no canvas; the ember layer then simply draws nothing.
if (dom) {
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  if (!dom) return;
  cleanup();
  localStorage.clear();
  delete window.webkit;
});
