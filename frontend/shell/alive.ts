// Whether a view is still mounted, for answers that arrive after it left.
import { useEffect, useRef } from 'preact/hooks';

export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
