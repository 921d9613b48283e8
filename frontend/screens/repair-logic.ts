// Pure rules of the repair screen: the diagnosis rows, the network figures
// and quality words, the driver links and the vanilla restore.
import { errText } from '../shell/bridge';
import type { InstalledMod } from '../shell/mods';
import { DRIVER_PAGES } from '../shell/settings';

/** What `diagnose` answers. */
export interface RequirementCheck {
  gpu: string;
  gpu_vendor: string;
  vram_gb: number;
  ram_gb: number;
  cores: number;
  gpu_ok: boolean;
  ram_ok: boolean;
  cores_ok: boolean;
  overlays: string[];
}

/** What `ping_server` answers. */
export interface PingResult {
  host: string;
  port: number;
  resolved_ip: string | null;
  dns_ms: number | null;
  reachable: boolean;
  sent: number;
  received: number;
  loss_pct: number;
  min_ms: number | null;
  avg_ms: number | null;
  max_ms: number | null;
  jitter_ms: number | null;
  quality: string;
  error: string | null;
}

export type Tone = 'ok' | 'warn' | 'err';

const PING_QUALITY: Readonly<Record<string, { style: Tone; label: string }>> = {
  excelente: { style: 'ok', label: 'Excelente' },
  bien: { style: 'ok', label: 'Buena' },
  regular: { style: 'warn', label: 'Regular' },
  malo: { style: 'warn', label: 'Alta latencia' },
  'sin conexión': { style: 'err', label: 'Sin conexión' },
};

/** Style and label of a quality word; an unlisted word shows as itself, as a warning. */
export function pingQuality(quality: unknown): { style: Tone; label: string } {
  const q = typeof quality === 'string' ? quality : '';
  return Object.hasOwn(PING_QUALITY, q) ? PING_QUALITY[q] : { style: 'warn', label: q };
}

/** Nearest whole number, halves upwards. */
export const roundHalfUp = (v: number) => Math.floor(v + 0.5);

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** "49 ms", or "—" without a figure. */
export const msText = (v: unknown) => (isNumber(v) ? `${roundHalfUp(v)} ms` : '—');

/** The headline figure: the average when the server was reached. */
export const headline = (r: PingResult) => (r.reachable === true && isNumber(r.avg_ms) ? msText(r.avg_ms) : '—');

export const lossText = (v: unknown) => (isNumber(v) ? `${roundHalfUp(v)}%` : '—');

export const NO_SERVER = 'No se pudo contactar con el servidor.';

export const DRIVER_LINKS: Readonly<Record<string, { label: string; page: string }>> = {
  nvidia: { label: 'Descargar drivers NVIDIA', page: DRIVER_PAGES.nvidia },
  amd: { label: 'Descargar drivers AMD', page: DRIVER_PAGES.amd },
  intel: { label: 'Descargar drivers Intel', page: DRIVER_PAGES.intel },
};

export function driverLink(vendor: unknown): { label: string; page: string } | null {
  return typeof vendor === 'string' && Object.hasOwn(DRIVER_LINKS, vendor) ? DRIVER_LINKS[vendor] : null;
}

export type DiagIcon = 'ram' | 'cpu' | 'gpu';

export interface DiagRow {
  ok: boolean;
  icon: DiagIcon;
  label: string;
  value: string;
  requirement: string;
}

export function diagRows(d: RequirementCheck): DiagRow[] {
  return [
    { ok: d.ram_ok === true, icon: 'ram', label: 'Memoria RAM', value: `${d.ram_gb} GB`, requirement: '8 GB recom.' },
    { ok: d.cores_ok === true, icon: 'cpu', label: 'Procesador', value: `${d.cores} hilos`, requirement: '4+ recom.' },
    { ok: d.gpu_ok === true, icon: 'gpu', label: 'Gráfica', value: String(d.gpu ?? ''), requirement: `${d.vram_gb} GB VRAM` },
  ];
}

export const integrityLine = (ok: boolean, missing: number, total: number) =>
  ok ? `${total} archivo(s) · correcto` : `Faltan ${missing} de ${total} archivo(s)`;

/** How a vanilla restore went. */
export interface RestoreReport {
  total: number;
  removed: number;
  /** The first removal that failed. */
  firstFailure: { name: string; error: string } | null;
}

/**
 * Removes every installed mod, one after another, the most recently installed
 * first (so mods that replaced the same file put back what each found). A
 * failed removal does not stop the others.
 */
async function removeAll(
  installed: InstalledMod[],
  uninstall: (id: string) => Promise<unknown>,
): Promise<RestoreReport> {
  const report: RestoreReport = { total: installed.length, removed: 0, firstFailure: null };
  for (const mod of [...installed].reverse()) {
    try {
      await uninstall(mod.id);
      report.removed++;
    } catch (e) {
      report.firstFailure ??= { name: String(mod.name ?? mod.id), error: errText(e) };
    }
  }
  return report;
}

/** The restore's message; a restore that left any mod behind is a failure. */
export function restoreMessage(r: RestoreReport): { ok: boolean; text: string } {
  if (r.total === 0) return { ok: true, text: 'No tenías mods instalados: FiveM ya está vanilla.' };
  if (!r.firstFailure) {
    return { ok: true, text: `Quitados ${r.removed} mod(s). FiveM ha vuelto a su estado original.` };
  }
  return {
    ok: false,
    text: `Se quitaron ${r.removed} de ${r.total} mod(s). No se pudo quitar «${r.firstFailure.name}»: ${r.firstFailure.error}`,
  };
}

/**
 * The restore could not read the installed mods: it removed nothing, so the
 * screen shows the error and does not load again.
 */
export class ListUnreadable extends Error {}

/**
 * The vanilla restore as one piece of mod work: read the installed list, then
 * remove every mod. Resolves with the success text; rejects with a page error
 * whose message is the player's text (ListUnreadable when the list could not
 * be read), so the text reaches the screen as it is.
 */
export async function restoreVanilla(
  list: () => Promise<unknown>,
  uninstall: (id: string) => Promise<unknown>,
): Promise<string> {
  let installed: unknown;
  try {
    installed = await list();
  } catch (e) {
    throw new ListUnreadable(errText(e));
  }
  const result = restoreMessage(await removeAll(Array.isArray(installed) ? installed : [], uninstall));
  if (!result.ok) throw new Error(result.text);
  return result.text;
}

/** The name under which the restore runs as mod work. */
export const VANILLA_WORK = 'repair:vanilla';
