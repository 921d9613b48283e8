import { describe, expect, it } from 'vitest';
import { countdown, nextEvent } from '../screens/home-logic';
import { formatSize } from '../shell/format';
import { isFull, presenceTexts, watchFreeSlot } from '../shell/status';
import type { ServerStatus } from '../service/records';

const S = 1000;
const M = 60 * S;
const HR = 60 * M;
const D = 24 * HR;

describe('countdown', () => {
  it.each([
    [2 * D + 3 * HR + 4 * M + 5 * S, '2d 3h 4m'],
    [3 * HR + 9 * S, '3h 0m 9s'],
    [7 * M + 30 * S, '7m 30s'],
    [D + 5 * M, '1d 0h 5m'],
    [D, '1d 0h 0m'],
    [999, '0m 0s'],
    [59 * S + 999, '0m 59s'],
    [HR, '1h 0m 0s'],
  ])('%d ms -> %s', (ms, expected) => {
    expect(countdown(ms)).toBe(expected);
  });
});

describe('nextEvent', () => {
  const now = Date.parse('2025-06-01T12:00:00Z');

  it('chooses the earliest event after now, the first listed on equal dates', () => {
    const events = [
      { title: 'pasado', date: '2025-05-01T12:00:00Z' },
      { title: 'tarde', date: '2025-06-03T12:00:00Z' },
      { title: 'pronto-a', date: '2025-06-02T12:00:00Z' },
      { title: 'pronto-b', date: Date.parse('2025-06-02T12:00:00Z') },
      { title: 'ilegible', date: 'el sábado' },
    ];
    const next = nextEvent(events, now);
    expect(next?.event.title).toBe('pronto-a');
    expect(next?.at).toBe(Date.parse('2025-06-02T12:00:00Z'));
  });

  it('never picks an event at or before now, nor one without a readable date', () => {
    expect(nextEvent([], now)).toBeNull();
    expect(
      nextEvent(
        [
          { title: 'ahora', date: now },
          { title: 'sin fecha', date: undefined as unknown as string },
          { title: 'objeto', date: {} as unknown as string },
        ],
        now,
      ),
    ).toBeNull();
  });
});

describe('formatSize', () => {
  it.each([
    [0, '—'],
    [-5, '—'],
    [null, '—'],
    [1, '< 1 MB'],
    [1048575, '< 1 MB'],
    [1048576, '1 MB'],
    [1572864, '2 MB'],
    [1073741824, '1.0 GB'],
    [1610612736, '1.5 GB'],
    [1099511627776, '1024.0 GB'],
  ])('%s -> %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe('presence texts', () => {
  const online: ServerStatus = { online: true, players: 7, maxPlayers: 64 };
  it.each([
    ['idle', online, 'En el launcher', '7/64 en la ciudad'],
    ['launching', online, 'En el launcher', '7/64 en la ciudad'],
    ['launched', online, 'En la ciudad', '7/64 en la ciudad'],
    ['launched', null, 'En la ciudad', 'Tolvanique RP'],
    ['idle', { online: false, players: 3, maxPlayers: 64 }, 'En el launcher', 'Tolvanique RP'],
    ['idle', { error: 'x' } as ServerStatus, 'En el launcher', 'Tolvanique RP'],
  ] as const)('%s with %j', (launch, status, details, state) => {
    expect(presenceTexts(launch, status)).toEqual({ details, state });
  });
});

describe('free-slot watch', () => {
  const st = (players: number, maxPlayers = 48, online = true): ServerStatus => ({ online, players, maxPlayers });

  function run(statuses: Array<ServerStatus | null>): number {
    let wasFull = false;
    let notified = 0;
    for (const s of statuses) {
      const step = watchFreeSlot(wasFull, s);
      wasFull = step.full;
      if (step.notify) notified++;
    }
    return notified;
  }

  it.each([
    ['full then free', [st(48), st(47)], 1],
    ['free stays free', [st(48), st(47), st(46), st(47)], 1],
    ['full, free, full, free', [st(48), st(40), st(48), st(40)], 2],
    ['more players than slots, then free', [st(50), st(47)], 1],
    ['a failed read between full and free', [st(48), null, st(47)], 0],
    ['full, then offline, then free', [st(48), st(48, 48, false), st(47)], 0],
    ['no slots', [st(0, 0), st(0, 0)], 0],
    ['never full', [st(10), st(11)], 0],
  ])('%s', (_n, statuses, count) => {
    expect(run(statuses)).toBe(count);
  });

  it('calls a server full only when online with slots and every slot taken', () => {
    expect(isFull(st(48))).toBe(true);
    expect(isFull(st(47))).toBe(false);
    expect(isFull(st(0, 0))).toBe(false);
    expect(isFull(st(48, 48, false))).toBe(false);
    expect(isFull(null)).toBe(false);
  });
});
