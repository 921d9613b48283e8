// Sidebar: navigation, account chip, version and the sound switch.
import { LogOut, Volume2, VolumeX } from 'lucide-preact';
import type { AccountProfile } from '../service/records';
import { Avatar, initial, profileColour, profileName } from './marks';
import { NAV_GROUPS, type TabId } from '../shell/nav';
import { VERSION, serviceHost } from '../shell/settings';
import { setMuted, useMuted } from '../shell/sounds';

interface Props {
  tab: TabId;
  profile: AccountProfile;
  authError: string;
  onSwitch: (id: TabId) => void;
  onSignOut: () => void;
}

export function Sidebar({ tab, profile, authError, onSwitch, onSignOut }: Props) {
  const muted = useMuted();
  const colour = profileColour(profile);
  const muteLabel = muted ? 'Activar sonidos' : 'Silenciar';
  return (
    <aside class="side">
      <nav class="nav">
        {NAV_GROUPS.map((g) => (
          <div class="nav-sec" key={g.title}>
            <div class="nav-sec-title">{g.title}</div>
            {g.items.map((it) => {
              const Icon = it.icon;
              return (
                <button
                  key={it.id}
                  class={it.id === tab ? 'nav-item on' : 'nav-item'}
                  aria-current={it.id === tab ? 'page' : undefined}
                  onClick={() => onSwitch(it.id)}
                >
                  <Icon size={18} strokeWidth={1.9} />
                  <span>{it.label}</span>
                </button>
              );
            })}
          </div>
        ))}
      </nav>
      <div class="side-foot">
        <div class="userchip">
          <Avatar
            profile={profile}
            cls="userchip-avatar"
            fallback={
              <div class="userchip-badge" style={{ borderColor: colour }}>
                {initial(profile)}
              </div>
            }
          />
          <div class="userchip-info">
            <div class="userchip-name">{profileName(profile)}</div>
            <div class="userchip-tier" style={{ color: colour }}>
              {typeof profile.tierLabel === 'string' ? profile.tierLabel : ''}
            </div>
          </div>
          <button class="userchip-out" title="Cerrar sesión" aria-label="Cerrar sesión" onClick={onSignOut}>
            <LogOut size={16} />
          </button>
        </div>
        {authError !== '' && <div class="auth-err">{authError}</div>}
        <div class="ver-row">
          <span class="ver">
            v{VERSION} · {serviceHost()}
          </span>
          <button class="mute-btn" title={muteLabel} aria-label={muteLabel} onClick={() => setMuted(!muted)}>
            {muted ? <VolumeX size={16} /> : <Volume2 size={16} />}
          </button>
        </div>
      </div>
    </aside>
  );
}
