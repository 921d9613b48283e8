// Home: welcome, city occupancy, the play button, how to join, next event.
import type { ComponentChildren } from 'preact';
import { CalendarClock, Check, Copy, HardDrive, Hourglass, Play, ShieldCheck, Users } from 'lucide-preact';
import type { CommunityEvent, ServerStatus } from '../service/records';
import { EmbersCanvas } from '../shell/Embers';
import { formatSize } from '../shell/format';
import { openUrl } from '../shell/plugins';
import { CONNECT_COMMAND, DISCORD_INVITE_URL, SERVICE_BASE_URL } from '../shell/settings';
import { isFull, isOnline, playersText, type LaunchState } from '../shell/status';
import { countdown, nextEvent } from './home-logic';

export interface HomeProps {
  name: string;
  status: ServerStatus | null;
  installSize: number | null;
  events: CommunityEvent[];
  now: number;
  launch: LaunchState;
  playError: string;
  copied: boolean;
  onLaunch: () => void;
  onCopy: () => void;
  onInstall: () => void;
}

interface StatProps {
  icon: ComponentChildren;
  label: string;
  value: string;
  tone?: 'green';
}

export function HomeStat({ icon, label, value, tone }: StatProps) {
  return (
    <div class={tone ? `stat glass stat-${tone}` : 'stat glass'}>
      <div class="stat-head">
        <span class="stat-icon">{icon}</span>
        <span class="stat-label">{label}</span>
      </div>
      <div class="stat-value">{value}</div>
    </div>
  );
}

const open = (url: string) => {
  openUrl(url).catch(() => {});
};

function cityValue(s: ServerStatus | null): string {
  if (s === null) return '—';
  return isOnline(s) ? playersText(s) : 'Offline';
}

function PlayButton({ launch, onLaunch }: { launch: LaunchState; onLaunch: () => void }) {
  let body: ComponentChildren;
  if (launch === 'launching') {
    body = (
      <>
        <span class="spinner-sm" />
        ABRIENDO FIVEM…
      </>
    );
  } else if (launch === 'launched') {
    body = (
      <>
        <Check size={20} strokeWidth={2.6} />
        FIVEM ABIERTO
      </>
    );
  } else {
    body = (
      <>
        <Play size={20} fill="currentColor" />
        ABRIR FIVEM
      </>
    );
  }
  return (
    <button
      class={launch === 'idle' ? 'btn-play' : 'btn-play busy'}
      disabled={launch === 'launching'}
      onClick={onLaunch}
    >
      {body}
    </button>
  );
}

export function Home(p: HomeProps) {
  const full = isFull(p.status);
  const next = nextEvent(p.events, p.now);
  return (
    <div class="home">
      <div class="home-bg" />
      <div class="home-scrim" />
      <EmbersCanvas />
      <div class="home-content">
        <div class="home-tag">Roleplay Semi-Serio · LATAM</div>
        <h1 class="home-title display">
          TOLVANIQUE <span>RP</span>
        </h1>
        <p class="home-greet">¡Bienvenido de vuelta, {p.name}!</p>

        <div class="home-stats">
          <HomeStat icon={<Users size={14} />} label="En la ciudad" value={cityValue(p.status)} />
          <HomeStat
            icon={<HardDrive size={14} />}
            label="FiveM"
            value={p.installSize !== null && p.installSize > 0 ? formatSize(p.installSize) : 'No detectado'}
          />
          <HomeStat icon={<ShieldCheck size={14} />} label="Config" value="Segura" tone="green" />
        </div>

        <PlayButton launch={p.launch} onLaunch={p.onLaunch} />

        <div class="home-links">
          <button class="home-link" onClick={() => open(SERVICE_BASE_URL)}>
            Web
          </button>
          <span class="home-dot">·</span>
          <button class="home-link" onClick={() => open(DISCORD_INVITE_URL)}>
            Discord
          </button>
          <span class="home-dot">·</span>
          <button class="home-link" onClick={p.onInstall}>
            Instalar FiveM
          </button>
        </div>

        {p.playError !== '' && <div class="play-err">{p.playError}</div>}

        {full && (
          <div class="waitroom">
            <Hourglass class="waitroom-icon" size={20} />
            <div>
              <b>La ciudad está llena</b>
              <div>Deja FiveM abierto: te avisaremos en cuanto se libere un hueco.</div>
            </div>
          </div>
        )}

        <div class={p.launch === 'launched' ? 'join-card glass pulse' : 'join-card glass'}>
          <div class="join-title">Cómo entrar a la ciudad</div>
          <ol class="join-steps">
            <li>
              <span class="join-num">1</span>
              <span>Espera a que cargue el menú de FiveM</span>
            </li>
            <li>
              <span class="join-num">2</span>
              <span>
                Pulsa <kbd class="join-key">F8</kbd> para abrir la consola
              </span>
            </li>
            <li>
              <span class="join-num">3</span>
              <span>
                Escribe el comando y pulsa <kbd class="join-key">Enter</kbd>
              </span>
            </li>
          </ol>
          <div class="join-cmd">
            <code class="join-code">{CONNECT_COMMAND}</code>
            <button class={p.copied ? 'join-copy ok' : 'join-copy'} onClick={p.onCopy}>
              {p.copied ? (
                <>
                  <Check size={14} />
                  Copiado
                </>
              ) : (
                <>
                  <Copy size={14} />
                  Copiar
                </>
              )}
            </button>
          </div>
        </div>

        {next && (
          <button
            class="event-card glass"
            onClick={() => {
              const url = next.event.url;
              if (typeof url === 'string' && url !== '') open(url);
            }}
          >
            <CalendarClock class="event-icon" size={22} />
            <div class="event-info">
              <div class="event-label">Próximo evento</div>
              <div class="event-title">{String(next.event.title ?? '')}</div>
            </div>
            <span class="event-badge">
              <Hourglass size={12} />
              {countdown(next.at - p.now)}
            </span>
          </button>
        )}
      </div>
    </div>
  );
}
