// Mods: the community's catalogue, the player's own archive or folder, the
// installed list and a self-test of the whole install and removal road.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import {
  Ban,
  Check,
  CircleCheck,
  Download,
  ExternalLink,
  FileArchive,
  FolderOpen,
  Package,
  ShieldCheck,
  Trash2,
  TriangleAlert,
  X,
} from 'lucide-preact';
import { fetchCatalog } from '../service/api';
import type { CatalogEntry } from '../service/records';
import {
  analyzeLocalMod,
  installCatalogMod,
  installLocalMod,
  listInstalledMods,
  TEST_MOD_ID,
  uninstallMod,
  type InstalledMod,
  type LocalModAnalysis,
} from '../shell/mods';
import { openDialog, openUrl } from '../shell/plugins';
import { claimOutcome, useWork, WORK_BUSY } from '../shell/work';
import {
  cardAction,
  catalogCards,
  DEST_CHOICES,
  installClick,
  installedRows,
  installedText,
  isInstalled,
  isModsScreenWork,
  MOD_DEST_LABELS,
  MOD_SAFETY,
  MODS_WORK,
  pickedPath,
  safetyOf,
  SELF_TEST_INSTALLED,
  SELF_TEST_REMOVED,
  sizeText,
  testEntry,
  type SafetyLevel,
} from './mods-logic';

const SAFETY_ICONS: Record<SafetyLevel, ComponentChildren> = {
  seguro: <ShieldCheck size={12} />,
  riesgoso: <TriangleAlert size={12} />,
  bloqueado: <Ban size={12} />,
};

/** The file dialog for a mod archive or file; null when the player cancels. */
export const pickModFile = () =>
  openDialog({
    multiple: false,
    directory: false,
    filters: [{ name: 'Mods de FiveM', extensions: ['zip', 'oiv', 'rpf', 'asi', 'dll'] }],
  }).then(pickedPath);

/** The folder dialog for a mod kept unpacked; null when the player cancels. */
export const pickModFolder = () => openDialog({ multiple: false, directory: true }).then(pickedPath);

const text = (v: unknown) => (typeof v === 'string' || typeof v === 'number' ? String(v) : '');

interface Message {
  ok: boolean;
  text: string;
}

export function Mods() {
  const [catalog, setCatalog] = useState<CatalogEntry[] | null>(null);
  const [installed, setInstalled] = useState<InstalledMod[]>([]);
  const [pending, setPending] = useState('');
  const [message, setMessage] = useState<Message | null>(null);
  const [localPath, setLocalPath] = useState<string | null>(null);
  const [analysis, setAnalysis] = useState<LocalModAnalysis | null>(null);
  const [dest, setDest] = useState('mods');
  const work = useWork('mods');
  const alive = useRef(true);
  const wasBusy = useRef(work.busy);

  // The name of the running mod work, "" when none runs.
  const busy = work.busy ? (work.what ?? '') : '';
  const analysing = busy === MODS_WORK.analysis;
  const foreignWork = busy !== '' && !isModsScreenWork(busy);

  const refresh = useCallback(() => {
    listInstalledMods().then(
      (list) => {
        if (alive.current) setInstalled(Array.isArray(list) ? list : []);
      },
      () => {
        if (alive.current) setInstalled([]);
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    fetchCatalog().then(
      (c) => {
        if (alive.current) setCatalog(c);
      },
      () => {
        if (alive.current) setCatalog([]);
      },
    );
    refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);

  // Every piece of mod work that ends may have changed the installed list,
  // wherever it was started.
  useEffect(() => {
    if (wasBusy.current && !work.busy) refresh();
    wasBusy.current = work.busy;
  }, [work.busy, refresh]);

  // The outcome of this screen's work lands in the message line, also when
  // it was started on an earlier visit and ended while the player was away.
  useEffect(() => {
    const outcome = claimOutcome('mods', (o) => isModsScreenWork(o.what));
    if (outcome && outcome.text !== '') setMessage({ ok: outcome.ok, text: outcome.text });
  }, [work]);

  // Starts one piece of mod work; its outcome arrives through the store.
  const start = <T,>(job: () => Promise<T>, done?: (r: T) => void, failed?: () => void) => {
    setMessage(null);
    job().then(
      (r) => {
        if (alive.current) done?.(r);
      },
      (e) => {
        if (!alive.current) return;
        if (e === WORK_BUSY) setMessage({ ok: false, text: WORK_BUSY });
        else failed?.();
      },
    );
  };

  const install = (entry: CatalogEntry) => {
    if (busy) return;
    const click = installClick(entry, pending);
    setPending(click.pending);
    if (!click.install) return;
    const name = text(entry.name);
    start(() =>
      installCatalogMod(entry, { what: MODS_WORK.item(entry.id), describe: (t) => installedText(name, t) }),
    );
  };

  const remove = (id: string) => {
    if (busy) return;
    start(() => uninstallMod(id, { what: MODS_WORK.item(id) }));
  };

  const pick = async (folder: boolean) => {
    if (busy) return;
    setMessage(null);
    let path: string | null;
    try {
      path = await (folder ? pickModFolder() : pickModFile());
    } catch {
      return;
    }
    if (!path || !alive.current) return;
    setLocalPath(path);
    setAnalysis(null);
    start(
      () => analyzeLocalMod(path, { what: MODS_WORK.analysis }),
      (a) => {
        setAnalysis(a);
        setDest(a.known ? a.dest : 'mods');
      },
      () => setLocalPath(null),
    );
  };

  const installLocal = () => {
    if (busy || !localPath || !analysis) return;
    start(
      () => installLocalMod(localPath, dest, { what: MODS_WORK.local }),
      () => {
        setLocalPath(null);
        setAnalysis(null);
      },
    );
  };

  const test = catalog ? testEntry(catalog) : null;
  const testInstalled = isInstalled(installed, TEST_MOD_ID);
  const selfTest = () => {
    if (busy || !test) return;
    if (testInstalled) {
      start(() => uninstallMod(TEST_MOD_ID, { what: MODS_WORK.verify, describe: () => SELF_TEST_REMOVED }));
    } else {
      start(() => installCatalogMod(test, { what: MODS_WORK.verify, describe: () => SELF_TEST_INSTALLED }));
    }
  };

  let box;
  if (analysing) {
    box = (
      <div class="hw-loading">
        <span class="spinner-sm" />
        Analizando el mod…
      </div>
    );
  } else if (localPath && analysis) {
    const known = analysis.known === true;
    box = (
      <>
        <div class="mib-analysis">
          <div class="mib-row">
            <span>Mod</span>
            <b>{text(analysis.name)}</b>
          </div>
          <div class="mib-row">
            <span>Tipo detectado</span>
            <b>{text(analysis.kind)}</b>
          </div>
          <div class="mib-row">
            <span>Archivos</span>
            <b>{text(analysis.file_count)}</b>
          </div>
          <div class="mib-row">
            <span>Se instalará en</span>
            {known ? (
              <b>{MOD_DEST_LABELS[analysis.dest] ?? text(analysis.dest)}</b>
            ) : (
              <select
                class="mib-select"
                value={dest}
                onChange={(e) => setDest((e.currentTarget as HTMLSelectElement).value)}
              >
                {DEST_CHOICES.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.label}
                  </option>
                ))}
              </select>
            )}
          </div>
        </div>
        {!known && (
          <div class="mod-confirm">
            No pudimos deducir el destino con seguridad. Elige a mano dónde va (si dudas, la mayoría de packs gráficos
            van en <b>mods</b>).
          </div>
        )}
        <div class="mib-btns">
          <button class="mod-btn" disabled={busy !== ''} onClick={installLocal}>
            <Download size={14} />
            {busy === MODS_WORK.local ? 'Instalando…' : 'Instalar aquí'}
          </button>
          <button
            class="mod-btn danger"
            onClick={() => {
              setLocalPath(null);
              setAnalysis(null);
            }}
          >
            <X size={14} />
            Cancelar
          </button>
        </div>
      </>
    );
  } else {
    box = (
      <>
        <p class="mib-text">
          Selecciona el mod que descargaste (un <code>.zip</code>, <code>.rpf</code>, <code>.oiv</code> o su carpeta).
          Lo detectamos e instalamos automáticamente.
        </p>
        <div class="mib-btns">
          <button class="mod-btn" disabled={busy !== ''} onClick={() => void pick(false)}>
            <FileArchive size={14} />
            Elegir archivo
          </button>
          <button class="mod-btn" disabled={busy !== ''} onClick={() => void pick(true)}>
            <FolderOpen size={14} />
            Elegir carpeta
          </button>
        </div>
      </>
    );
  }

  const rows = installedRows(installed);
  const cards = catalog ? catalogCards(catalog) : [];

  return (
    <div class="panel mods">
      <h2>Mods</h2>
      <p class="muted">
        Instala cualquier mod que descargues (RPF, ReShade, Citizens…) sin copiar archivos a mano. El launcher detecta
        dónde va, respalda lo original y te deja quitarlo cuando quieras.
      </p>

      {foreignWork && (
        <div class="hw-loading mods-wait">
          <span class="spinner-sm" />
          Hay otra operación con tus mods en curso. Espera a que termine.
        </div>
      )}

      <div class="mod-install-box">
        <div class="mib-head">
          <Package size={16} />
          Instala tu propio mod
        </div>
        {box}
      </div>

      {test && (
        <div class="mod-verify">
          <div class="mv-left">
            <div class="mv-title">
              <CircleCheck size={15} />
              Verificar sistema de mods
            </div>
            <div class="mv-text">
              Instala un archivo inofensivo para comprobar permisos, backups, rutas e instalación/desinstalado — antes
              de meter nada real.
            </div>
          </div>
          {testInstalled ? (
            <button class="mod-btn danger" disabled={busy !== ''} onClick={selfTest}>
              <Trash2 size={14} />
              {busy === MODS_WORK.verify ? 'Quitando…' : 'Quitar prueba'}
            </button>
          ) : (
            <button class="mod-btn" disabled={busy !== ''} onClick={selfTest}>
              <Check size={14} />
              {busy === MODS_WORK.verify ? 'Verificando…' : 'Verificar'}
            </button>
          )}
        </div>
      )}

      {rows.length > 0 && (
        <div class="opt-section">
          <div class="opt-head">
            <h3>Mis mods instalados</h3>
          </div>
          <div class="mods-installed">
            {rows.map((m) => (
              <div class="mi-row" key={m.id}>
                <Package class="mi-ico" size={16} />
                <div class="mi-info">
                  <div class="mi-name">{text(m.name)}</div>
                  <div class="mi-meta">
                    {text(m.file_count)} archivo(s) · {text(m.dest)}\
                  </div>
                </div>
                <button class="mod-btn danger" disabled={busy !== ''} onClick={() => remove(m.id)}>
                  <Trash2 size={14} />
                  {busy === MODS_WORK.item(m.id) ? 'Quitando…' : 'Quitar'}
                </button>
              </div>
            ))}
          </div>
        </div>
      )}

      <div class="opt-section">
        <div class="opt-head">
          <h3>Catálogo de Tolvanique</h3>
          <div class="mods-legend">
            {(Object.keys(MOD_SAFETY) as SafetyLevel[]).map((level) => (
              <span class={`ml ${MOD_SAFETY[level].style}`} key={level}>
                {SAFETY_ICONS[level]}
                {MOD_SAFETY[level].label}
              </span>
            ))}
          </div>
        </div>
        {catalog === null ? (
          <div class="hw-loading">
            <span class="spinner-sm" />
            Cargando catálogo…
          </div>
        ) : cards.length === 0 ? (
          <p class="muted">Aún no hay mods en el catálogo. Puedes instalar los tuyos arriba.</p>
        ) : (
          <div class="mods-grid">
            {cards.map((entry) => {
              const level = safetyOf(entry);
              const safety = MOD_SAFETY[level];
              const action = cardAction(entry, installed, pending);
              const mine = busy === MODS_WORK.item(entry.id);
              let button;
              if (action === 'remove') {
                button = (
                  <button class="mod-btn danger" disabled={busy !== ''} onClick={() => remove(entry.id)}>
                    <Trash2 size={14} />
                    {mine ? 'Quitando…' : 'Quitar'}
                  </button>
                );
              } else if (action === 'guided') {
                button = (
                  <button
                    class="mod-btn"
                    onClick={() => {
                      const url = entry.official_url;
                      if (typeof url === 'string' && url !== '') openUrl(url).catch(() => {});
                    }}
                  >
                    <ExternalLink size={14} />
                    Descargar (oficial)
                  </button>
                );
              } else {
                button = (
                  <button
                    class={action === 'confirm' ? 'mod-btn confirm' : 'mod-btn'}
                    disabled={busy !== ''}
                    onClick={() => install(entry)}
                  >
                    {action === 'confirm' ? <Check size={14} /> : <Download size={14} />}
                    {mine ? 'Instalando…' : action === 'confirm' ? 'Confirmar' : 'Instalar'}
                  </button>
                );
              }
              return (
                <div class={`mod-card ${safety.style}`} key={entry.id}>
                  <div class="mod-top">
                    <Package class="mod-icon" size={20} />
                    <div class="mod-info">
                      <div class="mod-name">{text(entry.name)}</div>
                      <div class="mod-meta">
                        {text(entry.category)} · {sizeText(entry.size_mb)}
                      </div>
                    </div>
                    <span class={`mod-badge ${safety.style}`}>
                      {SAFETY_ICONS[level]} {safety.label}
                    </span>
                  </div>
                  <p class="mod-desc">{text(entry.description)}</p>
                  {pending === entry.id && action === 'confirm' && (
                    <div class="mod-confirm">Este mod puede darte problemas o ventaja en RP serio. ¿Instalarlo igualmente?</div>
                  )}
                  <div class="mod-actions">{button}</div>
                </div>
              );
            })}
          </div>
        )}
      </div>

      {message && (
        <div class={message.ok ? 'opt-msg ok' : 'opt-msg err'}>{message.ok ? message.text : `✖ ${message.text}`}</div>
      )}
    </div>
  );
}
