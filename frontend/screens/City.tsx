// City profile: the player's character as the community's service knows it.
import {
  Building2,
  Car,
  Clock,
  Landmark,
  Link2,
  RefreshCw,
  ShieldAlert,
  Star,
  Users,
  Wallet,
  Warehouse,
  type LucideIcon,
} from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { fetchCityProfile, type CityProfileResult } from '../service/api';
import type { CityProfile, CityVehicle, CityWarning } from '../service/records';
import { formatMoney, textOf } from '../shell/format';
import { openUrl } from '../shell/plugins';
import { useLatest } from '../shell/screen-hooks';
import { DISCORD_INVITE_URL } from '../shell/settings';
import {
  badgeLetter,
  characterName,
  formatWarningDate,
  hoursText,
  jobLine,
  vehicleCount,
  vehicleName,
  warnCount,
} from './city-logic';
import '../styles/screens.css';
import '../styles/city.css';

const ignore = () => {};

const objects = <T,>(v: unknown): T[] =>
  Array.isArray(v) ? (v.filter((x) => typeof x === 'object' && x !== null) as T[]) : [];

const TONE_CLASS = { green: 'tone-ok', blue: 'tone-info', rose: 'city-rose', gold: 'tone-yellow' } as const;

function RefreshIcon({ busy, size }: { busy: boolean; size: number }) {
  return <RefreshCw size={size} class={busy ? 'spin' : undefined} />;
}

interface TileProps {
  icon: LucideIcon;
  tone: 'green' | 'blue' | 'rose' | 'gold';
  label: string;
  value: string;
}

function Tile({ icon: Icon, tone, label, value }: TileProps) {
  return (
    <div class="city-tile card">
      <span class={`city-tile-ico ${TONE_CLASS[tone]}`}>
        <Icon size={18} />
      </span>
      <div>
        <div class="city-tile-l">{label}</div>
        <div class="city-tile-v">{value}</div>
      </div>
    </div>
  );
}

function Profile({ p, busy, onLoad }: { p: CityProfile; busy: boolean; onLoad: () => void }) {
  const vehicles = objects<CityVehicle>(p.vehicles);
  const warnings = objects<CityWarning>(p.warnings);
  const warns = warnCount(p);
  return (
    <>
      <div class="city-head card">
        <div class="city-badge">{badgeLetter(p.character)}</div>
        <div class="city-who">
          <div class="city-name">{characterName(p)}</div>
          <div class="city-job">{jobLine(p)}</div>
        </div>
        {typeof p.level === 'number' && (
          <span class="city-level" title="Nivel">
            <Star size={13} /> Nivel {p.level}
          </span>
        )}
        <button class="city-refresh icon-btn" title="Actualizar" aria-label="Actualizar" disabled={busy} onClick={onLoad}>
          <RefreshIcon busy={busy} size={15} />
        </button>
      </div>

      <div class="city-grid">
        <Tile icon={Wallet} tone="green" label="Efectivo" value={formatMoney(p.cash)} />
        <Tile icon={Landmark} tone="blue" label="Banco" value={formatMoney(p.bank)} />
        <Tile icon={Users} tone="rose" label="Facción" value={typeof p.gang === 'string' ? p.gang : 'Ninguna'} />
        <Tile icon={Clock} tone="gold" label="Horas jugadas" value={hoursText(p.playtimeHours)} />
      </div>

      <section class="city-sec card">
        <div class="city-sec-h">
          <Warehouse size={16} /> Garaje <span class="city-count">{vehicleCount(p)}</span>
        </div>
        {vehicles.length === 0 ? (
          <p class="city-none">Todavía no tienes vehículos a tu nombre.</p>
        ) : (
          vehicles.map((v, i) => {
            const garage = textOf(v.garage);
            const plate = textOf(v.plate);
            return (
              <div class="veh-row" key={i}>
                <span class="veh-ico tone-info">
                  <Car size={16} />
                </span>
                <div class="veh-info">
                  <div class="veh-name">{vehicleName(v.model)}</div>
                  <div class="veh-sub">
                    {plate === '' ? '—' : plate}
                    {garage !== '' && ` · ${garage}`}
                  </div>
                </div>
                {v.stored === true ? (
                  <span class="veh-badge tone-ok">En garaje</span>
                ) : (
                  <span class="veh-badge tone-yellow">Fuera</span>
                )}
              </div>
            );
          })
        )}
      </section>

      <section class="city-sec card">
        <div class="city-sec-h">
          <ShieldAlert size={16} /> Sanciones y advertencias{' '}
          <span class={warns.alert ? 'city-count alert' : 'city-count'}>{warns.count}</span>
        </div>
        {warnings.length === 0 ? (
          <p class="city-none">Sin sanciones. ¡Buen ciudadano! 🎉</p>
        ) : (
          warnings.map((w, i) => {
            const reason = textOf(w.reason);
            return (
              <div class="warn-row" key={i}>
                <span class="warn-dot" />
                <div>
                  <div class="warn-reason">{reason === '' ? 'Advertencia' : reason}</div>
                  <div class="warn-date">{formatWarningDate(w.date)}</div>
                </div>
              </div>
            );
          })
        )}
      </section>

      <p class="city-foot">Datos de solo lectura, directos desde la ciudad. Se actualizan cuando juegas.</p>
    </>
  );
}

/** What a profile that could not be shown says, with the button that loads it again. */
interface FaceText {
  icon: LucideIcon;
  title: string;
  text: string;
  action: string;
  discord?: boolean;
}

const FACES: Record<Exclude<CityProfileResult['kind'], 'ok'>, FaceText> = {
  unlinked: {
    icon: Link2,
    title: 'Aún no tienes personaje vinculado',
    text: 'Entra a la ciudad al menos una vez con esta cuenta de Discord y tu perfil aparecerá aquí automáticamente.',
    action: 'Reintentar',
  },
  pending: {
    icon: Clock,
    title: 'En preparación',
    text: 'El equipo de Tolvanique está terminando de conectar las estadísticas de la ciudad. Vuelve pronto: aparecerá aquí sin que hagas nada.',
    action: 'Comprobar de nuevo',
  },
  error: {
    icon: Building2,
    title: 'No se pudo cargar tu perfil',
    text: 'Revisa tu conexión e inténtalo de nuevo. Si el problema sigue, avísanos en el Discord.',
    action: 'Reintentar',
    discord: true,
  },
};

interface FaceProps extends FaceText {
  busy: boolean;
  onLoad: () => void;
}

function Face({ icon: Icon, title, text, action, busy, onLoad, discord }: FaceProps) {
  return (
    <div class="city-empty card">
      <Icon size={30} />
      <div class="city-empty-t">{title}</div>
      <p class="muted">{text}</p>
      <div class="city-empty-btns">
        <button class="mod-btn" disabled={busy} onClick={onLoad}>
          <RefreshIcon busy={busy} size={14} /> {action}
        </button>
        {discord && (
          <button class="opt-btn" onClick={() => openUrl(DISCORD_INVITE_URL).catch(ignore)}>
            Ir al Discord
          </button>
        )}
      </div>
    </div>
  );
}

export function City() {
  const [result, setResult] = useState<CityProfileResult | null>(null);
  const [busy, setBusy] = useState(false);
  const begin = useLatest();

  // One load at a time: the buttons that load are disabled meanwhile.
  const loading = useRef(false);
  const load = useCallback(() => {
    if (loading.current) return;
    loading.current = true;
    const current = begin();
    setBusy(true);
    fetchCityProfile().then((r) => {
      loading.current = false;
      if (!current()) return;
      setResult(r);
      setBusy(false);
    });
  }, [begin]);

  useEffect(load, [load]);

  let body;
  if (result === null) {
    body = (
      <div class="hw-loading">
        <span class="spinner-sm" /> Cargando tu perfil…
      </div>
    );
  } else if (result.kind === 'ok') {
    body = <Profile p={result.profile} busy={busy} onLoad={load} />;
  } else {
    body = <Face {...FACES[result.kind]} busy={busy} onLoad={load} />;
  }

  return (
    <div class="panel city-panel">
      <h2>
        <Building2 size={22} color="var(--red-bright)" />
        Perfil de la ciudad
      </h2>
      <p class="muted">Tu personaje en Tolvanique: dinero, garaje, sanciones y horas vividas en la ciudad.</p>
      {body}
    </div>
  );
}
