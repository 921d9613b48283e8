// Self-update, shared by the update banner and the settings screen: the
// check, and the install with its percent. One install at a time across the
// page (the "update" kind of the work store), and its percent is published
// so that whichever view is open shows the running install.
import { Channel, invoke } from './bridge';
import { restartProgram } from './plugins';
import { downloadPercent } from './progress';
import { published } from './published';
import { runWork, whenIdle, type WorkKind } from './work';

/** What a check answers when a newer release exists. */
export interface UpdateInfo {
  /** The shell's handle for this offer. */
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

/**
 * Events of the installer's download, in order; then, when the launcher still
 * runs work that changes the player's files, Waiting until it has ended and
 * Resumed before the installer runs.
 */
export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }
  | { event: 'Waiting' }
  | { event: 'Resumed' };

export type CheckResult = { kind: 'update'; update: UpdateInfo } | { kind: 'none' } | { kind: 'failed' };

/** One check, telling "no newer release" from "could not check". */
export async function checkForUpdate(): Promise<CheckResult> {
  let u: unknown;
  try {
    u = await invoke<unknown>('plugin:updater|check');
  } catch {
    return { kind: 'failed' };
  }
  if (u === null) return { kind: 'none' };
  const info = u as UpdateInfo;
  if (typeof info !== 'object' || typeof info.version !== 'string') return { kind: 'failed' };
  return { kind: 'update', update: info };
}

/** The newer release, or null: an unreachable service or a bad manifest counts as none. */
export async function checkUpdate(): Promise<UpdateInfo | null> {
  const r = await checkForUpdate();
  return r.kind === 'update' ? r.update : null;
}

const percent = published(0);
const waiting = published(false);

/** The percent of the install that runs now (0 before its size is known). */
export const useInstallPercent = (): number => percent.use();

/** True while the install waits for other work to end before it goes on. */
export const useInstallWaiting = (): boolean => waiting.use();

/**
 * The page's work that changes the player's files: the install (and the
 * restart after it) would cut it short, so the install waits for it.
 */
const CUT_SHORT_BY_UPDATE: readonly WorkKind[] = ['mods', 'installer', 'graphics', 'gamemode'];

/**
 * Downloads, verifies and installs the update, then restarts the program.
 * Where the release's installer takes over, the install itself ends the
 * program; where the install returns, the restart brings the updated program
 * back. Either way this settles only when something failed. Rejects at once
 * when an install already runs.
 *
 * Work that changes the player's files is never cut short: the page's own
 * (a mod command or a restore of several, graphics, game mode, FiveM's
 * installer download) ends before the download starts, and what the launcher
 * still runs ends before the installer does; meanwhile the install waits.
 */
export function installUpdate(update: UpdateInfo, onPercent?: (p: number) => void): Promise<void> {
  return runWork('update', `v${update.version}`, async () => {
    percent.set(0);
    try {
      await whenIdle(CUT_SHORT_BY_UPDATE, () => waiting.set(true));
    } finally {
      waiting.set(false);
    }
    let total = 0;
    let received = 0;
    const channel = new Channel<DownloadEvent>((e) => {
      if (e.event === 'Started') {
        const length = e.data?.contentLength;
        total = typeof length === 'number' && length > 0 ? length : 0;
      } else if (e.event === 'Progress') {
        received += e.data.chunkLength;
        if (total > 0) {
          const p = downloadPercent(received, total);
          percent.set(p);
          onPercent?.(p);
        }
      } else if (e.event === 'Waiting' || e.event === 'Resumed') {
        waiting.set(e.event === 'Waiting');
      }
    });
    try {
      await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: channel });
    } finally {
      channel.close();
      waiting.set(false);
    }
    await restartProgram();
  });
}
