// Page-wide work store: long work that must outlive a visit to the screen
// that started it. Each kind of work runs at most once at a time across the
// whole page, so leaving a screen never lets a second mod command, graphics
// write, game-mode switch, installer download or update install start while
// the first still runs. Screens read it to show "busy" and the last outcome.
import { useEffect, useState } from 'preact/hooks';
import { errText } from './bridge';

export type WorkKind = 'mods' | 'installer' | 'graphics' | 'gamemode' | 'update';

/** How a finished piece of work ended, for the screen that shows it. */
export interface WorkOutcome {
  ok: boolean;
  /** Text for the player: the success message or the error text. */
  text: string;
  /** What the work was (the label given at start). */
  what: string;
  /** A failed work's rejection value as the job raised it. */
  cause?: unknown;
}

export interface WorkState {
  busy: boolean;
  /** Label of the running work, null when idle. */
  what: string | null;
  /** The last finished work of this kind, until the next one starts. */
  last: WorkOutcome | null;
}

/** Rejection text of a start refused because the same kind of work runs. */
export const WORK_BUSY = 'Ya hay una operación en curso. Espera a que termine.';

const IDLE: WorkState = { busy: false, what: null, last: null };

const states = new Map<WorkKind, WorkState>();
// The resolved value of each kind's last successful work, for screens that
// need more than the outcome's text (a report, a count).
const values = new Map<WorkKind, unknown>();
const watchers = new Map<WorkKind, Set<(s: WorkState) => void>>();

export function workState(kind: WorkKind): WorkState {
  return states.get(kind) ?? IDLE;
}

export function isBusy(kind: WorkKind): boolean {
  return workState(kind).busy;
}

function publish(kind: WorkKind, s: WorkState): void {
  states.set(kind, s);
  for (const w of watchers.get(kind) ?? []) w(s);
}

export function watchWork(kind: WorkKind, fn: (s: WorkState) => void): () => void {
  let set = watchers.get(kind);
  if (!set) watchers.set(kind, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}

/**
 * Runs `job` as the one `kind` of work. Rejects at once with WORK_BUSY when
 * that kind already runs (the job is not started). Otherwise the store is busy
 * until the job settles; its result or rejection passes through unchanged, and
 * the outcome is kept for screens that open later. `describe` turns a result
 * into the outcome's text (default: the result when it is a string).
 */
export function runWork<T>(
  kind: WorkKind,
  what: string,
  job: () => Promise<T>,
  describe: (r: T) => WorkOutcome['text'] = (r) => (typeof r === 'string' ? r : ''),
): Promise<T> {
  if (isBusy(kind)) return Promise.reject(WORK_BUSY);
  publish(kind, { busy: true, what, last: null });
  let running: Promise<T>;
  try {
    running = job();
  } catch (e) {
    running = Promise.reject(e);
  }
  return running.then(
    (r) => {
      values.set(kind, r);
      publish(kind, { busy: false, what: null, last: { ok: true, text: describe(r), what } });
      return r;
    },
    (e) => {
      values.delete(kind);
      publish(kind, { busy: false, what: null, last: { ok: false, text: errText(e), what, cause: e } });
      throw e;
    },
  );
}

/**
 * Takes the last outcome of `kind` when `accept` recognises it as its own, so
 * that it is shown once: by the screen that started the work, or by that
 * screen opened again after the player left it while the work ran. Null while
 * the work runs, when there is no outcome, or when it belongs to another.
 */
export function claimOutcome(kind: WorkKind, accept: (o: WorkOutcome) => boolean = () => true): WorkOutcome | null {
  const s = workState(kind);
  if (s.busy || !s.last || !accept(s.last)) return null;
  publish(kind, { ...s, last: null });
  return s.last;
}

/**
 * Resolves once none of `kinds` runs. `onWait` is called first when one does.
 * Work started meanwhile, of any of these kinds, is waited for as well.
 */
export function whenIdle(kinds: readonly WorkKind[], onWait?: () => void): Promise<void> {
  const idle = () => kinds.every((k) => !isBusy(k));
  if (idle()) return Promise.resolve();
  onWait?.();
  return new Promise((resolve) => {
    const stops = kinds.map((k) =>
      watchWork(k, () => {
        if (!idle()) return;
        for (const stop of stops) stop();
        resolve();
      }),
    );
  });
}

/** The current state of one kind of work, re-rendering on every change. */
export function useWork(kind: WorkKind): WorkState {
  const [s, setS] = useState(() => workState(kind));
  useEffect(() => {
    setS(workState(kind));
    return watchWork(kind, setS);
  }, [kind]);
  return s;
}

/** The value the last work of `kind` resolved with; undefined after a failure. */
export function lastValue(kind: WorkKind): unknown {
  return values.get(kind);
}

/** Forgets every kind's state; for tests that load the page afresh. */
export function resetWork(): void {
  states.clear();
  values.clear();
}
