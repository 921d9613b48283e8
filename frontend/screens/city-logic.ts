// Pure rules of the city profile screen: the texts of the character's data.
import type { CityProfile } from '../service/records';
import { formatDate, readDate } from '../shell/format';

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const nonEmpty = (v: unknown): boolean => v !== undefined && v !== null && v !== '' && v !== 0;

/** A vehicle's model with its first character in upper case; "Vehículo" without one. */
export function vehicleName(model: unknown): string {
  if (typeof model !== 'string' || model === '') return 'Vehículo';
  const [first, ...rest] = Array.from(model);
  return first.toUpperCase() + rest.join('');
}

/** The badge letter: the name's first character in upper case; "?" without a name. */
export function badgeLetter(character: unknown): string {
  if (typeof character !== 'string') return '?';
  const first = Array.from(character)[0];
  return first === undefined ? '' : first.toUpperCase();
}

export function characterName(p: CityProfile): string {
  return typeof p.character === 'string' ? p.character : 'Ciudadano';
}

/** "Mecánico · Jefe de taller"; "Sin empleo" without a job. */
export function jobLine(p: CityProfile): string {
  const job = typeof p.job === 'string' && p.job !== '' ? p.job : 'Sin empleo';
  const grade = p.jobGrade;
  return (typeof grade === 'string' || isNumber(grade)) && nonEmpty(grade) ? `${job} · ${grade}` : job;
}

export function hoursText(hours: unknown): string {
  return isNumber(hours) ? `${hours} h` : '—';
}

const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The garage's count: the service's count, else the length of the list. */
export function vehicleCount(p: CityProfile): number {
  return isNumber(p.vehicleCount) ? p.vehicleCount : listOf(p.vehicles).length;
}

/**
 * The sanctions' count; `alert` only when the service's own count is above
 * 0 (a count taken from the list alone stays neutral).
 */
export function warnCount(p: CityProfile): { count: number; alert: boolean } {
  if (isNumber(p.warnCount)) return { count: p.warnCount, alert: p.warnCount > 0 };
  return { count: listOf(p.warnings).length, alert: false };
}

// A whole decimal number, as a number or as a text.
const NUMERIC = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/;
// An ISO 8601 date, with or without its time.
const ISO_DATE = /^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?)?$/;

/**
 * The day of a sanction. A number, or a text that is wholly a number, is
 * milliseconds since the UNIX epoch; an ISO text is read as the date it
 * writes (not as its leading number, the year, in milliseconds); anything
 * else shows as it came.
 */
export function formatWarningDate(date: unknown): string {
  if (date === undefined || date === null || date === 0 || date === '') return '';
  if (typeof date === 'number' || (typeof date === 'string' && NUMERIC.test(date))) {
    const ms = Number(date);
    if (!Number.isFinite(ms)) return String(date);
    return formatDate(new Date(ms));
  }
  if (typeof date !== 'string') return '';
  const d = ISO_DATE.test(date) ? readDate(date) : null;
  return d ? formatDate(d) : date;
}
