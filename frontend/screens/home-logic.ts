// Pure rules of the home screen: countdown text and the next event.
import type { CommunityEvent } from '../service/records';

/** "2d 3h 4m", "3h 0m 9s", "7m 30s": days drop the seconds, minutes always show. */
export function countdown(ms: number): string {
  const s = Math.floor(ms / 1000);
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  const parts: string[] = [];
  if (days > 0) parts.push(`${days}d`);
  if (days > 0 || hours > 0) parts.push(`${hours}h`);
  parts.push(`${minutes}m`);
  if (days === 0) parts.push(`${seconds}s`);
  return parts.join(' ');
}

export function eventTime(e: CommunityEvent): number {
  const d = e?.date;
  if (typeof d !== 'string' && typeof d !== 'number') return NaN;
  return new Date(d).getTime();
}

/** The earliest event after `now`; on equal dates the first listed; unreadable dates never count. */
export function nextEvent(events: CommunityEvent[], now: number): { event: CommunityEvent; at: number } | null {
  let best: { event: CommunityEvent; at: number } | null = null;
  for (const event of events) {
    const at = eventTime(event);
    if (!(at > now)) continue;
    if (!best || at < best.at) best = { event, at };
  }
  return best;
}
