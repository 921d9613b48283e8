// Pure rules of the news screen: the tag chip of an item and its date text.
import { CalendarDays, Sparkles, TriangleAlert, Wrench, type LucideIcon } from 'lucide-preact';
import { formatDate, readDate } from '../shell/format';

export type NewsTone = 'blue' | 'gold' | 'red' | 'green';

export interface NewsTag {
  label: string;
  tone: NewsTone;
  icon: LucideIcon;
}

export const NEWS_TAGS: Readonly<Record<string, NewsTag>> = {
  parche: { label: 'Parche', tone: 'blue', icon: Wrench },
  evento: { label: 'Evento', tone: 'gold', icon: CalendarDays },
  aviso: { label: 'Aviso', tone: 'red', icon: TriangleAlert },
  novedad: { label: 'Novedad', tone: 'green', icon: Sparkles },
};

/** The chip of a tag; any other tag is a green chip with its own word, a missing one a green chip without text. */
export function newsTag(tag: unknown): NewsTag {
  if (typeof tag === 'string' && Object.hasOwn(NEWS_TAGS, tag)) return NEWS_TAGS[tag];
  const word = typeof tag === 'string' || typeof tag === 'number' ? String(tag) : '';
  return { label: word, tone: 'green', icon: Sparkles };
}

/** "10 dic 2026"; a value that is no date is shown as it came, a missing one not at all. */
export function formatNewsDate(date: unknown): string {
  if (typeof date !== 'string' && typeof date !== 'number') return '';
  const d = readDate(date);
  return d ? formatDate(d) : String(date);
}
