// The page's mod commands, shared by the mods and repair screens and the
// configuration import. The mod commands share the manifest and their scratch
// folders on the native side, so every one that changes or unpacks something
// runs as the page's one piece of "mods" work (work.ts): a second start while
// one runs is refused with WORK_BUSY, whichever screen asks. The two reads
// (installed list, integrity) may run beside a command.
import type { CatalogEntry } from '../service/records';
import { invoke } from './bridge';
import { runWork } from './work';

/** Catalogue id of the harmless mod that the mods screen's self-test installs. */
export const TEST_MOD_ID = 'tolvanique-check';

export type ModDest = 'mods' | 'plugins' | 'citizen';

export interface InstalledFile {
  rel: string;
  backed_up: boolean;
}

export interface InstalledMod {
  id: string;
  name: string;
  version: string;
  dest: string;
  file_count: number;
  files: InstalledFile[];
}

export interface ModIntegrity {
  id: string;
  name: string;
  ok: boolean;
  missing: number;
  total: number;
}

export interface LocalModAnalysis {
  name: string;
  /** "mods", "plugins", "citizen" or "unknown". */
  dest: string;
  kind: string;
  file_count: number;
  known: boolean;
}

/** The `entry` argument of install_mod, keys in this order. */
export interface InstallReq {
  id: string;
  name: string;
  version: string;
  url: string;
  sha256: string;
  dest: string;
}

// Only an absent or null value takes the default; an empty text is sent as it is.
const textOr = (v: unknown, fallback: string): string => (typeof v === 'string' ? v : fallback);

/** The install request of a catalogue entry. */
export function installRequest(entry: CatalogEntry): InstallReq {
  return {
    id: entry.id,
    name: entry.name,
    version: entry.version,
    url: textOr(entry.url, ''),
    sha256: textOr(entry.sha256, ''),
    dest: textOr(entry.dest, 'mods'),
  };
}

/** The installed mods in manifest order, the self-test mod included. */
export const listInstalledMods = () => invoke<InstalledMod[]>('installed_mods');

/** One integrity record per installed mod, in manifest order. */
export const checkModsIntegrity = () => invoke<ModIntegrity[]>('mods_integrity');

/** The mod commands as they run inside one held piece of "mods" work. */
export interface ModCommands {
  installCatalogMod(entry: CatalogEntry): Promise<string>;
  uninstallMod(id: string): Promise<string>;
  analyzeLocalMod(path: string): Promise<LocalModAnalysis>;
  installLocalMod(path: string, dest: string | null): Promise<string>;
}

const commands: ModCommands = {
  installCatalogMod: (entry) => invoke<string>('install_mod', { entry: installRequest(entry) }),
  uninstallMod: (id) => invoke<string>('uninstall_mod', { id }),
  analyzeLocalMod: (path) => invoke<LocalModAnalysis>('analyze_local_mod', { path }),
  installLocalMod: (path, dest) => invoke<string>('install_local_mod', { path, destOverride: dest }),
};

/**
 * Runs several mod commands as one piece of "mods" work, so nothing else can
 * start between them (a restore that removes every mod, an import that
 * installs a list). `what` names the work for the screens that watch it;
 * `describe` gives the outcome's text.
 */
export function runModWork<T>(
  what: string,
  job: (mods: ModCommands) => Promise<T>,
  describe?: (result: T) => string,
): Promise<T> {
  return runWork('mods', what, () => job(commands), describe);
}

/** How a single mod command names itself in the work store. */
export interface ModWorkOptions {
  /** What the work store shows as running; defaults per function. */
  what?: string;
  /** The outcome's text from the command's success text; default: the text itself. */
  describe?: (text: string) => string;
}

/** Installs a catalogue entry; answers the command's success text. Work name: the entry's id. */
export function installCatalogMod(entry: CatalogEntry, opts: ModWorkOptions = {}): Promise<string> {
  return runModWork(opts.what ?? entry.id, (m) => m.installCatalogMod(entry), opts.describe);
}

/** Removes an installed mod and puts back what it replaced. Work name: the mod's id. */
export function uninstallMod(id: string, opts: ModWorkOptions = {}): Promise<string> {
  return runModWork(opts.what ?? id, (m) => m.uninstallMod(id), opts.describe);
}

/** Reads what a local archive, file or folder holds, installing nothing. Work name: "analysis". */
export function analyzeLocalMod(path: string, opts: Pick<ModWorkOptions, 'what'> = {}): Promise<LocalModAnalysis> {
  return runModWork(opts.what ?? 'analysis', (m) => m.analyzeLocalMod(path), () => '');
}

/** Installs a local archive, file or folder into `dest` (null: the detected one). Work name: "local". */
export function installLocalMod(path: string, dest: string | null, opts: ModWorkOptions = {}): Promise<string> {
  return runModWork(opts.what ?? 'local', (m) => m.installLocalMod(path, dest), opts.describe);
}
