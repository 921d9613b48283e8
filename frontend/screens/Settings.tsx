// Settings: the launcher's own preferences, the update check, FiveM
// maintenance, the configuration backup and sign-out.
import type { ComponentChildren, Ref } from 'preact';
import {
  type LucideIcon,
  Check,
  Download,
  FolderOpen,
  HardDrive,
  Languages,
  LogOut,
  Power,
  RefreshCw,
  RotateCcw,
  Save,
  SquareMinus,
  Upload,
} from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errText } from '../shell/bridge';
import { fivemDir, fivemSize, killFivem } from '../shell/fivem';
import { formatSize } from '../shell/format';
import type { TabId } from '../shell/nav';
import { disableAutostart, enableAutostart, isAutostartEnabled, openPath, openUrl } from '../shell/plugins';
import { SERVICE_BASE_URL } from '../shell/settings';
import { closeToTrayChoice, setCloseToTray, storeCloseToTray } from '../shell/tray';
import { checkForUpdate, installUpdate, useInstallPercent, useInstallWaiting, type UpdateInfo } from '../shell/update';
import { useWork } from '../shell/work';
import { exportBackup, importBackup, type RestoreReport } from './backup';
import { reportLines, updateSubLine, type UpdateState } from './settings-logic';

export interface SettingsProps {
  onLogout: () => void;
  goto: (id: TabId) => void;
  version: string;
}

export const NO_FIVEM_FOLDER = 'No encontramos tu carpeta de FiveM.';
export const BACKUP_SAVED = 'Copia guardada. ¡Guárdala en tu nube por si acaso!';
export const CHECK_FAILED = 'No se pudo comprobar si hay actualizaciones.';

interface Message {
  ok: boolean;
  text: string;
}

const ignore = () => {};

function Row(props: { icon: LucideIcon; label: string; sub: string; children: ComponentChildren }) {
  const Icon = props.icon;
  return (
    <div class="set-row">
      <div class="set-ico">
        <Icon size={18} />
      </div>
      <div class="set-label">
        <b>{props.label}</b>
        <span>{props.sub}</span>
      </div>
      <div class="set-ctl">{props.children}</div>
    </div>
  );
}

function Toggle(props: { on: boolean; label: string; onClick: () => void }) {
  return (
    <button
      class={props.on ? 'gfxe-toggle on' : 'gfxe-toggle'}
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      onClick={props.onClick}
    />
  );
}

function Group(props: { title: string; children: ComponentChildren }) {
  return (
    <section class="set-group">
      <div class="set-gtitle">{props.title}</div>
      {props.children}
    </section>
  );
}

function Report({ report, boxRef }: { report: RestoreReport; boxRef: Ref<HTMLDivElement> }) {
  return (
    <div class="opt-msg ok set-report" ref={boxRef}>
      {reportLines(report).map((l, i) =>
        l.kind === 'title' ? (
          <b key={i}>{l.text}</b>
        ) : (
          <div key={i} class={l.kind === 'error' ? 'set-report-err' : undefined}>
            {l.text}
          </div>
        ),
      )}
    </div>
  );
}

export function Settings({ onLogout, goto, version }: SettingsProps) {
  const [autostart, setAutostart] = useState(false);
  const [size, setSize] = useState<number | null>(null);
  const [opening, setOpening] = useState(false);
  const [closing, setClosing] = useState(false);
  const [msg, setMsg] = useState<Message | null>(null);
  const [found, setFound] = useState<UpdateInfo | null>(null);
  const [upd, setUpd] = useState<UpdateState>('idle');
  const [percent, setPercent] = useState(0);
  const [tray, setTray] = useState(closeToTrayChoice);
  const [backup, setBackup] = useState<'none' | 'export' | 'import'>('none');
  const [report, setReport] = useState<RestoreReport | null>(null);
  const alive = useRef(true);
  const msgRef = useRef<HTMLDivElement>(null);
  const reportRef = useRef<HTMLDivElement>(null);
  const updateWork = useWork('update');
  const sharedPercent = useInstallPercent();
  const waiting = useInstallWaiting();

  const live =
    <T,>(fn: (v: T) => void) =>
    (v: T) => {
      if (alive.current) fn(v);
    };

  const queryAutostart = () => isAutostartEnabled().then(live((on) => setAutostart(on === true)));

  useEffect(() => {
    alive.current = true;
    queryAutostart().catch(ignore);
    fivemSize().then(live(setSize));
    setCloseToTray(closeToTrayChoice()).catch(ignore);
    return () => {
      alive.current = false;
    };
  }, []);

  // The message line sits below the last group and the report below the
  // import row: bring each into view when it appears.
  useEffect(() => {
    if (msg) msgRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [msg]);
  useEffect(() => {
    if (report) reportRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [report]);

  const toggleAutostart = async () => {
    try {
      await (autostart ? disableAutostart() : enableAutostart());
      await queryAutostart();
    } catch {
      // The toggle keeps showing the last answer of the service.
    }
  };

  const toggleTray = () => {
    const next = !tray;
    setTray(next);
    storeCloseToTray(next);
    setCloseToTray(next).catch(ignore);
  };

  const check = async () => {
    setUpd('checking');
    setMsg(null);
    const r = await checkForUpdate();
    if (!alive.current) return;
    if (r.kind === 'update') {
      setFound(r.update);
      setUpd('available');
    } else if (r.kind === 'none') {
      setUpd('latest');
    } else {
      setMsg({ ok: false, text: CHECK_FAILED });
      setUpd('idle');
    }
  };

  const install = () => {
    if (!found) return;
    setUpd('installing');
    setPercent(0);
    installUpdate(found, live(setPercent)).catch(
      live((e: unknown) => {
        setMsg({ ok: false, text: errText(e) });
        setUpd('available');
      }),
    );
  };

  const openFolder = async () => {
    setOpening(true);
    setMsg(null);
    try {
      const dir = await fivemDir();
      if (typeof dir !== 'string' || dir === '') {
        if (alive.current) setMsg({ ok: false, text: NO_FIVEM_FOLDER });
      } else {
        await openPath(dir);
      }
    } catch (e) {
      if (alive.current) setMsg({ ok: false, text: errText(e) });
    } finally {
      if (alive.current) setOpening(false);
    }
  };

  const closeFivem = async () => {
    setClosing(true);
    setMsg(null);
    try {
      const text = await killFivem();
      if (alive.current) setMsg({ ok: true, text: String(text) });
    } catch (e) {
      if (alive.current) setMsg({ ok: false, text: errText(e) });
    } finally {
      if (alive.current) setClosing(false);
    }
  };

  const runExport = async () => {
    setBackup('export');
    setMsg(null);
    setReport(null);
    try {
      const path = await exportBackup(version);
      if (path !== null && alive.current) setMsg({ ok: true, text: BACKUP_SAVED });
    } catch (e) {
      if (alive.current) setMsg({ ok: false, text: errText(e) });
    } finally {
      if (alive.current) setBackup('none');
    }
  };

  const runImport = async () => {
    setBackup('import');
    setMsg(null);
    setReport(null);
    try {
      const r = await importBackup();
      if (r !== null && alive.current) {
        setReport(r);
        // The import switched start with Windows: show what it left.
        queryAutostart().catch(ignore);
      }
    } catch (e) {
      if (alive.current) setMsg({ ok: false, text: errText(e) });
    } finally {
      if (alive.current) setBackup('none');
    }
  };

  // An install started from the update banner shows here as well.
  const installingHere = upd === 'installing';
  const installing = installingHere || updateWork.busy;
  let updateControl: ComponentChildren;
  if (installing) {
    const shown = installingHere ? percent : sharedPercent;
    updateControl = (
      <div class="set-prog" role="progressbar" aria-valuenow={shown} aria-valuemin={0} aria-valuemax={100}>
        <div style={{ width: `${shown}%` }} />
      </div>
    );
  } else if (upd === 'checking') {
    updateControl = (
      <button class="opt-btn" disabled>
        Buscando…
      </button>
    );
  } else if (upd === 'latest') {
    updateControl = (
      <button class="opt-btn" onClick={check}>
        <Check size={15} /> Al día
      </button>
    );
  } else if (upd === 'available' && found) {
    updateControl = (
      <button class="opt-btn" onClick={install}>
        <Download size={15} /> Actualizar a v{found.version}
      </button>
    );
  } else {
    updateControl = (
      <button class="opt-btn" onClick={check}>
        Buscar ahora
      </button>
    );
  }

  const backupBusy = backup !== 'none';

  return (
    <div class="panel ajustes">
      <h2>Ajustes</h2>
      <p class="muted">Preferencias del launcher y herramientas de mantenimiento.</p>

      <Group title="General">
        <Row icon={Power} label="Iniciar con Windows" sub="Abre el launcher al encender el PC">
          <Toggle on={autostart} label="Iniciar con Windows" onClick={toggleAutostart} />
        </Row>
        <Row
          icon={SquareMinus}
          label="Minimizar a la bandeja"
          sub="Al cerrar, seguir en la bandeja del sistema en vez de salir"
        >
          <Toggle on={tray} label="Minimizar a la bandeja" onClick={toggleTray} />
        </Row>
        <Row icon={Languages} label="Idioma" sub="Más idiomas muy pronto">
          <select class="mib-select" aria-label="Idioma" value="es" disabled>
            <option value="es">Español</option>
          </select>
        </Row>
        <Row
          icon={RefreshCw}
          label="Actualizaciones"
          sub={updateSubLine(installing ? (waiting ? 'waiting' : 'installing') : upd, version, found?.version ?? null)}
        >
          {updateControl}
        </Row>
      </Group>

      <Group title="FiveM">
        <Row icon={FolderOpen} label="Carpeta de datos" sub="Abre la carpeta de FiveM en el Explorador">
          <button class="opt-btn" disabled={opening} onClick={openFolder}>
            {opening ? 'Abriendo…' : 'Abrir carpeta'}
          </button>
        </Row>
        <Row icon={RotateCcw} label="Reinicio limpio" sub="Cierra procesos de FiveM colgados">
          <button class="opt-btn" disabled={closing} onClick={closeFivem}>
            {closing ? 'Cerrando…' : 'Cerrar FiveM'}
          </button>
        </Row>
        <Row
          icon={HardDrive}
          label="Espacio en disco"
          sub={size === null ? 'Midiendo…' : `FiveM ocupa ${formatSize(size)}`}
        >
          <button class="opt-btn" onClick={() => goto('optimizar')}>
            Liberar espacio
          </button>
        </Row>
      </Group>

      <Group title="Copia de seguridad">
        <Row
          icon={Save}
          label="Exportar configuración"
          sub="Guarda ajustes, perfil gráfico y lista de mods en un archivo"
        >
          <button class="opt-btn" disabled={backupBusy} onClick={runExport}>
            <Download size={15} /> {backup === 'export' ? 'Guardando…' : 'Exportar'}
          </button>
        </Row>
        <Row icon={Upload} label="Importar configuración" sub="Restaura una copia en este PC o en otro nuevo">
          <button class="opt-btn" disabled={backupBusy} onClick={runImport}>
            <Upload size={15} /> {backup === 'import' ? 'Importando…' : 'Importar'}
          </button>
        </Row>
        {report && <Report report={report} boxRef={reportRef} />}
      </Group>

      <Group title="Cuenta">
        <Row icon={LogOut} label="Cerrar sesión" sub="Tendrás que volver a iniciar sesión con Discord">
          <button class="mod-btn danger" onClick={() => onLogout()}>
            <LogOut size={15} /> Cerrar sesión
          </button>
        </Row>
      </Group>

      {msg && (
        <div class={msg.ok ? 'opt-msg ok' : 'opt-msg err'} ref={msgRef}>
          {(msg.ok ? '✓ ' : '✖ ') + msg.text}
        </div>
      )}

      <div class="set-foot">
        <span>Tolvanique Launcher v{version}</span>
        <span aria-hidden="true">·</span>
        <button class="set-link" onClick={() => openUrl(`${SERVICE_BASE_URL}/terminos`).catch(ignore)}>
          Términos
        </button>
      </div>
    </div>
  );
}
