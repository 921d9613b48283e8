// Pure rules of the leaderboard screen: its metrics, podium colours and value texts.
import { Car, Clock, Star, Wallet, type LucideIcon } from 'lucide-preact';
import type { LeaderboardMetric } from '../service/api';
import { formatMoney } from '../shell/format';

export const LEADERBOARD_METRICS: readonly { id: LeaderboardMetric; label: string; icon: LucideIcon }[] = [
  { id: 'hours', label: 'Horas', icon: Clock },
  { id: 'money', label: 'Dinero', icon: Wallet },
  { id: 'vehicles', label: 'Vehículos', icon: Car },
  { id: 'level', label: 'Nivel', icon: Star },
];

/** Colours of the first, second and third places. */
export const PODIUM_COLOURS = ['#e8c454', '#c8d0d8', '#cd7f45'] as const;

/** The podium colour of a rank, null below the third place. */
export function podiumColour(rank: unknown): string | null {
  return rank === 1 || rank === 2 || rank === 3 ? PODIUM_COLOURS[rank - 1] : null;
}

/**
 * A row's value for the metric: "340 h", "$1,234,567.5", "41", "Nivel 12".
 * Money without a value is $0; the other columns show "—".
 */
export function formatLeaderboardValue(metric: LeaderboardMetric, value: unknown): string {
  if (metric === 'money') return formatMoney(value === undefined || value === null ? 0 : value);
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  if (metric === 'hours') return `${value} h`;
  if (metric === 'level') return `Nivel ${value}`;
  return String(value);
}
