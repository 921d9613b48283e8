// The update banner under the title bar: checks once, a moment after the
// main shell appears, and offers a newer release.
import { Download, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errText } from '../shell/bridge';
import { checkUpdate, installUpdate, useInstallPercent, useInstallWaiting, type UpdateInfo } from '../shell/update';
import { useWork, WORK_BUSY } from '../shell/work';

export const BANNER_CHECK_MS = 2500;

export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState(0);
  const [failure, setFailure] = useState('');
  const [dismissed, setDismissed] = useState(false);
  const alive = useRef(true);
  const work = useWork('update');
  const sharedPercent = useInstallPercent();
  const waiting = useInstallWaiting();

  useEffect(() => {
    alive.current = true;
    // Removing the banner (sign-out) before it fires means no check at all.
    const t = setTimeout(() => {
      checkUpdate().then((u) => {
        if (alive.current) setUpdate(u);
      });
    }, BANNER_CHECK_MS);
    return () => {
      alive.current = false;
      clearTimeout(t);
    };
  }, []);

  // An install started from the settings screen replaces this banner's own
  // failed one: its old failure text no longer applies.
  useEffect(() => {
    if (work.busy) setFailure('');
  }, [work.busy]);

  if (!update || dismissed) return null;

  const install = () => {
    setInstalling(true);
    setFailure('');
    setPercent(0);
    installUpdate(update, (p) => {
      if (alive.current) setPercent(p);
    }).catch((e) => {
      if (!alive.current) return;
      setFailure(errText(e));
      setInstalling(false);
    });
  };

  // An install started from the settings screen shows here too, and this
  // banner offers no second one meanwhile.
  const busy = installing || work.busy;
  const shown = installing ? percent : sharedPercent;
  let sub = 'Actualiza para las últimas mejoras y arreglos.';
  // While other work runs the install waits for it, and says so.
  if (busy) sub = waiting ? WORK_BUSY : `Descargando e instalando… ${shown}%`;
  else if (failure !== '') sub = failure;

  return (
    <div class="upd-banner" role="status">
      <Download size={18} class="upd-icon" />
      <div class="upd-text">
        <b>Nueva versión {update.version} disponible</b>
        <span class={!busy && failure !== '' ? 'upd-sub err' : 'upd-sub'}>{sub}</span>
      </div>
      {busy ? (
        <div class="upd-prog" aria-hidden="true">
          <div style={{ width: `${shown}%` }} />
        </div>
      ) : (
        <div class="upd-ctrl">
          <button class="upd-btn" onClick={install}>
            Actualizar ahora
          </button>
          <button class="upd-x" title="Ahora no" aria-label="Ahora no" onClick={() => setDismissed(true)}>
            <X size={16} />
          </button>
        </div>
      )}
    </div>
  );
}
