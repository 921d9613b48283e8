// The FiveM installer download, kept page-wide: it runs as the page's one
// piece of "installer" work, so leaving the install screen neither loses its
// progress nor lets a second download write the same file at the same time.
import { Channel, errText, invoke } from './bridge';
import { downloadPercent } from './progress';
import { published } from './published';
import { FIVEM_INSTALLER_URL } from './settings';
import { runWork } from './work';

/** A progress message of the shell's download. */
export interface DownloadProgress {
  /** Bytes of this chunk. */
  progress?: number;
  /** Bytes received so far (0 when the shell does not count them). */
  progressTotal?: number;
  /** The answer's full length; 0 when it announced none. */
  total?: number;
}

/** Where a download stands, in bytes. */
export interface Transfer {
  done: number;
  /** 0: no length announced. */
  total: number;
  /** 0-100; stays where it was while no length is known. */
  percent: number;
}

export const NO_TRANSFER: Transfer = { done: 0, total: 0, percent: 0 };

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** The transfer after one progress message. */
export function advance(t: Transfer, m: DownloadProgress): Transfer {
  const sofar = count(m.progressTotal);
  const done = sofar > 0 ? sofar : t.done + count(m.progress);
  const total = count(m.total);
  const percent = total > 0 ? downloadPercent(done, total) : t.percent;
  return { done, total, percent };
}

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * The installer is fetched over HTTPS only. Plain HTTP is accepted for a
 * loopback host, which only the demo build's sample service uses (the release
 * settings refuse any installer address that is not HTTPS).
 */
export function installerUrlAllowed(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === 'https:' || (u.protocol === 'http:' && LOOPBACK.has(u.hostname));
  } catch {
    return false;
  }
}

/** `name` inside the Windows folder `dir`, with one separator between them. */
export function inFolder(dir: string, name: string): string {
  return /[\\/]$/.test(dir) || dir === '' ? dir + name : `${dir}\\${name}`;
}

export interface InstallerDownload {
  transfer: Transfer;
  /** The installer of the last download that completed without error; "" otherwise. */
  completed: string;
}

const IDLE: InstallerDownload = { transfer: NO_TRANSFER, completed: '' };
const download = published(IDLE);

function set(next: Partial<InstallerDownload>): void {
  download.set({ ...download.get(), ...next });
}

export function installerDownload(): InstallerDownload {
  return download.get();
}

/** The download's progress and result, re-rendering on every change. */
export const useInstallerDownload = (): InstallerDownload => download.use();

/** The text of a download that failed, as the player reads it. */
export const downloadFailed = (error: string) =>
  `No se pudo descargar: ${error}. Revisa tu conexión e inténtalo de nuevo.`;

/**
 * Downloads the installer into the folder that get_install_dir gives;
 * resolves with the installer's path. Rejects with WORK_BUSY while a download
 * runs, otherwise with an Error whose message is the player's text of the failure.
 */
export function downloadInstaller(url: string = FIVEM_INSTALLER_URL): Promise<string> {
  return runWork(
    'installer',
    'download',
    async () => {
      set(IDLE);
      try {
        if (!installerUrlAllowed(url)) throw `la dirección del instalador no es HTTPS (${url})`;
        const dir = await invoke<string>('get_install_dir');
        const path = inFolder(dir, 'FiveM.exe');
        const channel = new Channel<DownloadProgress>((m) => set({ transfer: advance(download.get().transfer, m ?? {}) }));
        try {
          await invoke('plugin:upload|download', { url, path, headers: {}, onProgress: channel });
        } finally {
          channel.close();
        }
        set({ transfer: { ...download.get().transfer, percent: 100 }, completed: path });
        return path;
      } catch (e) {
        // A page error: the composed text reaches the player as it is.
        throw new Error(downloadFailed(errText(e)));
      }
    },
    () => 'Descarga completa',
  );
}

/** Forgets the download's state; for tests that load the page afresh. */
export function resetInstallerDownload(): void {
  download.set(IDLE);
}
