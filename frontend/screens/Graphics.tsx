// Graphics: the hardware card with the recommended preset, the three presets,
// the restore of the saved copy and the manual editor of the settings file.
import type { ComponentChildren } from 'preact';
import {
  Check,
  ChevronDown,
  ChevronRight,
  Cpu,
  Gauge,
  type LucideIcon,
  MemoryStick,
  Monitor,
  RotateCcw,
  Save,
  Scale,
  SlidersHorizontal,
  Sparkles,
} from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { useAlive } from '../shell/alive';
import { invoke } from '../shell/bridge';
import { ResultLine, type ResultMessage } from '../shell/ResultLine';
import { claimOutcome, isBusy, lastValue, runWork, useWork, WORK_BUSY } from '../shell/work';
import {
  appliedEdits,
  applyLabel,
  asGraphicsMap,
  asHardware,
  asRecommendation,
  asSettingsState,
  editCount,
  editorAppliedText,
  GRAPHICS_FIELDS,
  GRAPHICS_PRESETS,
  gpuSubline,
  graphicsControls,
  needsRestart,
  presetAppliedText,
  presetName,
  RESTORED_TEXT,
  shownValue,
  sliderPercent,
  sliderPosition,
  sliderText,
  toggledValue,
  toggleIsOn,
  type GraphicsField,
  type GraphicsMap,
  type HardwareSummary,
  type PresetRecommendation,
  type SettingsState,
} from './graphics-logic';

const ignore = () => {};

const PRESET_ICONS: Record<string, LucideIcon> = { competitivo: Gauge, balanceado: Scale, ultra: Sparkles };

/** The settings as the file holds them now; a failed read counts as an empty map. */
export const readGraphicsSettings = () => invoke<unknown>('read_graphics_settings').then(asGraphicsMap, () => ({}));

/** What the editor's apply leaves for whoever shows its outcome. */
interface EditorResult {
  count: number;
  restart: boolean;
  current: GraphicsMap;
}

export function HardwareStat(p: { icon: ComponentChildren; label: string; value: string; sub?: string }) {
  return (
    <div class="hw-stat" title={p.value}>
      <div class="hw-ico">{p.icon}</div>
      <div class="hw-text">
        <div class="hw-label">{p.label}</div>
        <div class="hw-value">{p.value}</div>
        {p.sub !== undefined && <div class="hw-sub">{p.sub}</div>}
      </div>
    </div>
  );
}

function FieldControl(p: { field: GraphicsField; shown: string; disabled: boolean; onEdit: (value: string) => void }) {
  const { field, shown } = p;
  if (field.control === 'select') {
    return (
      <select
        class="mib-select"
        aria-label={field.label}
        value={shown}
        disabled={p.disabled}
        onChange={(e) => p.onEdit(e.currentTarget.value)}
      >
        {field.options.map(([value, label]) => (
          <option value={value} key={value}>
            {label}
          </option>
        ))}
      </select>
    );
  }
  if (field.control === 'toggle') {
    const on = toggleIsOn(field, shown);
    return (
      <button
        class={on ? 'gfxe-toggle on' : 'gfxe-toggle'}
        role="switch"
        aria-checked={on}
        aria-label={field.label}
        disabled={p.disabled}
        onClick={() => p.onEdit(toggledValue(field, shown))}
      />
    );
  }
  const position = sliderPosition(shown);
  return (
    <div class="gfxe-slider">
      <input
        type="range"
        min="0"
        max="1"
        step="0.05"
        aria-label={field.label}
        value={String(position)}
        disabled={p.disabled}
        onInput={(e) => p.onEdit(sliderText(Number(e.currentTarget.value)))}
      />
      <span class="gfxe-pct">{sliderPercent(position)}</span>
    </div>
  );
}

/**
 * The manual editor; `canApply` while the settings file exists and FiveM is
 * not running. `onApplied` follows each apply that went through.
 */
export function GraphicsEditor({ canApply, onApplied }: { canApply: boolean; onApplied: () => void }) {
  const alive = useAlive();
  const work = useWork('graphics');
  const [current, setCurrent] = useState<GraphicsMap>({});
  const [edits, setEdits] = useState<GraphicsMap>({});
  const [msg, setMsg] = useState<ResultMessage | null>(null);

  const reload = useCallback(async () => {
    const map = await readGraphicsSettings();
    if (!alive.current) return;
    setCurrent(map);
    setEdits({});
  }, [alive]);

  useEffect(() => {
    void reload();
  }, [reload]);

  // The editor's own apply lands here once it ends, also after the editor
  // was closed and opened again meanwhile.
  useEffect(() => {
    const outcome = claimOutcome('graphics', (o) => o.what === 'editor');
    if (!outcome) return;
    if (outcome.ok) {
      setCurrent((lastValue('graphics') as EditorResult).current);
      setEdits({});
      onApplied();
    }
    setMsg({ ok: outcome.ok, text: outcome.text });
  }, [work, onApplied]);

  const apply = () => {
    if (editCount(edits) === 0) return;
    if (isBusy('graphics')) {
      setMsg({ ok: false, text: WORK_BUSY });
      return;
    }
    setMsg(null);
    const sent = { ...edits };
    runWork(
      'graphics',
      'editor',
      async (): Promise<EditorResult> => {
        const answered = await invoke<unknown>('apply_graphics_custom', { settings: sent });
        // The count is what the file now holds as sent: a node the file
        // lacks is not written, whatever the command counted.
        const reread = await invoke<unknown>('read_graphics_settings').then(asGraphicsMap, () => null);
        const count = reread ? appliedEdits(sent, reread) : typeof answered === 'number' ? answered : 0;
        return { count, restart: needsRestart(sent), current: reread ?? {} };
      },
      (r) => editorAppliedText(r.count, r.restart),
    ).catch(ignore);
  };

  const editorWriting = work.busy && work.what === 'editor';
  const controls = graphicsControls({
    exists: true,
    fivemRunning: !canApply,
    writing: work.busy,
    editorWriting,
    editsCount: editCount(edits),
  });

  return (
    <div class="gfxe">
      {GRAPHICS_FIELDS.map((g) => (
        <div class="gfxe-group" key={g.title}>
          <div class="gfxe-gtitle">{g.title}</div>
          {g.fields.map((f) => (
            <div class="gfxe-row" key={f.node}>
              <div class="gfxe-name">
                <div class="gfxe-label">{f.label}</div>
                <div class="gfxe-impact">
                  {f.impact}
                  {f.restart && ' · reiniciar'}
                </div>
              </div>
              <div class="gfxe-control">
                <FieldControl
                  field={f}
                  shown={shownValue(f, current, edits)}
                  disabled={editorWriting}
                  onEdit={(v) => setEdits((e) => ({ ...e, [f.node]: v }))}
                />
              </div>
            </div>
          ))}
        </div>
      ))}
      <div class="gfxe-bar">
        <button class="opt-restore" disabled={!controls.discard} onClick={() => void reload()}>
          <RotateCcw size={14} />
          Descartar cambios
        </button>
        <button class="btn-apply" disabled={!controls.editorApply} onClick={apply}>
          <Save size={16} />
          {editorWriting ? 'Aplicando…' : applyLabel(edits)}
        </button>
      </div>
      <ResultLine msg={msg} />
    </div>
  );
}

export function GraphicsTab() {
  const alive = useAlive();
  const work = useWork('graphics');
  const [hw, setHw] = useState<HardwareSummary | null>(null);
  const [hwFailed, setHwFailed] = useState(false);
  const [rec, setRec] = useState<PresetRecommendation | null>(null);
  const [state, setState] = useState<SettingsState | null>(null);
  const [opened, setOpened] = useState(false);
  const [running, setRunning] = useState(false);
  const [applied, setApplied] = useState('');
  const [msg, setMsg] = useState<ResultMessage | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);

  const readState = useCallback(async () => {
    const s = await invoke<unknown>('settings_state').then(asSettingsState, () => null);
    if (alive.current) setState(s);
    const r = await invoke<unknown>('is_fivem_running').then((v) => v === true, () => false);
    if (alive.current) setRunning(r);
  }, [alive]);

  const open = useCallback(async () => {
    setHwFailed(false);
    const [h, r] = await Promise.all([
      invoke<unknown>('detect_hardware').then(asHardware, () => null),
      invoke<unknown>('recommend_preset').then(asRecommendation, () => null),
    ]);
    if (!alive.current) return;
    setHw(h);
    setHwFailed(h === null);
    setRec(r);
    await readState();
    if (alive.current) setOpened(true);
  }, [alive, readState]);

  useEffect(() => {
    void open();
  }, [open]);

  const exists = state?.exists === true;
  const editorShown = editorOpen && exists;
  const readStateAgain = useCallback(() => void readState(), [readState]);

  // The outcome of this screen's writes lands here once, also when a write
  // ended while the player was away; the editor takes its own while shown.
  useEffect(() => {
    const outcome = claimOutcome('graphics', (o) => {
      const kind = o.what.split(':')[0];
      return kind === 'preset' || kind === 'restore' || (kind === 'editor' && !editorShown);
    });
    if (!outcome) return;
    const [kind, id = ''] = outcome.what.split(':');
    setMsg({ ok: outcome.ok, text: outcome.text });
    if (!outcome.ok) return;
    if (kind === 'preset') setApplied(id);
    if (kind === 'restore') setApplied('');
    // The first write may have made the backup, so the restore may now be due.
    else void readState();
  }, [work, editorShown, readState]);

  // A profile applied from its own screen may have made the backup too.
  const wasBusy = useRef(work.busy);
  useEffect(() => {
    if (wasBusy.current && !work.busy && work.last?.what.startsWith('profile:')) void readState();
    wasBusy.current = work.busy;
  }, [work, readState]);

  const start = (what: string, job: () => Promise<unknown>, text: string) => {
    if (isBusy('graphics')) {
      setMsg({ ok: false, text: WORK_BUSY });
      return;
    }
    setMsg(null);
    runWork('graphics', what, job, () => text).catch(ignore);
  };

  const applyPreset = (id: string) =>
    start(`preset:${id}`, () => invoke('apply_graphics_preset', { preset: id }), presetAppliedText(id));
  const restore = () => start('restore', () => invoke('restore_graphics'), RESTORED_TEXT);

  const controls = graphicsControls({
    exists,
    fivemRunning: running,
    writing: work.busy,
    editorWriting: work.busy && work.what === 'editor',
    editsCount: 0,
  });
  const busyWith = work.busy ? work.what : null;

  return (
    <div class="panel gfx">
      <h2>Gráficos</h2>
      <p class="muted">
        Ajusta el rendimiento de FiveM sin ningún riesgo — esto edita tu configuración local (<code>gta5_settings.xml</code>
        ), que el anticheat no valida. Tu personaje y progreso nunca se tocan.
      </p>

      <div class="hw-card glass">
        <div class="hw-head">
          <span class="hw-title">
            <Cpu size={16} />
            Tu PC
          </span>
          {rec && (
            <span class="hw-rec-pill tone-warn">
              <Sparkles size={13} />
              Recomendado: {presetName(rec.preset)}
            </span>
          )}
        </div>
        {hw ? (
          <div class="hw-grid">
            <HardwareStat icon={<Monitor size={18} />} label="Tarjeta gráfica" value={hw.gpu} sub={gpuSubline(hw)} />
            <HardwareStat icon={<Cpu size={18} />} label="Procesador" value={hw.cpu} sub={`${hw.cores} hilos`} />
            <HardwareStat icon={<MemoryStick size={18} />} label="Memoria RAM" value={`${hw.ram_gb} GB`} />
          </div>
        ) : hwFailed ? (
          <div class="hw-loading">
            No pudimos leer tu hardware.
            <button class="opt-restore" onClick={() => void open()}>
              Reintentar
            </button>
          </div>
        ) : (
          <div class="hw-loading">
            <span class="spinner-sm" />
            Leyendo tu hardware…
          </div>
        )}
      </div>

      {running && <div class="opt-warn">⚠ FiveM está abierto. Ciérralo para poder aplicar los gráficos.</div>}
      {opened && !exists && (
        <div class="opt-warn quiet">Abre FiveM al menos una vez para que podamos ajustar tus gráficos desde aquí.</div>
      )}

      <div class="gfx-presets">
        {GRAPHICS_PRESETS.map((p) => {
          const Icon = PRESET_ICONS[p.id];
          const cls = ['gfx-card', 'glass', rec?.preset === p.id && 'rec', applied === p.id && 'on'].filter(Boolean).join(' ');
          return (
            <div class={cls} key={p.id} style={{ '--accent': p.colour }}>
              {rec?.preset === p.id && <span class="gfx-rec-tag corner-tag">Para ti</span>}
              <div class="gfx-name" style={{ color: p.colour }}>
                <Icon size={20} />
                {p.name}
              </div>
              <p class="gfx-desc">{p.description}</p>
              <button class="opt-btn" disabled={!controls.preset} onClick={() => applyPreset(p.id)}>
                {busyWith === `preset:${p.id}` ? (
                  'Aplicando…'
                ) : applied === p.id ? (
                  <>
                    <Check size={14} />
                    Aplicado
                  </>
                ) : (
                  'Aplicar'
                )}
              </button>
            </div>
          );
        })}
      </div>

      <div class="opt-section">
        <button class="gfxe-expand" aria-expanded={editorOpen} onClick={() => setEditorOpen(!editorOpen)}>
          {editorOpen ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
          <SlidersHorizontal size={16} />
          Editor manual (avanzado)
          <span class="gfxe-hint">cada parámetro por separado</span>
        </button>
        {editorOpen &&
          (exists ? (
            <GraphicsEditor canApply={!running} onApplied={readStateAgain} />
          ) : (
            <p class="muted">Abre FiveM al menos una vez para poder editar los gráficos.</p>
          ))}
      </div>

      {state?.has_backup === true && (
        <button class="opt-restore" disabled={!controls.restore} onClick={restore}>
          <RotateCcw size={14} />
          Restaurar mi configuración original
        </button>
      )}

      <ResultLine msg={msg} />
    </div>
  );
}
