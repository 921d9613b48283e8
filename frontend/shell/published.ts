// A page-wide value that any open view follows: the running download's
// progress, the install's percent, the mute flag. Views come and go while the
// work behind the value keeps running, so the value lives outside them.
import { useEffect, useState } from 'preact/hooks';

export interface Published<T> {
  get(): T;
  /** Sets the value and re-renders every view that follows it. */
  set(value: T): void;
  /** The value as state of a view, following every change. */
  use(): T;
}

export function published<T>(initial: T): Published<T> {
  let value = initial;
  const watchers = new Set<(v: T) => void>();
  return {
    get: () => value,
    set(next) {
      value = next;
      for (const w of [...watchers]) w(next);
    },
    use() {
      const [v, setV] = useState(value);
      useEffect(() => {
        setV(value);
        watchers.add(setV);
        return () => {
          watchers.delete(setV);
        };
      }, []);
      return v;
    },
  };
}
