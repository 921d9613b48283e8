// Pure rules of the gallery: source chips, the applied filter and the card texts.
import { formatFileSize, formatSeconds } from '../shell/format';

/** One capture as the native listing gives it. */
export interface CaptureItem {
  path: string;
  name: string;
  source: string;
  ext: string;
  /** Bytes. */
  size: number;
  /** UNIX seconds. */
  modified: number;
  is_video: boolean;
}

export const ALL = 'Todas';

/** "Todas", then each source in the order it first appears (the newest capture's first). */
export function filterChips(captures: readonly CaptureItem[] | null): string[] {
  const chips = [ALL];
  for (const c of captures ?? []) if (!chips.includes(c.source)) chips.push(c.source);
  return chips;
}

/**
 * The filter in force: the chosen one while it is among the chips, else
 * "Todas". The choice itself is kept, so a source that comes back after a
 * refresh filters again.
 */
export function appliedFilter(chosen: string, chips: readonly string[]): string {
  return chips.includes(chosen) ? chosen : ALL;
}

export function shownCaptures(captures: readonly CaptureItem[], applied: string): CaptureItem[] {
  return applied === ALL ? [...captures] : captures.filter((c) => c.source === applied);
}

/** "10 dic, 09:05 · 1.2 MB". */
export function captureSubline(c: CaptureItem): string {
  return `${formatSeconds(c.modified, { year: false, time: true })} · ${formatFileSize(c.size)}`;
}

export function sharedText(name: string): string {
  return `«${name}» compartida en el Discord.`;
}
