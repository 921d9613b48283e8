// The configuration backup: a JSON document with the page's preferences,
// the graphics settings and the installed mods, saved to a file the player
// picks and restored from one, on this PC or a new one.
import { fetchCatalog } from '../service/api';
import type { CatalogEntry } from '../service/records';
import { errText, invoke } from '../shell/bridge';
import { listInstalledMods, runModWork, type InstalledMod } from '../shell/mods';
import {
  disableAutostart,
  enableAutostart,
  isAutostartEnabled,
  openDialog,
  saveDialog,
  type DialogFilter,
} from '../shell/plugins';
import { isMuted, setMuted } from '../shell/sounds';
import { runWork, WORK_BUSY } from '../shell/work';

export const BACKUP_VERSION = 1;
export const BACKUP_APP = 'tolvanique-launcher';
/** Local storage key of the last applied graphics profile. */
export const PROFILE_KEY = 'tolv-profile';

export const NOT_A_BACKUP = 'No es una copia válida del launcher.';
export const NEWER_BACKUP = 'La copia se creó con una versión más nueva. Actualiza el launcher.';
export const CATALOG_UNREADABLE = 'Catálogo: no se pudo leer el catálogo de mods.';

const FILTERS: DialogFilter[] = [{ name: 'Copia de Tolvanique', extensions: ['json'] }];

export interface BackupMod {
  id: string;
  name: string;
  version: string;
  dest: string;
  source: 'local' | 'catalog';
}

export interface ConfigBackup {
  version: number;
  app: string;
  exportedAt: string;
  launcherVersion: string;
  settings: { mute: boolean; activeProfile: string; autostart: boolean };
  graphics: Record<string, string>;
  mods: BackupMod[];
}

export interface RestoreReport {
  settings: boolean;
  graphics: boolean;
  modsInstalled: string[];
  modsManual: string[];
  errors: string[];
}

/** The suggested file name, with the date in UTC. */
export function backupFileName(now: Date): string {
  return `tolvanique-config-${now.toISOString().slice(0, 10)}.json`;
}

/** Absent, false, null, 0 and the empty text count as false. */
export function trueLike(v: unknown): boolean {
  return v !== undefined && v !== false && v !== null && v !== 0 && v !== '';
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function textMap(v: unknown): Record<string, string> {
  if (!isRecord(v)) return {};
  const out: Record<string, string> = {};
  for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
  return out;
}

function readProfile(): string {
  try {
    return localStorage.getItem(PROFILE_KEY) ?? '';
  } catch {
    return '';
  }
}

/** The document of this PC now, its keys in the order they are written. */
export async function buildBackup(launcherVersion: string): Promise<ConfigBackup> {
  const [graphics, mods, autostart] = await Promise.all([
    invoke<unknown>('read_graphics_settings').then(textMap, () => ({})),
    listInstalledMods().then(
      (list) => (Array.isArray(list) ? list : []),
      () => [] as InstalledMod[],
    ),
    isAutostartEnabled().then(
      (on) => on === true,
      () => false,
    ),
  ]);
  return {
    version: BACKUP_VERSION,
    app: BACKUP_APP,
    exportedAt: new Date().toISOString(),
    launcherVersion,
    settings: { mute: isMuted(), activeProfile: readProfile(), autostart },
    graphics,
    mods: mods.map((m) => ({
      id: m.id,
      name: m.name,
      version: m.version,
      dest: m.dest,
      source: m.id.startsWith('local-') ? 'local' : 'catalog',
    })),
  };
}

/** Saves the document where the player chooses; the path, or null when cancelled. */
export async function exportBackup(launcherVersion: string): Promise<string | null> {
  const path = await saveDialog({ filters: FILTERS, defaultPath: backupFileName(new Date()) });
  if (typeof path !== 'string' || path === '') return null;
  const doc = await buildBackup(launcherVersion);
  await invoke('backup_write', { path, contents: JSON.stringify(doc, null, 2) });
  return path;
}

interface ModRecord {
  id: string;
  name: string;
  source?: unknown;
}

/** A parsed document that passed every check; nothing has been applied yet. */
export interface ValidBackup {
  settings: Record<string, unknown>;
  graphics: Record<string, string>;
  mods: ModRecord[];
}

const absent = (v: unknown) => v === undefined || v === null;

/**
 * Checks the whole document before anything changes: the app and format
 * first, then the shape of what the import reads. Throws the text for the
 * player.
 */
export function validateBackup(doc: unknown): ValidBackup {
  if (!isRecord(doc) || doc.app !== BACKUP_APP || typeof doc.version !== 'number') throw NOT_A_BACKUP;
  if (doc.version > BACKUP_VERSION) throw NEWER_BACKUP;
  const { settings, graphics, mods } = doc;
  if (!absent(settings) && !isRecord(settings)) throw NOT_A_BACKUP;
  if (!absent(graphics) && !(isRecord(graphics) && Object.values(graphics).every((v) => typeof v === 'string'))) {
    throw NOT_A_BACKUP;
  }
  const modRecord = (m: unknown) => isRecord(m) && typeof m.id === 'string' && typeof m.name === 'string';
  if (!absent(mods) && !(Array.isArray(mods) && mods.every(modRecord))) throw NOT_A_BACKUP;
  return {
    settings: isRecord(settings) ? settings : {},
    graphics: isRecord(graphics) ? (graphics as Record<string, string>) : {},
    mods: Array.isArray(mods) ? (mods as ModRecord[]) : [],
  };
}

/** The file's text as a document; a byte-order mark at its start is skipped. */
export function parseBackup(text: string): unknown {
  return JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
}

async function restorePreferences(settings: Record<string, unknown>, report: RestoreReport): Promise<void> {
  try {
    setMuted(trueLike(settings.mute));
    if (trueLike(settings.activeProfile)) localStorage.setItem(PROFILE_KEY, String(settings.activeProfile));
    try {
      await (trueLike(settings.autostart) ? enableAutostart() : disableAutostart());
    } catch {
      // The start-with-Windows service may refuse; the rest still applies.
    }
    report.settings = true;
  } catch (e) {
    report.errors.push(`Ajustes: ${errText(e)}`);
  }
}

async function restoreGraphics(graphics: Record<string, string>, report: RestoreReport): Promise<void> {
  if (Object.keys(graphics).length === 0) return;
  try {
    await runWork('graphics', 'Importar gráficos', () => invoke('apply_graphics_custom', { settings: graphics }));
    report.graphics = true;
  } catch (e) {
    report.errors.push(`Gráficos: ${errText(e)}`);
  }
}

async function restoreMods(mods: ModRecord[], report: RestoreReport): Promise<void> {
  if (mods.length === 0) return;
  const catalog = await fetchCatalog().then(
    (list) => list,
    () => null,
  );
  const installedIds = async () =>
    new Set(
      await listInstalledMods().then(
        (list) => (Array.isArray(list) ? list.map((m) => m.id) : []),
        () => [] as string[],
      ),
    );
  const walk = async (installed: Set<string>, install: (e: CatalogEntry) => Promise<unknown>) => {
    let catalogNoted = false;
    for (const mod of mods) {
      if (installed.has(mod.id)) continue;
      if (mod.source === 'local') {
        report.modsManual.push(mod.name);
        continue;
      }
      const entry = catalog?.find((e) => e.id === mod.id);
      // The launcher never installs a guided entry: the player fetches it
      // from its official page.
      if (!entry || entry.kind === 'guided') {
        if (!catalog && !catalogNoted) {
          report.errors.push(CATALOG_UNREADABLE);
          catalogNoted = true;
        }
        report.modsManual.push(mod.name);
        continue;
      }
      try {
        await install(entry);
        report.modsInstalled.push(mod.name);
        installed.add(mod.id);
      } catch (e) {
        report.errors.push(`Mod ${mod.name}: ${errText(e)}`);
      }
    }
  };
  // The installs run as one piece of mod work: no other mod command can
  // start between two of them.
  let started = false;
  try {
    await runModWork('Importar configuración', async (m) => {
      started = true;
      await walk(await installedIds(), (e) => m.installCatalogMod(e));
    });
  } catch (e) {
    if (started) throw e;
    // Another mod command runs: each mod that needed installing says so.
    await walk(await installedIds(), () => Promise.reject(WORK_BUSY));
  }
}

/** Restores a backup the player chooses; the report, or null when cancelled. */
export async function importBackup(): Promise<RestoreReport | null> {
  const path = await openDialog({ multiple: false, directory: false, filters: FILTERS });
  if (typeof path !== 'string' || path === '') return null;
  const text = await invoke<string>('backup_read', { path });
  const doc = validateBackup(parseBackup(text));
  const report: RestoreReport = { settings: false, graphics: false, modsInstalled: [], modsManual: [], errors: [] };
  await restorePreferences(doc.settings, report);
  await restoreGraphics(doc.graphics, report);
  await restoreMods(doc.mods, report);
  return report;
}
