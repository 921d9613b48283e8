// The page's calls that start FiveM and measure its data folder.
import { invoke } from './bridge';

/** Starts FiveM; resolves with the path of the started FiveM.exe. */
export const openFivem = () => invoke<string>('open_fivem');

/** Size in bytes of FiveM's data folder; 0 when it cannot be measured. */
export function fivemSize(): Promise<number> {
  return invoke<unknown>('fivem_size').then(
    (n) => (typeof n === 'number' && Number.isFinite(n) ? n : 0),
    () => 0,
  );
}

/** How FiveM was found on the machine (detect_fivem). */
export interface FivemStatus {
  installed: boolean;
  /** Full path of FiveM.exe; null when only its data folder was found. */
  path: string | null;
  /** "protocolo", "registro", "desinstalación" or "carpeta". */
  via: string | null;
}

/** One GTA V installation (detect_gtav). */
export interface GtaInstall {
  store: string;
  path: string;
}

/** FiveM's data folder, or null when there is none. */
export const fivemDir = () => invoke<string | null>('fivem_dir');

/** Closes FiveM's processes; resolves with the text for the player. */
export const killFivem = () => invoke<string>('kill_fivem');
