// Pure rules of the crashes screen: what the diagnosis means for the player,
// the card's texts and the plain-text report for a support ticket.
import { formatSeconds } from '../shell/format';

/** The native crash diagnosis; a member is null when the diagnosis has nothing for it. */
export interface CrashReport {
  app_found?: boolean;
  crashes_dir?: string | null;
  logs_dir?: string | null;
  latest_crash_name?: string | null;
  /** UNIX seconds. */
  latest_crash_time?: number | null;
  /** As the dump's module list records it, possibly with a folder path. */
  module?: string | null;
  module_offset?: number | null;
  exc_code?: number | null;
  log_name?: string | null;
  log_tail?: string | null;
  log_hints?: string[] | null;
}

export interface ModuleAdvice {
  module: string;
  causa: string;
  consejos: readonly string[];
}

export const CRASH_MODULES: readonly ModuleAdvice[] = [
  {
    module: 'gta-streaming-five.dll',
    causa: 'Sobrecarga o corrupción del «streaming»: demasiados mods/MLO/texturas, o un asset roto.',
    consejos: [
      'Quita el último mod de mapa/ropa/vehículo que instalaste',
      'Usa «Restaurar vanilla» en Reparar si sospechas de un mod',
      'Cierra apps que consuman RAM/VRAM antes de jugar',
      'Verifica la integridad de GTA V en tu launcher (Steam/Rockstar/Epic)',
    ],
  },
  {
    module: 'gta-net-five.dll',
    causa: 'Problema de red/sincronización (OneSync): entidad malformada o desincronización.',
    consejos: [
      'Haz un «Test de red» en Reparar',
      'Reintenta más tarde (puede ser del servidor)',
      'Descarta cualquier inyector/cheat',
    ],
  },
  {
    module: 'adhesive.dll',
    causa: 'El anticheat de FiveM detectó algo enganchado (casi nunca es un bug real).',
    consejos: [
      'Quita mod-menus, inyectores y archivos .asi que no sean del servidor',
      'Cierra overlays (MSI Afterburner/RivaTuner, GeForce Experience, Discord)',
      'Reinstala FiveM si persiste',
      'Pasa un antivirus',
    ],
  },
  {
    module: 'nui-core.dll',
    causa: 'Capa de interfaz (NUI/Chromium): recurso pesado o driver gráfico.',
    consejos: ['Actualiza los drivers de tu gráfica', 'Reduce recursos NUI pesados (mapas/teléfono)'],
  },
  {
    module: 'rage-graphics-five.dll',
    causa: 'Driver gráfico o VRAM.',
    consejos: [
      'Reinstala limpio el driver de tu gráfica (DDU)',
      'Quita cualquier overclock',
      'Baja la calidad de texturas en Gráficos',
    ],
  },
  {
    module: 'coreRT.dll',
    causa: 'Un recurso con bug en el motor de scripts.',
    consejos: ['Avísanos en el Discord con el nombre del último recurso', 'Prueba a restaurar vanilla'],
  },
];

export const EXCEPTION_NAMES: ReadonlyMap<number, string> = new Map([
  [0xc0000005, 'ACCESS_VIOLATION (puntero inválido — típico de un mod o asset roto)'],
  [0xc0000409, 'STACK_BUFFER_OVERRUN'],
  [0xc00000fd, 'STACK_OVERFLOW'],
  [0x80000003, 'BREAKPOINT'],
  [0xc000001d, 'ILLEGAL_INSTRUCTION'],
  [0xe06d7363, 'Excepción de C++'],
]);

const present = (v: unknown): v is string => typeof v === 'string' && v !== '';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** "0x" and upper-case hexadecimal digits without leading zeros: 255 -> "0xFF". */
export function hex(n: number): string {
  return '0x' + Math.trunc(n).toString(16).toUpperCase();
}

/** The file name of a module as the dump records it, without any folder part. */
export function moduleFileName(module: string): string {
  return module.slice(Math.max(module.lastIndexOf('\\'), module.lastIndexOf('/')) + 1);
}

/** The advice for the faulting module, by file name, ignoring case; null when none fits. */
export function moduleAdvice(module: unknown): ModuleAdvice | null {
  if (!present(module)) return null;
  const name = moduleFileName(module).toLowerCase();
  return CRASH_MODULES.find((m) => m.module.toLowerCase() === name) ?? null;
}

/** The readable name of the exception, or its hexadecimal code; null without one. */
export function exceptionName(code: unknown): string | null {
  if (!isNumber(code)) return null;
  return EXCEPTION_NAMES.get(code) ?? hex(code);
}

/** When the dump was written: "15 dic 2026, 20:31"; "" without a time. */
export function crashTimeText(seconds: unknown): string {
  if (!isNumber(seconds) || seconds === 0) return '';
  return formatSeconds(seconds, { time: true });
}

function hints(r: CrashReport): string[] {
  return Array.isArray(r.log_hints) ? r.log_hints.filter((h): h is string => typeof h === 'string') : [];
}

/** True when the diagnosis found a dump, a faulting module or a hint in the log. */
export function somethingFound(r: CrashReport): boolean {
  return present(r.latest_crash_name) || present(r.module) || hints(r).length > 0;
}

/** Title of the crash card. */
export function crashTitle(r: CrashReport): string {
  return present(r.module) ? r.module : 'Fallo detectado';
}

/** Line under the title: the exception, else what was found, then the time. */
export function crashSubline(r: CrashReport): string {
  const what = exceptionName(r.exc_code) ?? (present(r.latest_crash_name) ? 'Crash registrado' : 'Pistas en el registro');
  const when = crashTimeText(r.latest_crash_time);
  return when === '' ? what : `${what} · ${when}`;
}

/** What the player can do: the module's advice first, then the log's hints. */
export function adviceList(r: CrashReport): string[] {
  return [...(moduleAdvice(r.module)?.consejos ?? []), ...hints(r)];
}

/** The plain-text report the player pastes into a support ticket. */
export function crashReportText(r: CrashReport): string {
  const lines = ['=== Reporte de crash · Tolvanique Launcher ==='];
  if (present(r.module)) {
    lines.push(`Módulo culpable: ${r.module}` + (isNumber(r.module_offset) ? ` +${hex(r.module_offset)}` : ''));
  } else {
    lines.push('Módulo culpable: (no disponible)');
  }
  const exc = exceptionName(r.exc_code);
  if (exc !== null) lines.push(`Excepción: ${exc}`);
  if (present(r.latest_crash_name)) {
    lines.push(`Último crash: ${r.latest_crash_name} (${crashTimeText(r.latest_crash_time)})`);
  }
  const advice = moduleAdvice(r.module);
  if (advice) lines.push(`Causa probable: ${advice.causa}`);
  const found = hints(r);
  if (found.length > 0) {
    lines.push('Pistas del log:');
    for (const h of found) lines.push(` - ${h}`);
  }
  lines.push('Últimas líneas del log:');
  if (typeof r.log_tail !== 'string') lines.push('(sin log)');
  else if (r.log_tail !== '') lines.push(r.log_tail);
  return lines.join('\n');
}
