// Pure rules of the mods screen: safety levels, what each card offers, the
// two-click confirmation, sizes and destinations.
import type { CatalogEntry } from '../service/records';
import { TEST_MOD_ID, type InstalledMod } from '../shell/mods';

export type SafetyLevel = 'seguro' | 'riesgoso' | 'bloqueado';

export interface SafetyRow {
  label: string;
  /** Style class of the card and badge. */
  style: 'safe' | 'warn' | 'danger';
  /** A first click on "Instalar" asks for confirmation. */
  confirm: boolean;
}

export const MOD_SAFETY: Readonly<Record<SafetyLevel, SafetyRow>> = {
  seguro: { label: 'Seguro', style: 'safe', confirm: false },
  riesgoso: { label: 'Riesgoso', style: 'warn', confirm: true },
  bloqueado: { label: 'No recomendado', style: 'danger', confirm: true },
};

/** The safety level of an entry; any value but the three counts as "riesgoso". */
export function safetyOf(entry: CatalogEntry): SafetyLevel {
  const s = entry.safety;
  return s === 'seguro' || s === 'riesgoso' || s === 'bloqueado' ? s : 'riesgoso';
}

export const MOD_DEST_LABELS: Readonly<Record<string, string>> = {
  mods: 'carpeta mods (packs RPF)',
  plugins: 'plugins (ReShade / .asi)',
  citizen: 'citizen (datos del cliente)',
  unknown: 'sin identificar',
};

/** Destinations the player may pick when the analysis could not tell, in this order. */
export const DEST_CHOICES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'mods', label: 'mods (packs RPF)' },
  { value: 'plugins', label: 'plugins (ReShade / .asi)' },
  { value: 'citizen', label: 'citizen (datos del cliente)' },
];

/** "12.5 MB" from 1 MB up; smaller or unknown sizes read "ligero". */
export function sizeText(sizeMb: unknown): string {
  return typeof sizeMb === 'number' && sizeMb >= 1 ? `${sizeMb} MB` : 'ligero';
}

export const isGuided = (entry: CatalogEntry) => entry.kind === 'guided';

/** The catalogue cards: every entry but the self-test's, in catalogue order. */
export const catalogCards = (catalog: CatalogEntry[]) => catalog.filter((e) => e.id !== TEST_MOD_ID);

/** The installed rows: every installed mod but the self-test's, in manifest order. */
export const installedRows = (installed: InstalledMod[]) => installed.filter((m) => m.id !== TEST_MOD_ID);

export const testEntry = (catalog: CatalogEntry[]) => catalog.find((e) => e.id === TEST_MOD_ID) ?? null;

export const isInstalled = (installed: InstalledMod[], id: string) => installed.some((m) => m.id === id);

/**
 * A click on a card's install button: either it moves the confirmation to
 * this entry (nothing is sent), or the install starts and the confirmation is
 * cleared.
 */
export function installClick(entry: CatalogEntry, pending: string): { pending: string; install: boolean } {
  if (MOD_SAFETY[safetyOf(entry)].confirm && pending !== entry.id) return { pending: entry.id, install: false };
  return { pending: '', install: true };
}

/** The one button of a catalogue card. */
export type CardAction = 'remove' | 'guided' | 'install' | 'confirm';

export function cardAction(entry: CatalogEntry, installed: InstalledMod[], pending: string): CardAction {
  if (isInstalled(installed, entry.id)) return 'remove';
  if (isGuided(entry)) return 'guided';
  return pending === entry.id ? 'confirm' : 'install';
}

// Names under which the screen's mod work runs in the page-wide store; the
// screen recognises its own outcomes by them.
const PREFIX = 'mods:';
export const MODS_WORK = {
  /** A catalogue mod's install or removal. */
  item: (id: string) => PREFIX + id,
  local: PREFIX + 'local',
  verify: PREFIX + 'verify',
  analysis: PREFIX + 'analysis',
};
export const isModsScreenWork = (what: string) => what.startsWith(PREFIX);

export const installedText = (name: string, text: string) => `${name}: ${text}`;
export const SELF_TEST_INSTALLED = '✅ Se pudo instalar. El sistema de mods, los permisos y las rutas funcionan en tu PC.';
export const SELF_TEST_REMOVED = '✅ Se eliminó correctamente. El desinstalado y la restauración funcionan.';

/** A dialog's answer as a path: anything but one non-empty text is no path. */
export const pickedPath = (answer: unknown): string | null =>
  typeof answer === 'string' && answer !== '' ? answer : null;
