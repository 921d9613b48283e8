// Repair: PC diagnosis, the network test to the game server, mod integrity,
// the FiveM start repair and the vanilla restore.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import {
  Check,
  Cpu,
  ExternalLink,
  Gauge,
  MemoryStick,
  MonitorCog,
  RefreshCw,
  ShieldCheck,
  TriangleAlert,
  Wifi,
  X,
} from 'lucide-preact';
import { errText, invoke } from '../shell/bridge';
import { checkModsIntegrity, listInstalledMods, runModWork, type ModIntegrity } from '../shell/mods';
import { openUrl } from '../shell/plugins';
import { GAME_SERVER_HOST, GAME_SERVER_PORT } from '../shell/settings';
import { claimOutcome, useWork, workState, WORK_BUSY } from '../shell/work';
import {
  diagRows,
  driverLink,
  headline,
  integrityLine,
  lossText,
  msText,
  NO_SERVER,
  pingQuality,
  ListUnreadable,
  restoreVanilla,
  VANILLA_WORK,
  type DiagIcon,
  type PingResult,
  type RequirementCheck,
  type Tone,
} from './repair-logic';

/** The network test to the community's game server. */
export const pingGameServer = () =>
  invoke<PingResult>('ping_server', { host: GAME_SERVER_HOST, port: GAME_SERVER_PORT });

// The quality badge wears the page's tones; a slow route reads in yellow.
const BADGE_TONE: Record<Tone, string> = { ok: 'tone-ok', warn: 'tone-yellow', err: 'tone-err' };

const DIAG_ICONS: Record<DiagIcon, ComponentChildren> = {
  ram: <MemoryStick size={18} />,
  cpu: <Cpu size={18} />,
  gpu: <MonitorCog size={18} />,
};

interface DiagnosticRowProps {
  ok: boolean;
  icon: ComponentChildren;
  label: string;
  value: string;
  requirement: string;
}

export function DiagnosticRow({ ok, icon, label, value, requirement }: DiagnosticRowProps) {
  return (
    <div class="diag-row">
      <span class={ok ? 'diag-mark ok' : 'diag-mark warn'}>{ok ? <Check size={14} /> : <TriangleAlert size={14} />}</span>
      <span class="diag-ico">{icon}</span>
      <div class="diag-text">
        <div class="diag-label">{label}</div>
        <div class="diag-value" title={value}>
          {value}
        </div>
      </div>
      <span class="diag-req">{requirement}</span>
    </div>
  );
}

const isRestoring = () => {
  const s = workState('mods');
  return s.busy && s.what === VANILLA_WORK;
};

interface Message {
  ok: boolean;
  text: string;
}

export function Repair() {
  const [diagnosis, setDiagnosis] = useState<RequirementCheck | null>(null);
  const [diagnosisFailed, setDiagnosisFailed] = useState(false);
  const [integrity, setIntegrity] = useState<ModIntegrity[]>([]);
  const [fivemOpen, setFivemOpen] = useState(false);
  const [boot, setBoot] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [ping, setPing] = useState<PingResult | null>(null);
  const [pinging, setPinging] = useState(false);
  const [reloading, setReloading] = useState(false);
  const mods = useWork('mods');
  const alive = useRef(true);
  // This visit saw a restore run (started here, or running when the screen
  // opened): its end is followed by a load of the screen.
  const followed = useRef(isRestoring());

  // The restore stays busy from its start, through its outcome (claimed just
  // after it ends), to the end of the load that follows it.
  const ended = !mods.busy && mods.last?.what === VANILLA_WORK && followed.current;
  const restoring = (mods.busy && mods.what === VANILLA_WORK) || ended || reloading;
  const busy = boot ? 'boot' : restoring ? 'vanilla' : '';

  const load = useCallback(async () => {
    const live = () => alive.current;
    setDiagnosisFailed(false);
    try {
      const d = await invoke<RequirementCheck>('diagnose');
      if (live()) setDiagnosis(d ?? null);
    } catch {
      if (live()) {
        setDiagnosis(null);
        setDiagnosisFailed(true);
      }
    }
    try {
      const list = await checkModsIntegrity();
      if (live()) setIntegrity(Array.isArray(list) ? list : []);
    } catch {
      if (live()) setIntegrity([]);
    }
    try {
      const open = await invoke<boolean>('is_fivem_running');
      if (live()) setFivemOpen(open === true);
    } catch {
      if (live()) setFivemOpen(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  // A restore's outcome lands here, also after the player left and came back.
  useEffect(() => {
    const outcome = claimOutcome('mods', (o) => o.what === VANILLA_WORK);
    if (!outcome) return;
    setMessage({ ok: outcome.ok, text: outcome.text });
    const reload = followed.current && !(outcome.cause instanceof ListUnreadable);
    followed.current = false;
    if (!reload) return;
    setReloading(true);
    void load().finally(() => {
      if (alive.current) setReloading(false);
    });
  }, [mods, load]);

  const repairBoot = async () => {
    if (busy) return;
    setBoot(true);
    setMessage(null);
    try {
      const text = await invoke<string>('repair_fivem');
      if (alive.current) setMessage({ ok: true, text: String(text) });
    } catch (e) {
      if (alive.current) setMessage({ ok: false, text: errText(e) });
    } finally {
      if (alive.current) setBoot(false);
    }
  };

  const restore = () => {
    if (busy || mods.busy) return;
    setMessage(null);
    followed.current = true;
    // The outcome arrives through the work store (above).
    runModWork(VANILLA_WORK, (m) => restoreVanilla(listInstalledMods, m.uninstallMod)).catch((e) => {
      if (e !== WORK_BUSY) return;
      followed.current = false;
      if (alive.current) setMessage({ ok: false, text: WORK_BUSY });
    });
  };

  const testNetwork = async () => {
    setPinging(true);
    setPing(null);
    try {
      const r = await pingGameServer();
      if (alive.current) setPing(r ?? null);
    } catch {
      if (alive.current) setPing(null);
    } finally {
      if (alive.current) setPinging(false);
    }
  };

  const overlays = diagnosis && Array.isArray(diagnosis.overlays) ? diagnosis.overlays : [];
  const driver = diagnosis ? driverLink(diagnosis.gpu_vendor) : null;
  const quality = ping ? pingQuality(ping.quality) : null;
  const damaged = integrity.some((r) => r.ok !== true);

  return (
    <div class="panel reparar">
      <h2>Reparar</h2>
      <p class="muted">
        Diagnostica problemas, verifica tus mods y deja FiveM como nuevo — sin perder tu personaje ni tu progreso.
      </p>

      {fivemOpen && <div class="opt-warn">⚠ FiveM está abierto. Ciérralo para reparar o restaurar.</div>}

      <div class="opt-section">
        <div class="opt-head">
          <h3>Diagnóstico del PC</h3>
          <button class="opt-restore" onClick={() => void load()}>
            <RefreshCw size={14} />
            Volver a analizar
          </button>
        </div>
        {!diagnosis && diagnosisFailed ? (
          <div class="hw-loading">
            No pudimos analizar tu equipo.
            <button class="opt-restore" onClick={() => void load()}>
              Reintentar
            </button>
          </div>
        ) : !diagnosis ? (
          <div class="hw-loading">
            <span class="spinner-sm" />
            Analizando tu equipo…
          </div>
        ) : (
          <>
            <div class="diag-list">
              {diagRows(diagnosis).map((r) => (
                <DiagnosticRow
                  key={r.icon}
                  ok={r.ok}
                  icon={DIAG_ICONS[r.icon]}
                  label={r.label}
                  value={r.value}
                  requirement={r.requirement}
                />
              ))}
            </div>
            {overlays.length > 0 ? (
              <div class="diag-alert warn">
                <TriangleAlert size={16} />
                <span>
                  Overlays que pueden crashear FiveM abiertos: <b>{overlays.map(String).join(', ')}</b>. Ciérralos si
                  sufres cierres inesperados.
                </span>
              </div>
            ) : (
              <div class="diag-alert ok">
                <ShieldCheck size={16} />
                <span>Sin overlays conflictivos abiertos.</span>
              </div>
            )}
            {driver && (
              <button class="opt-btn diag-driver" onClick={() => openUrl(driver.page).catch(() => {})}>
                <ExternalLink size={14} />
                {driver.label}
              </button>
            )}
          </>
        )}
      </div>

      <div class="opt-section">
        <div class="opt-head">
          <h3>Test de red</h3>
          <button class="opt-restore" disabled={pinging} onClick={() => void testNetwork()}>
            {pinging ? <span class="spinner-sm" /> : <Wifi size={14} />}
            {pinging ? 'Midiendo…' : 'Probar conexión'}
          </button>
        </div>
        {pinging ? (
          <div class="hw-loading">
            <span class="spinner-sm" />
            Enviando sondas al servidor…
          </div>
        ) : !ping || !quality ? (
          <p class="muted">Mide tu latencia (ping) al servidor de Tolvanique para saber si tu conexión te dará lag.</p>
        ) : (
          <>
            <div class={`net-hero ${quality.style}`}>
              <div class="net-big">
                <Gauge size={26} />
                {headline(ping)}
              </div>
              <span class={`net-badge ${BADGE_TONE[quality.style]}`}>{quality.label}</span>
            </div>
            {ping.reachable === true ? (
              <div class="net-stats">
                <div>
                  <span>Mínimo</span>
                  <b>{msText(ping.min_ms)}</b>
                </div>
                <div>
                  <span>Máximo</span>
                  <b>{msText(ping.max_ms)}</b>
                </div>
                <div>
                  <span>Jitter</span>
                  <b>{msText(ping.jitter_ms)}</b>
                </div>
                <div>
                  <span>Pérdida</span>
                  <b>{lossText(ping.loss_pct)}</b>
                </div>
              </div>
            ) : (
              <div class="diag-alert err">
                <X size={16} />
                <span>{typeof ping.error === 'string' && ping.error !== '' ? ping.error : NO_SERVER}</span>
              </div>
            )}
            <p class="net-note">
              Mide el tiempo de ida y vuelta a la red del servidor. El jitter alto (aunque el ping sea bajo) delata una
              conexión inestable.
            </p>
          </>
        )}
      </div>

      <div class="opt-section">
        <div class="opt-head">
          <h3>Integridad de mods</h3>
        </div>
        {integrity.length === 0 ? (
          <p class="muted">No tienes mods instalados.</p>
        ) : (
          <>
            <div class="mods-installed">
              {integrity.map((r) => (
                <div class="mi-row" key={r.id}>
                  <span class={r.ok === true ? 'diag-mark ok' : 'diag-mark warn'}>
                    {r.ok === true ? <Check size={14} /> : <X size={14} />}
                  </span>
                  <div class="mi-info">
                    <div class="mi-name">{String(r.name ?? r.id)}</div>
                    <div class="mi-meta">{integrityLine(r.ok === true, r.missing, r.total)}</div>
                  </div>
                </div>
              ))}
            </div>
            {damaged && (
              <div class="diag-alert warn">
                <TriangleAlert size={16} />
                <span>
                  Algún mod perdió archivos (a menudo por un update de FiveM). Reinstálalo desde la pestaña <b>Mods</b>.
                </span>
              </div>
            )}
          </>
        )}
      </div>

      <div class="opt-section">
        <div class="opt-head">
          <h3>Reparaciones</h3>
        </div>
        <div class="opt-repair">
          <div>
            <b>Reparar arranque de FiveM</b>
            <p>
              Arregla el error «launched from shell or a web browser» y los cuelgues al iniciar, reiniciando los índices
              de caché.
            </p>
          </div>
          <button class="opt-btn" disabled={busy !== '' || fivemOpen} onClick={() => void repairBoot()}>
            {busy === 'boot' ? 'Reparando…' : '🔧 Reparar'}
          </button>
        </div>
        <div class="opt-repair">
          <div>
            <b>Restaurar a estado original (vanilla)</b>
            <p>
              Quita TODOS los mods instalados y devuelve tus archivos originales desde la copia de seguridad. Útil si el
              servidor te da «modified game files».
            </p>
          </div>
          <button
            class="mod-btn danger"
            disabled={busy !== '' || fivemOpen || mods.busy}
            onClick={restore}
          >
            {busy === 'vanilla' ? 'Restaurando…' : 'Restaurar vanilla'}
          </button>
        </div>
      </div>

      {message && (
        <div class={message.ok ? 'opt-msg ok' : 'opt-msg err'}>{message.ok ? `✓ ${message.text}` : `✖ ${message.text}`}</div>
      )}
    </div>
  );
}
