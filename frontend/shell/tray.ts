// The close-to-tray choice: kept in local storage under "tolv-tray" ("0"
// off, anything else or nothing on) and handed to the native side, which
// holds it only in memory.
import { invoke } from './bridge';

export const TRAY_KEY = 'tolv-tray';

/** The stored choice; on unless the key holds exactly "0". */
export function closeToTrayChoice(): boolean {
  try {
    return localStorage.getItem(TRAY_KEY) !== '0';
  } catch {
    return true;
  }
}

export function storeCloseToTray(on: boolean): void {
  try {
    localStorage.setItem(TRAY_KEY, on ? '1' : '0');
  } catch {
    // Storage refused: the choice still holds for this run.
  }
}

export const setCloseToTray = (enabled: boolean) => invoke<null>('set_close_to_tray', { enabled });
