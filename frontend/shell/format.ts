// Formatters shared by the screens: sizes, dates and money.
const GB = 1073741824;
const MB = 1048576;

/** Size of an install or a folder: "2.4 GB", "312 MB", "< 1 MB"; "—" without one. */
export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !(bytes > 0)) return '—';
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${Math.floor(bytes / MB + 0.5)} MB`;
  return '< 1 MB';
}

/** Size of one file: "4.2 MB" above a mebibyte, else whole kibibytes, at least "1 KB". */
export function formatFileSize(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '—';
  if (bytes > MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

// A date-only ISO text names a calendar day. The date parser reads it as UTC
// midnight, which west of UTC is the evening before, so it is built in local
// time instead.
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * A date value as the web view reads one: a number is milliseconds since the
 * UNIX epoch, a text goes through the date parser (a date-only text is that
 * local calendar day). Null when it is no date.
 */
export function readDate(value: unknown): Date | null {
  let d: Date;
  if (typeof value === 'number') {
    d = new Date(value);
  } else if (typeof value === 'string') {
    const m = DATE_ONLY.exec(value);
    if (m) {
      const [y, mo, day] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
      d = new Date(2000, 0, 1);
      d.setFullYear(y, mo, day);
      // "2026-02-30" is no day, not the 2nd of March.
      if (d.getFullYear() !== y || d.getMonth() !== mo || d.getDate() !== day) return null;
    } else {
      d = new Date(value);
    }
  } else {
    return null;
  }
  return Number.isNaN(d.getTime()) ? null : d;
}

/**
 * A date as es-ES writes it in the local time zone: "10 dic 2026"; without
 * the year "10 dic"; with the time "10 dic 2026, 09:05". "" when it cannot
 * be written.
 */
export function formatDate(d: Date, { year = true, time = false } = {}): string {
  try {
    return new Intl.DateTimeFormat('es-ES', {
      day: 'numeric',
      month: 'short',
      ...(year ? { year: 'numeric' } : {}),
      ...(time ? { hour: '2-digit', minute: '2-digit' } : {}),
    }).format(d);
  } catch {
    return '';
  }
}

/** A time in UNIX seconds, as `formatDate` writes it; "" when it cannot be written. */
export function formatSeconds(seconds: number, options?: { year?: boolean; time?: boolean }): string {
  return formatDate(new Date(seconds * 1000), options);
}

/** "$" and the number as es-PE writes it ("$1,234,567.5"); "—" for anything but a number. */
export function formatMoney(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return '$' + new Intl.NumberFormat('es-PE', { maximumFractionDigits: 3 }).format(value);
}

/** A value from the service or a native answer as display text: texts and numbers as they are, anything else "". */
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}
