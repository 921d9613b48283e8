// Pure rules of the install screen: where the wizard stands and its texts.
import type { FivemStatus } from '../shell/fivem';
import type { Transfer } from '../shell/installer';

export type InstallPhase = 'detecting' | 'ready' | 'downloading' | 'downloaded' | 'running' | 'error';

const MB = 1048576;

/**
 * FiveM can be started: it was found with its FiveM.exe. A data folder found
 * without the program (`path` null) cannot start, so the download is offered.
 */
export function fivemReady(s: FivemStatus | null): boolean {
  return !!s && s.installed === true && typeof s.path === 'string' && s.path !== '';
}

/** "40% · 1.0 MB de 2.5 MB"; without an announced length only the MB received. */
export function progressLine(t: Transfer): string {
  const line = `${t.percent}% · ${(t.done / MB).toFixed(1)} MB`;
  return t.total > 0 ? `${line} de ${(t.total / MB).toFixed(1)} MB` : line;
}

/** Host name of an address, or the address itself when it is not one. */
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

export const runFailed = (error: string) => `No se pudo ejecutar el instalador: ${error}`;
