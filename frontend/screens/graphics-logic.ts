// Pure rules of the graphics screen: the presets, the 24 editable settings
// nodes with their controls, what the editor shows and sends, and reading
// the hardware and settings answers.

/** Settings node name -> value text, exactly as the settings file holds it. */
export type GraphicsMap = Record<string, string>;

export interface HardwareSummary {
  cpu: string;
  cores: number;
  ram_gb: number;
  gpu: string;
  vram_gb: number;
  gpu_discrete: boolean;
}

export interface PresetRecommendation {
  preset: string;
  score: number;
  reason: string;
}

export interface SettingsState {
  exists: boolean;
  has_backup: boolean;
  path: string | null;
}

export interface GraphicsPreset {
  id: string;
  name: string;
  colour: string;
  description: string;
}

export const GRAPHICS_PRESETS: readonly GraphicsPreset[] = [
  {
    id: 'competitivo',
    name: 'Competitivo',
    colour: '#5fb83e',
    description: 'Máximos FPS y mínimo input lag. Sombras y detalle al mínimo — ideal para tiroteos y PCs modestos.',
  },
  {
    id: 'balanceado',
    name: 'Balanceado',
    colour: '#d6a45b',
    description: 'El punto dulce entre FPS y calidad visual. Lo recomendado para la mayoría de jugadores.',
  },
  {
    id: 'ultra',
    name: 'Ultra',
    colour: '#5b8dd6',
    description: 'La ciudad más bonita. Para PCs potentes, clips y capturas. Sin ray tracing (FiveM no lo soporta).',
  },
];

export function presetName(id: string): string {
  return GRAPHICS_PRESETS.find((p) => p.id === id)?.name ?? id;
}

export function presetAppliedText(id: string): string {
  return `Preset “${presetName(id)}” aplicado. Ábrelo en FiveM para verlo. (Copia de seguridad guardada.)`;
}

export const RESTORED_TEXT = 'Restaurada tu configuración original de gráficos.';

type Option = readonly [value: string, label: string];

interface FieldBase {
  node: string;
  label: string;
  impact: string;
  restart: boolean;
}
export interface SelectField extends FieldBase {
  control: 'select';
  options: readonly Option[];
}
export interface ToggleField extends FieldBase {
  control: 'toggle';
  on: string;
  off: string;
}
export interface SliderField extends FieldBase {
  control: 'slider';
}
export type GraphicsField = SelectField | ToggleField | SliderField;

export interface FieldGroup {
  title: string;
  fields: readonly GraphicsField[];
}

const select = (node: string, label: string, options: Option[], impact: string, restart = false): SelectField => ({
  node,
  label,
  control: 'select',
  options,
  impact,
  restart,
});
const toggle = (node: string, label: string, impact: string, on = 'true', off = 'false', restart = false): ToggleField => ({
  node,
  label,
  control: 'toggle',
  on,
  off,
  impact,
  restart,
});
const slider = (node: string, label: string, impact: string): SliderField => ({
  node,
  label,
  control: 'slider',
  impact,
  restart: false,
});

const Q3: Option[] = [['0', 'Normal'], ['1', 'Alta'], ['2', 'Muy alta']];
const Q4: Option[] = [...Q3, ['3', 'Ultra']];
const AA: Option[] = [['0', 'Off'], ['2', '2x'], ['4', '4x'], ['8', '8x']];

export const GRAPHICS_FIELDS: readonly FieldGroup[] = [
  {
    title: 'Texturas y detalle',
    fields: [
      select('TextureQuality', 'Calidad de texturas', Q3, 'Calidad · más VRAM'),
      select('ShaderQuality', 'Calidad de shaders', Q3, 'Calidad'),
      slider('LodScale', 'Distancia de dibujado', 'Rendimiento (alto)'),
      slider('CityDensity', 'Densidad de ciudad', 'Clave en servidores llenos'),
      select(
        'GrassQuality',
        'Vegetación / césped',
        [['0', 'Off'], ['1', 'Normal'], ['2', 'Alta'], ['3', 'Muy alta'], ['4', 'Ultra']],
        'Rendimiento',
      ),
    ],
  },
  {
    title: 'Sombras e iluminación',
    fields: [
      select('ShadowQuality', 'Calidad de sombras', Q4, 'Rendimiento (muy alto)'),
      toggle('UltraShadows_Enabled', 'Sombras ultra', 'Rendimiento'),
      select(
        'Shadow_SoftShadows',
        'Suavizado de sombras',
        [['0', 'Nítidas'], ['1', 'Suaves'], ['2', 'Más suaves'], ['3', 'AMD CHS'], ['4', 'NVIDIA PCSS']],
        'Rendimiento',
      ),
      select('SSAO', 'Oclusión ambiental (AO)', [['0', 'Off'], ['1', 'Normal'], ['2', 'Alta']], 'Rendimiento'),
      select('LightsQuality', 'Calidad de luces', Q3, 'Rendimiento'),
    ],
  },
  {
    title: 'Reflejos y agua',
    fields: [
      select('ReflectionQuality', 'Calidad de reflejos', Q4, 'Rendimiento (alto)'),
      select('ReflectionMSAA', 'Suavizado de reflejos', AA, 'Rendimiento'),
      select('WaterQuality', 'Calidad del agua', Q3, 'Rendimiento'),
    ],
  },
  {
    title: 'Antialiasing y postproceso',
    fields: [
      select('MSAA', 'Antialiasing (MSAA)', AA, 'Rendimiento (alto)'),
      toggle('FXAA_Enabled', 'FXAA', 'Casi gratis'),
      toggle('TXAA_Enabled', 'TXAA', 'Rendimiento'),
      select('AnisotropicFiltering', 'Filtrado anisotrópico', [...AA, ['16', '16x']], 'Gratis — déjalo en 16x'),
      select('PostFX', 'Postprocesado', Q4, 'Rendimiento'),
      toggle('DoF', 'Profundidad de campo', 'Rendimiento'),
      slider('MotionBlurStrength', 'Desenfoque de movimiento', 'Preferencia visual'),
      select('ParticleQuality', 'Partículas', Q3, 'Rendimiento'),
      select('Tessellation', 'Teselado', [['0', 'Off'], ['1', 'Normal'], ['2', 'Alta'], ['3', 'Muy alta']], 'Rendimiento'),
    ],
  },
  {
    title: 'Vídeo',
    fields: [
      toggle('VSync', 'Sincronización vertical (VSync)', 'Quita tearing · puede añadir input lag', '1', '0', true),
      select('DX_Version', 'Versión de DirectX', [['0', 'DX 10'], ['1', 'DX 10.1'], ['2', 'DX 11']], 'Reinicia el juego', true),
    ],
  },
];

const ALL_FIELDS = GRAPHICS_FIELDS.flatMap((g) => g.fields);

export function fieldOf(node: string): GraphicsField | undefined {
  return ALL_FIELDS.find((f) => f.node === node);
}

/**
 * A value text read as a decimal number: leading blanks skipped, then the
 * longest leading sign, digits, point and exponent; NaN when none.
 */
export function leadingNumber(text: string | undefined): number {
  if (typeof text !== 'string') return NaN;
  const m = /^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/.exec(text);
  return m ? Number(m[0]) : NaN;
}

/** The value a control shows: the edit, else the file's value, else the control's default. */
export function shownValue(field: GraphicsField, current: GraphicsMap, edits: GraphicsMap): string {
  if (Object.hasOwn(edits, field.node)) return edits[field.node];
  if (Object.hasOwn(current, field.node)) return current[field.node];
  if (field.control === 'select') return field.options[0][0];
  if (field.control === 'toggle') return field.off;
  return '1';
}

export function toggleIsOn(field: ToggleField, shown: string): boolean {
  return shown === field.on;
}

/** What a press on a toggle stores: off when it shows on, else on (any unknown text shows off). */
export function toggledValue(field: ToggleField, shown: string): string {
  return toggleIsOn(field, shown) ? field.off : field.on;
}

/** Slider position 0 to 1 of a value text; not a number counts 0, outside 0–1 is held at the ends. */
export function sliderPosition(shown: string): number {
  const n = leadingNumber(shown);
  if (Number.isNaN(n)) return 0;
  return Math.min(1, Math.max(0, n));
}

export function sliderPercent(position: number): string {
  return `${Math.floor(position * 100 + 0.5)}%`;
}

/** The text a slider writes: its position on the 0.05 grid with exactly six decimals. */
export function sliderText(position: number): string {
  const p = Number.isFinite(position) ? Math.min(1, Math.max(0, position)) : 0;
  return (Math.round(p * 20) / 20).toFixed(6);
}

export function editCount(edits: GraphicsMap): number {
  return Object.keys(edits).length;
}

export function needsRestart(edits: GraphicsMap): boolean {
  return Object.keys(edits).some((node) => fieldOf(node)?.restart === true);
}

/** How many edits the re-read file holds as sent (nodes missing from the file are not written). */
export function appliedEdits(edits: GraphicsMap, reread: GraphicsMap): number {
  return Object.keys(edits).filter((node) => reread[node] === edits[node]).length;
}

export function editorAppliedText(count: number, restart: boolean): string {
  return `${count} ajuste(s) aplicados. Ábrelo en FiveM para verlo.${restart ? ' Algunos requieren reiniciar el juego.' : ''}`;
}

export function applyLabel(edits: GraphicsMap): string {
  const n = editCount(edits);
  return n > 0 ? `Aplicar (${n})` : 'Aplicar';
}

/** Under the graphics card: "8 GB VRAM · dedicada", or only the kind without a VRAM figure. */
export function gpuSubline(hw: HardwareSummary): string {
  const kind = hw.gpu_discrete ? 'dedicada' : 'integrada';
  return hw.vram_gb > 0 ? `${hw.vram_gb} GB VRAM · ${kind}` : kind;
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const str = (v: unknown, fallback: string): string => (typeof v === 'string' ? v : fallback);
const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

export function asHardware(v: unknown): HardwareSummary | null {
  const r = record(v);
  if (!r) return null;
  return {
    cpu: str(r.cpu, 'CPU desconocida'),
    cores: num(r.cores),
    ram_gb: num(r.ram_gb),
    gpu: str(r.gpu, 'GPU desconocida'),
    vram_gb: num(r.vram_gb),
    gpu_discrete: r.gpu_discrete === true,
  };
}

export function asRecommendation(v: unknown): PresetRecommendation | null {
  const r = record(v);
  if (!r || typeof r.preset !== 'string') return null;
  return { preset: r.preset, score: num(r.score), reason: str(r.reason, '') };
}

export function asSettingsState(v: unknown): SettingsState | null {
  const r = record(v);
  if (!r) return null;
  return { exists: r.exists === true, has_backup: r.has_backup === true, path: typeof r.path === 'string' ? r.path : null };
}

/** The settings read as a map of text values; anything else counts as an empty map. */
export function asGraphicsMap(v: unknown): GraphicsMap {
  const r = record(v);
  const out: GraphicsMap = {};
  if (!r) return out;
  for (const [k, val] of Object.entries(r)) if (typeof val === 'string') out[k] = val;
  return out;
}

/** What decides which graphics controls are usable. */
export interface GraphicsControlState {
  /** The settings file is known to exist. */
  exists: boolean;
  fivemRunning: boolean;
  /** A graphics write runs somewhere on the page. */
  writing: boolean;
  /** That write is the editor's own apply. */
  editorWriting: boolean;
  editsCount: number;
}

/**
 * Every write waits for the one before and for FiveM to close; the restore
 * too, since the game rewrites the file on exit and would undo it.
 */
export function graphicsControls(s: GraphicsControlState) {
  const write = !s.writing && !s.fivemRunning;
  return {
    preset: write && s.exists,
    restore: write,
    editorApply: write && s.exists && s.editsCount > 0,
    discard: !s.editorWriting,
  };
}
