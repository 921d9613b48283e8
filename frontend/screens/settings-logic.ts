// What the settings screen shows, worked out apart from the view.
import { WORK_BUSY } from '../shell/work';
import type { RestoreReport } from './backup';

export type UpdateState = 'idle' | 'checking' | 'latest' | 'available' | 'installing';

/** The update row's sub-line; 'waiting': an install waits for other work to end. */
export function updateSubLine(state: UpdateState | 'waiting', version: string, found: string | null): string {
  if (state === 'waiting') return WORK_BUSY;
  if (state === 'latest') return 'Estás en la última versión ✓';
  if (state === 'available' && found !== null) return `¡Hay una nueva! v${found}`;
  return `Versión actual: ${version}`;
}

export interface ReportLine {
  kind: 'title' | 'ok' | 'manual' | 'error';
  text: string;
}

/** The restore report's lines, in the order the box shows them. */
export function reportLines(r: RestoreReport): ReportLine[] {
  const lines: ReportLine[] = [{ kind: 'title', text: 'Copia restaurada:' }];
  if (r.settings) lines.push({ kind: 'ok', text: '✓ Ajustes aplicados' });
  if (r.graphics) lines.push({ kind: 'ok', text: '✓ Perfil gráfico aplicado' });
  if (r.modsInstalled.length > 0) {
    lines.push({ kind: 'ok', text: `✓ Mods reinstalados: ${r.modsInstalled.join(', ')}` });
  }
  if (r.modsManual.length > 0) {
    lines.push({ kind: 'manual', text: `• Vuelve a añadir a mano tus mods propios: ${r.modsManual.join(', ')}` });
  }
  if (r.errors.length > 0) lines.push({ kind: 'error', text: `⚠ ${r.errors.join(' · ')}` });
  return lines;
}
