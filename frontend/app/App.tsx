// The app frame and router: the state that outlives screens, the background
// work that keeps it current, the choice of face (splash, session check,
// sign-in gate, whitelist gate, main shell) and the screen of the open tab.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fetchEvents, loadServerStatus } from '../service/api';
import type { AccountProfile, CommunityEvent, ServerStatus } from '../service/records';
import { City } from '../screens/City';
import { Crashes } from '../screens/Crashes';
import { Gallery } from '../screens/Gallery';
import { GraphicsTab } from '../screens/Graphics';
import { Home } from '../screens/Home';
import { Install } from '../screens/Install';
import { Mods } from '../screens/Mods';
import { OptimizeTab } from '../screens/Optimize';
import { ProfilesTab } from '../screens/Profiles';
import { Repair } from '../screens/Repair';
import { News } from '../screens/News';
import { Ranking } from '../screens/Ranking';
import { Trust } from '../screens/Trust';
import { Settings } from '../screens/Settings';
import { errText, invoke, listen } from '../shell/bridge';
import { fivemSize, openFivem } from '../shell/fivem';
import { SessionCheck, SignInGate, Splash, WhitelistGate } from './Gates';
import { isWhitelisted, profileName } from './marks';
import type { TabId } from '../shell/nav';
import { isPermissionGranted, requestPermission, sendNotification } from '../shell/plugins';
import { CONNECT_COMMAND, VERSION } from '../shell/settings';
import { Sidebar } from './Sidebar';
import { playClick, playLaunch } from '../shell/sounds';
import { COPIED_MS } from '../shell/screen-hooks';
import { presenceTexts, watchFreeSlot, type LaunchState } from '../shell/status';
import { TitleBar } from './TitleBar';
import { closeToTrayChoice, setCloseToTray } from '../shell/tray';
import { UpdateBanner } from './UpdateBanner';

export const SPLASH_MS = 1700;
export const STATUS_EVERY_MS = 45000;
export const SESSION_EVERY_MS = 240000;
export const CLOCK_EVERY_MS = 1000;
export const LAUNCHED_MS = 12000;
export { COPIED_MS };

export const FREE_SLOT_TITLE = '¡Hay hueco en Tolvanique! 🎉';
export const FREE_SLOT_BODY = 'Se liberó una plaza. Abre FiveM para entrar antes de que se llene.';

interface LoginResult {
  token?: string;
  profile?: AccountProfile | null;
}

const ignore = () => {};

async function savedToken(): Promise<string | null> {
  try {
    const t = await invoke<unknown>('get_saved_token');
    return typeof t === 'string' && t !== '' ? t : null;
  } catch {
    return null;
  }
}

async function notifyFreeSlot(): Promise<void> {
  try {
    let permitted = await isPermissionGranted();
    if (!permitted) permitted = (await requestPermission()) === 'granted';
    if (permitted) await sendNotification(FREE_SLOT_TITLE, FREE_SLOT_BODY);
  } catch {
    // A notification that cannot be shown is simply dropped.
  }
}

type ViewTransitionDoc = Document & {
  startViewTransition?: (update: () => Promise<void> | void) => unknown;
};

export function App() {
  const [tab, setTabState] = useState<TabId>('inicio');
  const [splash, setSplash] = useState(true);
  const [sessionChecked, setSessionChecked] = useState(false);
  const [profile, setProfile] = useState<AccountProfile | null>(null);
  const [status, setStatus] = useState<ServerStatus | null>(null);
  const [authBusy, setAuthBusy] = useState(false);
  const [authError, setAuthError] = useState('');
  const [launch, setLaunch] = useState<LaunchState>('idle');
  const [playError, setPlayError] = useState('');
  const [installSize, setInstallSize] = useState<number | null>(null);
  const [copied, setCopied] = useState(false);
  const [events, setEvents] = useState<CommunityEvent[]>([]);
  const [now, setNow] = useState(() => Date.now());

  const tabRef = useRef<TabId>('inicio');
  const serverWasFull = useRef(false);
  const alive = useRef(true);
  const oneShots = useRef(new Set<ReturnType<typeof setTimeout>>());
  const painted = useRef<Array<() => void>>([]);
  const main = useRef<HTMLElement>(null);

  const setTab = useCallback((id: TabId) => {
    tabRef.current = id;
    setTabState(id);
  }, []);

  // One-shot timers that must not outlive the page shell.
  const later = useCallback((fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      oneShots.current.delete(t);
      fn();
    }, ms);
    oneShots.current.add(t);
  }, []);

  // Background work: set up once, lives as long as the page.
  useEffect(() => {
    alive.current = true;
    const live =
      <T,>(fn: (v: T) => void) =>
      (v: T) => {
        if (alive.current) fn(v);
      };

    const splashTimer = setTimeout(() => setSplash(false), SPLASH_MS);

    const pollStatus = () => {
      loadServerStatus().then(live(setStatus));
    };
    pollStatus();
    const statusTimer = setInterval(pollStatus, STATUS_EVERY_MS);

    fivemSize().then(live(setInstallSize));

    // The native side starts with close-to-tray on; the player's stored
    // choice holds from the start, not only once the settings screen opened.
    setCloseToTray(closeToTrayChoice()).catch(ignore);

    (async () => {
      try {
        const token = await savedToken();
        if (token) {
          try {
            const p = await invoke<AccountProfile | null>('refresh_profile', { token });
            if (alive.current) setProfile(p ?? null);
          } catch {
            // The gate shows; a later refresh may still sign the player in.
          }
        }
      } finally {
        if (alive.current) setSessionChecked(true);
      }
    })();

    const refreshSession = async () => {
      const token = await savedToken();
      if (!alive.current) return;
      if (!token) {
        setProfile(null);
        invoke('clear_presence').catch(ignore);
        return;
      }
      try {
        const p = await invoke<AccountProfile | null>('refresh_profile', { token });
        if (alive.current) setProfile(p ?? null);
      } catch {
        // A failed refresh keeps the profile.
      }
    };
    const sessionTimer = setInterval(refreshSession, SESSION_EVERY_MS);
    window.addEventListener('focus', refreshSession);

    fetchEvents().then(live(setEvents), ignore);

    const unlistenTray = listen('tray://status', () => {
      if (alive.current) setTab('inicio');
    });

    return () => {
      alive.current = false;
      clearTimeout(splashTimer);
      clearInterval(statusTimer);
      clearInterval(sessionTimer);
      window.removeEventListener('focus', refreshSession);
      unlistenTray();
      for (const t of oneShots.current) clearTimeout(t);
      oneShots.current.clear();
      for (const done of painted.current.splice(0)) done();
    };
  }, [setTab]);

  // Presence follows the profile, the server status and the launch state.
  useEffect(() => {
    if (!profile) return;
    invoke('set_presence', presenceTexts(launch, status)).catch(ignore);
  }, [profile, status, launch]);

  // Free-slot watch.
  useEffect(() => {
    const step = watchFreeSlot(serverWasFull.current, status);
    serverWasFull.current = step.full;
    if (step.notify) void notifyFreeSlot();
  }, [status]);

  // The event clock ticks only while there are events.
  const hasEvents = events.length > 0;
  useEffect(() => {
    if (!hasEvents) return;
    const t = setInterval(() => setNow(Date.now()), CLOCK_EVERY_MS);
    return () => clearInterval(t);
  }, [hasEvents]);

  // A view transition waits until the new tab has been drawn.
  useLayoutEffect(() => {
    // A screen opens at its top, not where the last one was scrolled to.
    if (main.current) main.current.scrollTop = 0;
    for (const done of painted.current.splice(0)) done();
  }, [tab]);

  const switchTab = useCallback(
    (id: TabId) => {
      if (id === tabRef.current) return;
      playClick();
      const doc = document as ViewTransitionDoc;
      if (typeof doc.startViewTransition !== 'function') {
        setTab(id);
        return;
      }
      doc.startViewTransition(
        () =>
          new Promise<void>((resolve) => {
            if (!alive.current || tabRef.current === id) {
              resolve();
              return;
            }
            painted.current.push(resolve);
            setTab(id);
          }),
      );
    },
    [setTab],
  );

  const signIn = useCallback(async () => {
    setAuthBusy(true);
    setAuthError('');
    try {
      const r = await invoke<LoginResult | null>('discord_login');
      if (alive.current) setProfile(r?.profile ?? null);
    } catch (e) {
      if (alive.current) setAuthError(errText(e));
    } finally {
      if (alive.current) setAuthBusy(false);
    }
  }, []);

  const recheckWhitelist = useCallback(async () => {
    setAuthBusy(true);
    setAuthError('');
    try {
      const token = await savedToken();
      if (!token || !alive.current) return;
      try {
        const p = await invoke<AccountProfile | null>('refresh_profile', { token });
        if (alive.current) setProfile(p ?? null);
      } catch (e) {
        if (alive.current) setAuthError(errText(e));
      }
    } finally {
      if (alive.current) setAuthBusy(false);
    }
  }, []);

  const signOut = useCallback(async () => {
    invoke('clear_presence').catch(ignore);
    try {
      await invoke('logout');
    } catch {
      // Signing out locally must work even if the store does not answer.
    }
    if (alive.current) setProfile(null);
  }, []);

  const launchFivem = useCallback(() => {
    playLaunch();
    setPlayError('');
    setLaunch('launching');
    openFivem().then(
      () => {
        if (!alive.current) return;
        setLaunch('launched');
        later(() => setLaunch('idle'), LAUNCHED_MS);
      },
      (e) => {
        if (!alive.current) return;
        setPlayError(errText(e));
        setLaunch('idle');
      },
    );
  }, [later]);

  const copyConnectCommand = useCallback(async () => {
    try {
      await navigator.clipboard.writeText(CONNECT_COMMAND);
    } catch {
      return;
    }
    if (!alive.current) return;
    setCopied(true);
    later(() => setCopied(false), COPIED_MS);
  }, [later]);

  if (splash) return <Splash />;

  if (!sessionChecked) {
    return (
      <div class="shell">
        <TitleBar status={status} />
        <SessionCheck />
      </div>
    );
  }

  if (!profile) {
    return (
      <div class="shell">
        <TitleBar status={status} />
        <SignInGate busy={authBusy} error={authError} onSignIn={signIn} />
      </div>
    );
  }

  if (!isWhitelisted(profile)) {
    return (
      <div class="shell">
        <TitleBar status={status} />
        <WhitelistGate
          profile={profile}
          busy={authBusy}
          error={authError}
          onRecheck={recheckWhitelist}
          onSwitchAccount={signOut}
        />
      </div>
    );
  }

  let screen = null;
  if (tab === 'inicio') {
    screen = (
      <Home
        name={profileName(profile)}
        status={status}
        installSize={installSize}
        events={events}
        now={now}
        launch={launch}
        playError={playError}
        copied={copied}
        onLaunch={launchFivem}
        onCopy={copyConnectCommand}
        onInstall={() => setTab('instalar')}
      />
    );
  }
  if (tab === 'instalar') screen = <Install installSize={installSize} />;
  if (tab === 'mods') screen = <Mods />;
  if (tab === 'reparar') screen = <Repair />;
  if (tab === 'novedades') screen = <News />;
  if (tab === 'ciudad') screen = <City />;
  if (tab === 'ranking') screen = <Ranking />;
  if (tab === 'crashes') screen = <Crashes />;
  if (tab === 'galeria') screen = <Gallery />;
  if (tab === 'confianza') screen = <Trust version={VERSION} />;
  if (tab === 'ajustes') screen = <Settings onLogout={signOut} goto={switchTab} version={VERSION} />;
  if (tab === 'optimizar') screen = <OptimizeTab />;
  if (tab === 'graficos') screen = <GraphicsTab />;
  if (tab === 'perfiles') screen = <ProfilesTab />;

  return (
    <div class="shell">
      <TitleBar status={status} />
      <UpdateBanner />
      <div class="body">
        <Sidebar tab={tab} profile={profile} authError={authError} onSwitch={switchTab} onSignOut={signOut} />
        <main class="main" ref={main}>
          <div class="grain" />
          <div class="view" key={tab}>
            {screen}
          </div>
        </main>
      </div>
    </div>
  );
}
