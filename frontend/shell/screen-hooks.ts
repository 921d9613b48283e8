// Pieces of screen state that several screens share.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

/** How long a "copied" mark stays after a successful copy. */
export const COPIED_MS = 1800;

/** True while the screen is open; answers that arrive later are dropped. */
export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  return alive;
}

/**
 * Starts requests whose answers may arrive out of order: each call marks a
 * new request and returns its check, true only while that request is the
 * newest one and the screen is still open.
 */
export function useLatest(): () => () => boolean {
  const seq = useRef(0);
  useEffect(
    () => () => {
      seq.current++;
    },
    [],
  );
  return useCallback(() => {
    const mine = ++seq.current;
    return () => seq.current === mine;
  }, []);
}

/**
 * Writes a text to the clipboard; `copied` is true for COPIED_MS after each
 * successful write (a new copy restarts the time). A failed write changes
 * nothing and shows nothing.
 */
export function useCopy(): { copied: boolean; copy: (text: string) => Promise<void> } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useAlive();
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    if (!alive.current) return;
    if (timer.current !== null) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  }, []);
  return { copied, copy };
}
