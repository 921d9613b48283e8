// Install FiveM: find GTA V and FiveM, download FiveM's official installer
// into the player's own folder with progress, start it, and say what comes next.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errText, invoke } from '../shell/bridge';
import { openFivem, type FivemStatus, type GtaInstall } from '../shell/fivem';
import { formatSize } from '../shell/format';
import { downloadInstaller, installerDownload, useInstallerDownload } from '../shell/installer';
import { openPath, openUrl } from '../shell/plugins';
import { CONNECT_COMMAND, FIVEM_INSTALLER_URL, FIVEM_SITE_URL } from '../shell/settings';
import { claimOutcome, useWork } from '../shell/work';
import { fivemReady, hostOf, progressLine, runFailed, type InstallPhase } from './install-logic';

export interface InstallProps {
  /** Size of FiveM's data folder as the page measured it at start; null while unmeasured. */
  installSize: number | null;
}

function GtaCard({ installs }: { installs: GtaInstall[] }) {
  const first = installs[0];
  return (
    <div class={first ? 'wz-card glass ok' : 'wz-card glass warn'}>
      <div class="wz-title">{first ? '✓' : '!'} GTA V</div>
      {first ? (
        <p>
          Detectado vía <b>{String(first.store)}</b>
          <br />
          <code class="wz-path">{String(first.path)}</code>
        </p>
      ) : (
        <p>
          No lo encontramos. Necesitas <b>GTA V (Legacy)</b> original — Steam, Epic o Rockstar. Si lo tienes en una
          ruta rara, no pasa nada: FiveM lo pedirá al arrancar.
        </p>
      )}
    </div>
  );
}

function FivemCard({ status, installSize }: { status: FivemStatus | null; installSize: number | null }) {
  const installed = status?.installed === true;
  const path = typeof status?.path === 'string' ? status.path : '';
  return (
    <div class={installed ? 'wz-card glass ok' : 'wz-card glass'}>
      <div class="wz-title">{installed ? '✓ FiveM instalado' : 'FiveM no instalado'}</div>
      {installed ? (
        <p>
          Detectado por {String(status?.via ?? '')}.
          {typeof installSize === 'number' && installSize > 0 && (
            <>
              {' '}
              Ocupa <b class="wz-size">{formatSize(installSize)}</b> en tu disco.
            </>
          )}
          {path !== '' && (
            <>
              <br />
              <code class="wz-path">{path}</code>
            </>
          )}
        </p>
      ) : (
        <p>Sin problema — lo descargamos oficial desde Cfx.re en un clic.</p>
      )}
    </div>
  );
}

export function Install({ installSize }: InstallProps) {
  const [phase, setPhase] = useState<InstallPhase>('detecting');
  const [fivem, setFivem] = useState<FivemStatus | null>(null);
  const [gta, setGta] = useState<GtaInstall[]>([]);
  const [error, setError] = useState('');
  const [installer, setInstaller] = useState('');
  const [openError, setOpenError] = useState('');
  const work = useWork('installer');
  const download = useInstallerDownload();
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const detect = useCallback(async () => {
    setPhase('detecting');
    setOpenError('');
    try {
      const [f, g] = await Promise.all([invoke<FivemStatus>('detect_fivem'), invoke<GtaInstall[]>('detect_gtav')]);
      if (!alive.current) return;
      setFivem(f ?? null);
      setGta(Array.isArray(g) ? g : []);
      setPhase('ready');
    } catch (e) {
      if (!alive.current) return;
      setError(errText(e));
      setPhase('error');
    }
  }, []);

  useEffect(() => {
    void detect();
  }, [detect]);

  // The download is the page's, not this visit's: a running one is followed,
  // and its end lands here whether it was started now or on an earlier visit.
  useEffect(() => {
    if (phase !== 'ready' && phase !== 'downloading') return;
    if (work.busy) {
      if (phase === 'ready') setPhase('downloading');
      return;
    }
    const outcome = claimOutcome('installer');
    if (!outcome) return;
    if (!outcome.ok) {
      setError(outcome.text);
      setPhase('error');
    } else if (phase === 'downloading' || !fivemReady(fivem)) {
      setInstaller(installerDownload().completed);
      setPhase('downloaded');
    }
  }, [phase, work, fivem]);

  const startDownload = () => {
    setError('');
    setPhase('downloading');
    // The outcome arrives through the work store (above).
    downloadInstaller().catch(() => {});
  };

  const runInstaller = () => {
    openPath(installer).then(
      () => {
        if (alive.current) setPhase('running');
      },
      (e) => {
        if (!alive.current) return;
        setError(runFailed(errText(e)));
        setPhase('error');
      },
    );
  };

  const launch = () => {
    setOpenError('');
    openFivem().catch((e) => {
      if (alive.current) setOpenError(errText(e));
    });
  };

  const playButton = (
    <button class="btn-apply" onClick={launch}>
      ▶ ABRIR FIVEM
    </button>
  );
  const openErrorLine = openError !== '' && <div class="wz-err">{openError}</div>;

  let body;
  if (phase === 'detecting') {
    body = (
      <div class="wz-card glass center-col wz-detecting">
        <span class="spinner" />
        <p>Buscando GTA V y FiveM en tu equipo…</p>
      </div>
    );
  } else if (phase === 'error') {
    body = (
      <div class="wz-card glass warn">
        <div class="wz-title">! Algo salió mal</div>
        <p class="wz-error">{error}</p>
        <div class="wz-actions">
          <button class="opt-btn" onClick={() => void detect()}>
            Reintentar
          </button>
          <button class="opt-btn" onClick={() => openUrl(FIVEM_SITE_URL).catch(() => {})}>
            Descargar manual ({hostOf(FIVEM_SITE_URL)})
          </button>
        </div>
      </div>
    );
  } else {
    let step;
    if (phase === 'ready' && fivemReady(fivem)) {
      step = (
        <div class="wz-card glass center-col">
          <div class="wz-title">¡Todo listo! Ya puedes entrar a la ciudad.</div>
          {playButton}
          {openErrorLine}
        </div>
      );
    } else if (phase === 'ready') {
      step = (
        <div class="center-col wz-offer">
          <button class="btn-apply" onClick={startDownload}>
            ⬇ Descargar FiveM oficial
          </button>
          <p class="wz-hint">
            Se descarga de {hostOf(FIVEM_INSTALLER_URL)} (servidores oficiales de Cfx.re) a tu carpeta de usuario. Sin
            permisos de administrador.
          </p>
        </div>
      );
    } else if (phase === 'downloading') {
      const t = download.transfer;
      step = (
        <div class="wz-card glass center-col">
          <div class="wz-title">Descargando FiveM…</div>
          <div class="progress">
            <div class="progress-fill" style={{ width: `${t.percent}%` }} />
          </div>
          <div class="wz-progress-line">{progressLine(t)}</div>
        </div>
      );
    } else if (phase === 'downloaded') {
      step = (
        <div class="wz-card glass ok center-col">
          <div class="wz-title">✓ Descarga completa</div>
          <p>Ahora ejecuta el instalador. FiveM se instalará solo en su carpeta y abrirá su ventana.</p>
          <button class="btn-apply" onClick={runInstaller}>
            Ejecutar instalador
          </button>
        </div>
      );
    } else {
      step = (
        <div class="wz-card glass">
          <div class="wz-title">FiveM se está instalando — esto es lo que verás:</div>
          <ol class="wz-steps">
            <li>
              <b>1.</b> Tu antivirus puede dudar — es normal en FiveM, es seguro (viene firmado por Cfx.re).
            </li>
            <li>
              <b>2.</b> La primera vez descargará varios GB de caché del juego. <b>No es un cuelgue</b>, déjalo
              terminar.
            </li>
            <li>
              <b>3.</b> Te pedirá iniciar sesión con tu cuenta de <b>Rockstar Social Club</b> (la de tu GTA V) una
              sola vez.
            </li>
            <li>
              <b>4.</b> Cuando cargue el menú de FiveM, entra con <b>F8 → {CONNECT_COMMAND}</b>.
            </li>
          </ol>
          <div class="wz-actions">
            {playButton}
            <button class="opt-btn" onClick={() => void detect()}>
              Volver a comprobar instalación
            </button>
          </div>
          {openErrorLine}
        </div>
      );
    }
    body = (
      <>
        <div class="wz-cards">
          <GtaCard installs={gta} />
          <FivemCard status={fivem} installSize={installSize} />
        </div>
        {step}
      </>
    );
  }

  return (
    <div class="panel wizard">
      <h2>Instalar FiveM</h2>
      {body}
    </div>
  );
}
