// Test doubles: the native bridge (records every call) and the web service's fetch.
import { act } from '@testing-library/preact';
import { vi } from 'vitest';
import { SERVICE_BASE_URL } from '../shell/settings';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** A command handler: returns the answer (or a promise of it), throws a string to fail. */
export type Handler = (args: Record<string, unknown>) => unknown;

export interface BridgeDouble {
  calls: Call[];
  handlers: Record<string, Handler>;
  names(): string[];
  callsOf(cmd: string): Call[];
  emit(name: string, payload?: unknown): void;
}

/**
 * Stands in for the native message handler exactly as the shell answers:
 * success is the answer as JSON text, failure an Error carrying the text.
 */
export function installBridge(handlers: Record<string, Handler> = {}): BridgeDouble {
  const calls: Call[] = [];
  const postMessage = (message: string): Promise<unknown> => {
    const req = JSON.parse(message) as Call;
    calls.push(req);
    const h = handlers[req.cmd];
    if (!h) return Promise.reject(new Error(`Command ${req.cmd} not found`));
    return Promise.resolve()
      .then(() => h(req.args))
      .then(
        (v) => JSON.stringify(v === undefined ? null : v),
        (e) => {
          throw new Error(typeof e === 'string' ? e : String(e));
        },
      );
  };
  window.webkit = { messageHandlers: { tolv: { postMessage } } };
  return {
    calls,
    handlers,
    names: () => calls.map((c) => c.cmd),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    emit: (name, payload = null) => window.__TOLV_EMIT__!(name, payload),
  };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

export type Route = (init?: RequestInit) => Response | Promise<Response>;

export interface FetchDouble {
  calls: Array<{ url: string; init?: RequestInit }>;
  routes: Record<string, Route>;
  paths(): string[];
}

/** A fake fetch for the web service; an unknown path fails like a network error. */
export function installFetch(routes: Record<string, Route> = {}): FetchDouble {
  const calls: Array<{ url: string; init?: RequestInit }> = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      calls.push({ url, init });
      const path = url.startsWith(SERVICE_BASE_URL) ? url.slice(SERVICE_BASE_URL.length) : url;
      const route = routes[path];
      if (!route) throw new TypeError('Failed to fetch');
      return route(init);
    }),
  );
  return {
    calls,
    routes,
    paths: () => calls.map((c) => c.url.slice(SERVICE_BASE_URL.length)),
  };
}

/**
 * A service answer. Bodies are read synchronously in microtasks so that fake
 * time alone decides when answers arrive.
 */
class FakeResponse {
  constructor(
    private readonly body: string,
    readonly status: number,
  ) {}
  get ok(): boolean {
    return this.status >= 200 && this.status <= 299;
  }
  async json(): Promise<unknown> {
    return JSON.parse(this.body);
  }
  async text(): Promise<string> {
    return this.body;
  }
}

export const response = (body: string, status = 200) => new FakeResponse(body, status) as unknown as Response;

export const json = (body: unknown, status = 200): Route => () => response(JSON.stringify(body), status);

export const text = (body: string, status = 200): Route => () => response(body, status);

export const networkError: Route = () => {
  throw new TypeError('Failed to fetch');
};

/**
 * Advances fake time, then lets everything it released settle: answers,
 * renders, effects and the commands those effects send in turn.
 */
export async function tick(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  for (let i = 0; i < 4; i++) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  }
}

/** A fake Web Audio context that records every tone. */
export class FakeAudioContext {
  static instances: FakeAudioContext[] = [];
  currentTime = 5;
  destination = { kind: 'destination' };
  tones: Array<{
    type: string;
    freq: Array<[number, number]>;
    gain: Array<[string, number, number]>;
    started: boolean;
    stopAt: number | null;
    chain: string[];
  }> = [];

  constructor() {
    FakeAudioContext.instances.push(this);
  }

  createOscillator() {
    const tone = { type: '', freq: [] as Array<[number, number]>, gain: [] as Array<[string, number, number]>, started: false, stopAt: null as number | null, chain: [] as string[] };
    this.tones.push(tone);
    const osc = {
      set type(t: string) {
        tone.type = t;
      },
      frequency: { setValueAtTime: (v: number, t: number) => tone.freq.push([v, t]) },
      connect: (node: { __gain?: boolean }) => {
        if (node.__gain) tone.chain.push('gain');
      },
      start: () => {
        tone.started = true;
      },
      stop: (t: number) => {
        tone.stopAt = t;
      },
    };
    this.pendingTone = tone;
    return osc;
  }

  private pendingTone: FakeAudioContext['tones'][number] | null = null;

  createGain() {
    const tone = this.pendingTone!;
    return {
      __gain: true,
      gain: {
        setValueAtTime: (v: number, t: number) => tone.gain.push(['set', v, t]),
        exponentialRampToValueAtTime: (v: number, t: number) => tone.gain.push(['ramp', v, t]),
      },
      connect: (node: unknown) => {
        if (node === this.destination) tone.chain.push('destination');
      },
    };
  }
}
