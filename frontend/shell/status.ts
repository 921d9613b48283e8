// What the page reads from the server status and the launch state.
import type { ServerStatus } from '../service/records';

export type LaunchState = 'idle' | 'launching' | 'launched';

export function isOnline(s: ServerStatus | null): boolean {
  return typeof s === 'object' && s !== null && !!s.online;
}

export function playersText(s: ServerStatus): string {
  return `${s.players ?? 0}/${s.maxPlayers ?? 0}`;
}

/** Online, with slots, and every slot taken. */
export function isFull(s: ServerStatus | null): boolean {
  if (!isOnline(s)) return false;
  const max = Number(s!.maxPlayers);
  return max > 0 && Number(s!.players) >= max;
}

/** The rich-presence texts for the current launch state and server status. */
export function presenceTexts(launch: LaunchState, s: ServerStatus | null): { details: string; state: string } {
  return {
    details: launch === 'launched' ? 'En la ciudad' : 'En el launcher',
    state: isOnline(s) ? `${playersText(s!)} en la ciudad` : 'Tolvanique RP',
  };
}

/**
 * One step of the free-slot watch: whether a slot just freed up on a full
 * server, and the new "was full". A status without slots resets the watch.
 */
export function watchFreeSlot(wasFull: boolean, s: ServerStatus | null): { notify: boolean; full: boolean } {
  if (!isOnline(s) || !(Number(s!.maxPlayers) > 0)) return { notify: false, full: false };
  const full = Number(s!.players) >= Number(s!.maxPlayers);
  return { notify: wasFull && !full, full };
}
