// Pure rules of the optimise screen: the cumulative cache tiers, cache sizes,
// which controls are usable, and reading the game-mode answers.

export type TierId = 'rapido' | 'profundo' | 'espacio';

/** One cache folder as the scan reports it. */
export interface CacheEntry {
  key: string;
  label: string;
  bytes: number;
  exists: boolean;
  tier: string;
}

export interface CacheTier {
  id: TierId;
  title: string;
  description: string;
}

/** In this order; a tier's card covers its own tier and every one before it. */
export const CACHE_TIERS: readonly CacheTier[] = [
  {
    id: 'rapido',
    title: 'Arreglo rápido',
    description: 'Caché de servidores. Libera lo más pesado y arregla la mayoría de stutters y errores de carga.',
  },
  {
    id: 'profundo',
    title: 'Limpieza profunda',
    description: 'Además, caché de interfaz y navegador interno. Perderás algunas preferencias visuales guardadas.',
  },
  {
    id: 'espacio',
    title: 'Liberar espacio',
    description: 'Además, informes de fallos y registros antiguos.',
  },
];

const GB = 1073741824;
const MB = 1048576;

/** "1.3 GB" from 2^30 bytes up (one decimal, halves up), else whole "MB". */
export function formatCacheSize(bytes: number): string {
  const n = typeof bytes === 'number' && Number.isFinite(bytes) ? bytes : 0;
  if (n >= GB) {
    // Tenths counted in whole numbers, so an exact half always rounds up.
    const tenths = Math.floor((n * 10) / GB + 0.5);
    return `${Math.floor(tenths / 10)}.${tenths % 10} GB`;
  }
  return `${Math.max(0, Math.floor(n / MB + 0.5))} MB`;
}

/** The tiers a card covers: from the first up to and including `id`. */
export function coveredTiers(id: TierId): TierId[] {
  const at = CACHE_TIERS.findIndex((t) => t.id === id);
  return CACHE_TIERS.slice(0, at + 1).map((t) => t.id);
}

function covered(entries: readonly CacheEntry[], id: TierId): CacheEntry[] {
  const tiers: string[] = coveredTiers(id);
  return entries.filter((e) => tiers.includes(e.tier));
}

export function tierSize(entries: readonly CacheEntry[], id: TierId): number {
  return covered(entries, id).reduce((sum, e) => sum + e.bytes, 0);
}

/** Keys to clean for a card, in scan order; missing folders included (the native side skips them). */
export function tierKeys(entries: readonly CacheEntry[], id: TierId): string[] {
  return covered(entries, id).map((e) => e.key);
}

export function totalSize(entries: readonly CacheEntry[]): number {
  return entries.reduce((sum, e) => sum + e.bytes, 0);
}

/**
 * What a cleaning freed: the tier's size in the scan just before it minus its
 * size in the re-scan, so folders that could not be deleted are not counted.
 * When either scan failed the command's own answer stands.
 */
export function freedBytes(before: number | null, after: number | null, answered: number): number {
  if (before === null || after === null) return Math.max(0, answered);
  return Math.max(0, before - after);
}

export function cleanedText(freed: number): string {
  return `Liberado ${formatCacheSize(freed)}. Tu personaje y progreso están intactos.`;
}

/**
 * A scan's answer as entries, or null when the scan did not run: the native
 * side then answers an empty list, while a scan that ran always lists its
 * folders, found or not.
 */
export function scannedEntries(v: unknown): CacheEntry[] | null {
  const list = asCacheEntries(v);
  return list.length > 0 ? list : null;
}

/** The scan's answer as entries; anything unreadable counts as no entries. */
function asCacheEntries(v: unknown): CacheEntry[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null)
    .map((e) => ({
      key: String(e.key ?? ''),
      label: String(e.label ?? ''),
      bytes: typeof e.bytes === 'number' && e.bytes > 0 ? e.bytes : 0,
      exists: e.exists === true,
      tier: String(e.tier ?? ''),
    }));
}

/** What decides which controls of the screen and the card are usable. */
export interface ControlState {
  fivemRunning: boolean;
  /** The screen's running action: "", "repair" or "clean-" + tier. */
  action: string;
  /** A game-mode switch runs (from this card or an earlier visit). */
  switching: boolean;
  /** The game-mode status has not answered yet. */
  statusPending: boolean;
}

export interface Controls {
  repair: boolean;
  clean: boolean;
  activate: boolean;
  deactivate: boolean;
}

/** Which controls are enabled: FiveM running blocks only the cache work. */
export function enabledControls(s: ControlState): Controls {
  const cacheWork = !s.fivemRunning && s.action === '';
  return {
    repair: cacheWork,
    clean: cacheWork,
    activate: !s.switching && !s.statusPending,
    deactivate: !s.switching,
  };
}

export interface BgApp {
  name: string;
  label: string;
}

export interface GameModeReport {
  active: boolean;
  power_plan: boolean;
  game_mode: boolean;
  fullscreen_opt: boolean;
  closed: string[];
  notes: string[];
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function asBgApps(v: unknown): BgApp[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((a): a is Record<string, unknown> => typeof a === 'object' && a !== null && typeof a.name === 'string')
    .map((a) => ({ name: a.name as string, label: typeof a.label === 'string' ? a.label : (a.name as string) }));
}

/** The switch-on answer; a missing flag reads false, so nothing passes for success by accident. */
export function asReport(v: unknown): GameModeReport {
  const r = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
  return {
    active: r.active === true,
    power_plan: r.power_plan === true,
    game_mode: r.game_mode === true,
    fullscreen_opt: r.fullscreen_opt === true,
    closed: texts(r.closed),
    notes: texts(r.notes),
  };
}

/** The card's lines under a switch-on: the warning of its notes and the closed count. */
export function reportLines(report: GameModeReport | null): { warning: string | null; closed: string | null } {
  if (!report) return { warning: null, closed: null };
  return {
    warning: report.notes.length > 0 ? report.notes.join(' ') : null,
    closed: report.closed.length > 0 ? `Cerradas: ${report.closed.length} app(s).` : null,
  };
}

export const ENABLE_FAILED = 'No se pudo activar el Modo Juego: ';
export const DISABLE_FAILED = 'No se pudo desactivar del todo: ';
/** Shown after the prefix when the switch-off answers that it did not finish. */
export const DISABLE_INCOMPLETE = 'Error interno';
