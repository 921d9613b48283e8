// The faces before the main shell: splash, session check, sign-in and whitelist gates.
import type { AccountProfile } from '../service/records';
import { Avatar, DiscordLogo, Mark, PRODUCT_WORD, initial, profileName } from './marks';
import { openUrl } from '../shell/plugins';
import { SERVICE_BASE_URL } from '../shell/settings';

const openApplicationPage = () => {
  openUrl(SERVICE_BASE_URL + '/postular').catch(() => {});
};

export function Splash() {
  return (
    <div class="splash">
      <div class="grain" />
      <div class="splash-inner">
        <Mark cls="splash-mark" />
        <div class="splash-name">
          {PRODUCT_WORD.slice(0, 6)}
          <span>{PRODUCT_WORD.slice(6)}</span>
        </div>
        <div class="splash-bar">
          <div class="splash-bar-fill" />
        </div>
        <div class="splash-tag">LAUNCHER OFICIAL</div>
      </div>
    </div>
  );
}

export function SessionCheck() {
  return (
    <div class="gate gate-check">
      <div class="grain" />
      <Mark cls="gate-mark" />
      <div class="gate-checking">
        <span class="spinner-sm" />
        Comprobando tu sesión…
      </div>
    </div>
  );
}

interface SignInProps {
  busy: boolean;
  error: string;
  onSignIn: () => void;
}

export function SignInGate({ busy, error, onSignIn }: SignInProps) {
  return (
    <div class="gate">
      <div class="grain" />
      <div class="gate-card glass">
        <Mark cls="gate-mark" />
        <h1 class="gate-title display">
          TOLVANIQUE <span class="gate-accent">LAUNCHER</span>
        </h1>
        <p class="gate-text">
          Exclusivo para ciudadanos de Tolvanique RP. Inicia sesión con tu Discord para continuar.
        </p>
        <button class="login-btn" disabled={busy} onClick={onSignIn}>
          {busy ? (
            <>
              <span class="spinner-sm" />
              Esperando Discord…
            </>
          ) : (
            <>
              <DiscordLogo />
              Iniciar sesión con Discord
            </>
          )}
        </button>
        {error !== '' && <div class="auth-err">{error}</div>}
        <div class="gate-foot">
          ¿Aún no eres miembro?{' '}
          <a
            class="gate-link"
            href="#"
            onClick={(e) => {
              e.preventDefault();
              openApplicationPage();
            }}
          >
            Postula en la web
          </a>
        </div>
      </div>
    </div>
  );
}

interface WhitelistProps {
  profile: AccountProfile;
  busy: boolean;
  error: string;
  onRecheck: () => void;
  onSwitchAccount: () => void;
}

export function WhitelistGate({ profile, busy, error, onRecheck, onSwitchAccount }: WhitelistProps) {
  return (
    <div class="gate">
      <div class="grain" />
      <div class="gate-card glass">
        <Avatar profile={profile} cls="gate-avatar" fallback={<Mark cls="gate-mark" letter={initial(profile)} />} />
        <h1 class="gate-hello display">Hola, {profileName(profile)}</h1>
        <p class="gate-text">
          Este launcher es solo para <b>ciudadanos con whitelist</b>. Tu cuenta aún no la tiene activa.
        </p>
        <button class="login-btn" onClick={openApplicationPage}>
          Postular para entrar
        </button>
        {error !== '' && <div class="auth-err">{error}</div>}
        <div class="gate-actions">
          <button class="opt-btn" disabled={busy} onClick={onRecheck}>
            {busy ? 'Comprobando…' : 'Ya me aceptaron · comprobar'}
          </button>
          <button class="opt-btn" onClick={onSwitchAccount}>
            Cambiar cuenta
          </button>
        </div>
      </div>
    </div>
  );
}
