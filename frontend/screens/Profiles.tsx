// Profiles: three complete graphics configurations applied with one click,
// with the frame rate each one is estimated to give on this machine.
import { ArrowRight, Check, Gamepad2, Gauge, type LucideIcon, Package, Scale, Sparkles } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { useAlive } from '../shell/alive';
import { invoke } from '../shell/bridge';
import { ResultLine, type ResultMessage } from '../shell/ResultLine';
import { playSuccess } from '../shell/sounds';
import { claimOutcome, isBusy, runWork, useWork, WORK_BUSY } from '../shell/work';
import { asHardware, asSettingsState, type HardwareSummary } from './graphics-logic';
import { readGraphicsSettings } from './Graphics';
import {
  estimateFps,
  graphicsDemand,
  hardwareScore,
  PROFILES,
  profileAppliedText,
  profileById,
  readActiveProfile,
  saveActiveProfile,
  type GraphicsProfile,
} from './profiles-logic';

const ignore = () => {};

const PROFILE_ICONS: Record<string, LucideIcon> = { competitivo: Gauge, cinematografico: Sparkles, vanillaplus: Scale };

export function ProfilesTab() {
  const alive = useAlive();
  const work = useWork('graphics');
  const [hw, setHw] = useState<HardwareSummary | null>(null);
  const [demand, setDemand] = useState<number | null>(null);
  const [active, setActive] = useState(readActiveProfile);
  const [exists, setExists] = useState(true);
  const [running, setRunning] = useState(false);
  const [msg, setMsg] = useState<ResultMessage | null>(null);

  useEffect(() => {
    void Promise.all([
      invoke<unknown>('detect_hardware').then(asHardware, () => null),
      readGraphicsSettings(),
      invoke<unknown>('settings_state').then(asSettingsState, () => null),
      invoke<unknown>('is_fivem_running').then((v) => v === true, () => false),
    ]).then(([h, settings, state, r]) => {
      if (!alive.current) return;
      setHw(h);
      setExists(state?.exists === true);
      setRunning(r);
      setDemand(Object.keys(settings).length > 0 ? graphicsDemand(settings) : null);
    });
  }, [alive]);

  const score = hardwareScore(hw);

  // The outcome of a profile apply lands here once, also when it was started
  // on an earlier visit and ended while the player was away.
  useEffect(() => {
    const outcome = claimOutcome('graphics', (o) => o.what.startsWith('profile:'));
    if (!outcome) return;
    const p = profileById(outcome.what.slice('profile:'.length));
    if (p && outcome.ok) {
      setDemand(graphicsDemand(p.settings));
      setActive(p.id);
    }
    setMsg({ ok: outcome.ok, text: outcome.text });
  }, [work]);

  const apply = (p: GraphicsProfile) => {
    if (isBusy('graphics')) {
      setMsg({ ok: false, text: WORK_BUSY });
      return;
    }
    setMsg(null);
    const target = graphicsDemand(p.settings);
    const before = estimateFps(score, demand ?? target);
    const after = estimateFps(score, target);
    runWork(
      'graphics',
      `profile:${p.id}`,
      async () => {
        await invoke('apply_graphics_custom', { settings: p.settings });
        // Kept even when the player has left the screen meanwhile.
        saveActiveProfile(p.id);
        playSuccess();
      },
      () => profileAppliedText(p.name, before, after),
    ).catch(ignore);
  };

  const busyWith = work.busy ? work.what : null;
  const disabled = work.busy || running || !exists;

  return (
    <div class="panel profiles">
      <h2>Perfiles</h2>
      <p class="muted">
        Cambia toda la experiencia con un clic: cada perfil aplica una configuración gráfica completa pensada para un
        objetivo. Los mods los gestionas en la pestaña Mods.
      </p>

      {hw && (
        <div class="pf-bench glass">
          <Gamepad2 size={18} />
          <span>
            Tu PC ahora: <b>~{demand === null ? '—' : estimateFps(score, demand)} FPS</b> estimados
          </span>
          <span class="pf-bench-note">
            estimado según tu hardware ({hw.gpu} · {hw.vram_gb} GB)
          </span>
        </div>
      )}

      {!exists && <div class="opt-warn quiet">Abre FiveM al menos una vez para poder aplicar perfiles.</div>}
      {running && <div class="opt-warn">⚠ FiveM está abierto. Ciérralo para aplicar un perfil.</div>}

      <div class="pf-grid">
        {PROFILES.map((p) => {
          const Icon = PROFILE_ICONS[p.id];
          const on = active === p.id;
          const need = graphicsDemand(p.settings);
          return (
            <div class={on ? 'pf-card glass on' : 'pf-card glass'} key={p.id} style={{ '--accent': p.colour }}>
              {on && (
                <span class="pf-active corner-tag">
                  <Check size={12} />
                  Activo
                </span>
              )}
              <div class="pf-name" style={{ color: p.colour }}>
                <Icon size={20} />
                {p.name}
              </div>
              <p class="pf-desc">{p.description}</p>
              <div class="pf-fps">
                ~{estimateFps(score, need)} FPS <small>estimados</small>
              </div>
              <div class="pf-meter">
                <div class="pf-meter-fill" style={{ width: `${need}%`, background: p.colour }} />
              </div>
              <div class="pf-meter-label">Exigencia gráfica {need}%</div>
              <div class="pf-mods">
                <Package size={13} />
                {p.modsHint}
              </div>
              <button class="opt-btn" disabled={disabled} onClick={() => apply(p)}>
                {busyWith === `profile:${p.id}` ? (
                  'Aplicando…'
                ) : on ? (
                  <>
                    <Check size={14} />
                    Activo
                  </>
                ) : (
                  <>
                    Aplicar perfil
                    <ArrowRight size={14} />
                  </>
                )}
              </button>
            </div>
          );
        })}
      </div>

      <ResultLine msg={msg} />
    </div>
  );
}
