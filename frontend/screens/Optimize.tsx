// Optimise: the game-mode card, the start-up repair and cache cleaning in
// three cumulative tiers.
import { Check, Power, Rocket, Zap } from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { useAlive } from '../shell/alive';
import { errText, invoke } from '../shell/bridge';
import { ResultLine, type ResultMessage } from '../shell/ResultLine';
import { playSuccess } from '../shell/sounds';
import { claimOutcome, isBusy, lastValue, runWork, useWork, WORK_BUSY } from '../shell/work';
import {
  asBgApps,
  asReport,
  CACHE_TIERS,
  cleanedText,
  DISABLE_FAILED,
  DISABLE_INCOMPLETE,
  ENABLE_FAILED,
  enabledControls,
  formatCacheSize,
  freedBytes,
  reportLines,
  scannedEntries,
  tierKeys,
  tierSize,
  totalSize,
  type BgApp,
  type CacheEntry,
  type GameModeReport,
  type TierId,
} from './optimize-logic';

const ignore = () => {};

const fivemRunning = () => invoke<unknown>('is_fivem_running').then((v) => v === true, () => false);

function GameModeCard() {
  const alive = useAlive();
  const work = useWork('gamemode');
  // null while the status read has not answered.
  const [active, setActive] = useState<boolean | null>(null);
  const [apps, setApps] = useState<BgApp[]>([]);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [report, setReport] = useState<GameModeReport | null>(null);
  const [error, setError] = useState('');
  // Bumped by every status read and every finished switch: only the latest
  // may set the card, so a read that began before a switch ended cannot undo it.
  const turn = useRef(0);

  const readStatus = useCallback(async () => {
    const mine = ++turn.current;
    const current = () => alive.current && turn.current === mine;
    const on = await invoke<unknown>('game_mode_status').then((v) => v === true, () => false);
    if (!current()) return;
    if (on) {
      setActive(true);
      return;
    }
    // The list arrives before the card counts as off, so "Activar" never
    // sends an empty choice the player did not make.
    const list = await invoke<unknown>('list_bg_apps').then(asBgApps, () => []);
    if (!current()) return;
    setApps(list);
    setSelected(new Set(list.map((a) => a.name)));
    setActive(false);
  }, [alive]);

  useEffect(() => {
    void readStatus();
  }, [readStatus]);

  // The outcome of a switch lands here once, also when it was started on an
  // earlier visit and ended while the player was away.
  useEffect(() => {
    const outcome = claimOutcome('gamemode');
    if (!outcome) return;
    const value = lastValue('gamemode');
    turn.current++;
    if (outcome.what === 'enable') {
      if (!outcome.ok) {
        setError(ENABLE_FAILED + outcome.text);
        return;
      }
      const r = asReport(value);
      setReport(r);
      setActive(r.active);
      // A switch-on that did not take: the saved state tells what holds now.
      if (!r.active) void readStatus();
      return;
    }
    if (!outcome.ok) setError(DISABLE_FAILED + outcome.text);
    else if (value !== true) setError(DISABLE_FAILED + DISABLE_INCOMPLETE);
    else setReport(null);
    void readStatus();
  }, [work, readStatus]);

  const refused = () => setError(WORK_BUSY);

  const enable = () => {
    if (isBusy('gamemode')) return refused();
    setReport(null);
    setError('');
    const kill = apps.filter((a) => selected.has(a.name)).map((a) => a.name);
    runWork('gamemode', 'enable', async () => {
      const r = asReport(await invoke('enable_game_mode', { kill }));
      if (r.active) playSuccess();
      return r;
    }).catch(ignore);
  };

  const disable = () => {
    if (isBusy('gamemode')) return refused();
    setError('');
    runWork('gamemode', 'disable', () => invoke<unknown>('disable_game_mode')).catch(ignore);
  };

  const toggle = (name: string) => {
    const next = new Set(selected);
    if (next.has(name)) next.delete(name);
    else next.add(name);
    setSelected(next);
  };

  const on = active === true;
  const controls = enabledControls({ fivemRunning: false, action: '', switching: work.busy, statusPending: active === null });
  const lines = reportLines(report);

  return (
    <div class={on ? 'gm-card on' : 'gm-card'}>
      <div class="gm-head">
        <div class="gm-ico">
          <Rocket size={22} />
        </div>
        <div class="gm-text">
          <div class="gm-title">
            Modo Juego
            {on && <span class="gm-live tone-ok">ACTIVO</span>}
          </div>
          <div class="gm-sub">Optimiza Windows para FiveM y lo revierte al terminar. Más FPS, sin tocar tu configuración.</div>
        </div>
        {on ? (
          <button class="mod-btn danger" disabled={!controls.deactivate} onClick={disable}>
            <Power size={15} />
            {work.busy ? 'Revirtiendo…' : 'Desactivar'}
          </button>
        ) : (
          <button class="btn-gm" disabled={!controls.activate} onClick={enable}>
            <Zap size={15} />
            {work.busy ? 'Activando…' : 'Activar'}
          </button>
        )}
      </div>

      {on && (
        <div class="gm-on">
          {['Plan de energía al máximo', 'Modo Juego de Windows', 'FiveM sin optimizaciones de pantalla completa'].map((t) => (
            <span class="gm-chip tone-ok" key={t}>
              <Check size={14} />
              {t}
            </span>
          ))}
          <small class="gm-note muted">Todo se revertirá cuando pulses «Desactivar».</small>
        </div>
      )}

      {!on && apps.length > 0 && (
        <div class="gm-apps">
          <div class="gm-apps-h">
            Cerrar apps que consumen recursos <span class="muted">(elige cuáles)</span>
          </div>
          <div class="gm-app-list">
            {apps.map((a) => (
              <label class={selected.has(a.name) ? 'gm-app sel' : 'gm-app'} key={a.name}>
                <input type="checkbox" checked={selected.has(a.name)} onChange={() => toggle(a.name)} />
                {a.label}
              </label>
            ))}
          </div>
        </div>
      )}
      {active === false && apps.length === 0 && (
        <div class="gm-none muted">
          No hay apps de fondo conocidas abiertas. Aun así aplicaremos el plan de energía y el Modo Juego.
        </div>
      )}

      {error !== '' && <div class="opt-msg err">✖ {error}</div>}
      {lines.warning !== null && <div class="opt-warn">{lines.warning}</div>}
      {lines.closed !== null && <div class="gm-closed muted">{lines.closed}</div>}
    </div>
  );
}

export function OptimizeTab() {
  const alive = useAlive();
  const [entries, setEntries] = useState<CacheEntry[]>([]);
  const [running, setRunning] = useState(false);
  const [action, setAction] = useState('');
  const [msg, setMsg] = useState<ResultMessage | null>(null);

  // One scan, shown as it answers. Resolves with the list, or null when the
  // scan failed (shown as an empty list).
  const scan = useCallback(async (): Promise<CacheEntry[] | null> => {
    const list = await invoke<unknown>('scan_cache').then(scannedEntries, () => null);
    if (alive.current) setEntries(list ?? []);
    return list;
  }, [alive]);

  // The scan, then the running check.
  const readCaches = useCallback(async (): Promise<CacheEntry[] | null> => {
    const list = await scan();
    const r = await fivemRunning();
    if (alive.current) setRunning(r);
    return list;
  }, [alive, scan]);

  useEffect(() => {
    void readCaches();
  }, [readCaches]);

  const clean = async (tier: TierId) => {
    setAction(`clean-${tier}`);
    setMsg(null);
    try {
      // Measured right before cleaning, so that what grew since the screen
      // opened counts; without a fresh scan the keys shown are cleaned.
      const before = await scan();
      const keys = tierKeys(before ?? entries, tier);
      const n = await invoke<unknown>('clean_cache', { keys });
      const after = await readCaches();
      const freed = freedBytes(
        before === null ? null : tierSize(before, tier),
        after === null ? null : tierSize(after, tier),
        typeof n === 'number' ? n : 0,
      );
      if (alive.current) setMsg({ ok: true, text: cleanedText(freed) });
    } catch (e) {
      if (alive.current) setMsg({ ok: false, text: errText(e) });
    } finally {
      if (alive.current) setAction('');
    }
  };

  const repair = async () => {
    setAction('repair');
    setMsg(null);
    try {
      const text = await invoke<unknown>('repair_fivem');
      if (alive.current) setMsg({ ok: true, text: typeof text === 'string' ? text : '' });
      await readCaches();
    } catch (e) {
      if (alive.current) setMsg({ ok: false, text: errText(e) });
    } finally {
      if (alive.current) setAction('');
    }
  };

  const controls = enabledControls({ fivemRunning: running, action, switching: false, statusPending: false });

  return (
    <div class="panel opt">
      <h2>Optimizar</h2>
      <p class="muted">
        Libera espacio, arregla los tirones y repara FiveM. Nunca tocamos tu personaje ni tu progreso — todo eso vive
        en el servidor.
      </p>

      {running && <div class="opt-warn">⚠ FiveM está abierto. Ciérralo para poder limpiar la caché o repararlo.</div>}

      <GameModeCard />

      <div class="opt-section">
        <div class="opt-head">
          <h3>¿FiveM no abre o da error?</h3>
        </div>
        <div class="opt-repair">
          <div>
            <b>Reparar arranque de FiveM</b>
            <p>
              Arregla el error «should be launched from shell or a web browser» y los cuelgues al iniciar. Reinicia solo
              los índices de caché — tu juego y progreso quedan intactos.
            </p>
          </div>
          <button class="opt-btn" disabled={!controls.repair} onClick={repair}>
            {action === 'repair' ? 'Reparando…' : '🔧 Reparar'}
          </button>
        </div>
      </div>

      <div class="opt-section">
        <div class="opt-head">
          <h3>Limpiar caché</h3>
          <span class="opt-total">{formatCacheSize(totalSize(entries))} en total</span>
        </div>
        {CACHE_TIERS.map((t) => (
          <div class="opt-card" key={t.id}>
            <div class="opt-card-text">
              <div class="opt-card-head">
                <b>{t.title}</b>
                <span class="opt-size">{formatCacheSize(tierSize(entries, t.id))}</span>
              </div>
              <p>{t.description}</p>
            </div>
            <button class="opt-btn" disabled={!controls.clean} onClick={() => void clean(t.id)}>
              {action === `clean-${t.id}` ? 'Limpiando…' : 'Limpiar'}
            </button>
          </div>
        ))}
      </div>

      <ResultLine msg={msg} />
    </div>
  );
}
