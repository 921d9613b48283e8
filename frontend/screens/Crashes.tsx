// Crashes: what the last crash of FiveM was, its probable cause, what to do,
// and a report to copy into a support ticket.
import { Check, Copy, Cpu, FolderOpen, LifeBuoy, MessageSquare, RefreshCw, ShieldCheck, TriangleAlert } from 'lucide-preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { errText, invoke } from '../shell/bridge';
import { openPath, openUrl } from '../shell/plugins';
import { useCopy, useLatest } from '../shell/screen-hooks';
import { DISCORD_INVITE_URL } from '../shell/settings';
import {
  adviceList,
  crashReportText,
  crashSubline,
  crashTitle,
  moduleAdvice,
  somethingFound,
  type CrashReport,
} from './crashes-logic';
import '../styles/screens.css';
import '../styles/crashes.css';

type Diagnosis = { kind: 'loading' } | { kind: 'failed'; error: string } | { kind: 'done'; report: CrashReport };

const ignore = () => {};

async function openCrashesFolder(): Promise<void> {
  const dir = await invoke<string | null>('crashes_dir');
  if (typeof dir === 'string' && dir !== '') await openPath(dir);
}

function CrashCard({ report }: { report: CrashReport }) {
  const advice = moduleAdvice(report.module);
  const todo = adviceList(report);
  return (
    <div class="crash-card card">
      <div class="crash-top">
        <div class="crash-ico">
          <Cpu size={20} />
        </div>
        <div class="crash-id">
          <div class="crash-mod">{crashTitle(report)}</div>
          <div class="crash-exc">{crashSubline(report)}</div>
        </div>
      </div>
      {advice && <p class="crash-cause">{advice.causa}</p>}
      {todo.length > 0 && (
        <div class="crash-advice">
          <div class="crash-advice-h">Qué puedes hacer</div>
          <ul>
            {todo.map((t, i) => (
              <li key={i}>{t}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

function Found({ report }: { report: CrashReport }) {
  const { copied, copy } = useCopy();
  const tail = typeof report.log_tail === 'string' ? report.log_tail : '';
  return (
    <>
      <CrashCard report={report} />
      <div class="crash-btns">
        <button class={copied ? 'opt-btn ok' : 'opt-btn'} onClick={() => void copy(crashReportText(report))}>
          {copied ? <Check size={15} /> : <Copy size={15} />}
          {copied ? 'Copiado' : 'Copiar reporte'}
        </button>
        <button class="opt-btn" onClick={() => openCrashesFolder().catch(ignore)}>
          <FolderOpen size={15} />
          Abrir carpeta de crashes
        </button>
        <button class="mod-btn" onClick={() => openUrl(DISCORD_INVITE_URL).catch(ignore)}>
          <MessageSquare size={15} />
          Abrir ticket en Discord
        </button>
      </div>
      {tail !== '' && (
        <details
          class="crash-log"
          onToggle={(e) => {
            // The newest lines matter most: the tail opens at its end.
            const pre = e.currentTarget.querySelector('pre');
            if (e.currentTarget.open && pre) pre.scrollTop = pre.scrollHeight;
          }}
        >
          <summary>Ver últimas líneas del registro</summary>
          <pre>{tail}</pre>
        </details>
      )}
    </>
  );
}

function Body({ diagnosis, onRetry }: { diagnosis: Diagnosis; onRetry: () => void }) {
  if (diagnosis.kind === 'loading') {
    return (
      <div class="hw-loading">
        <span class="spinner-sm" /> Revisando los registros de FiveM…
      </div>
    );
  }
  if (diagnosis.kind === 'failed') {
    return (
      <div class="city-empty card">
        <TriangleAlert size={30} />
        <div class="city-empty-t">No se pudieron revisar los registros</div>
        <p class="muted">{diagnosis.error}</p>
        <button class="mod-btn" onClick={onRetry}>
          <RefreshCw size={14} /> Reintentar
        </button>
      </div>
    );
  }
  const r = diagnosis.report;
  if (r.app_found !== true) {
    return (
      <div class="city-empty card">
        <TriangleAlert size={30} />
        <div class="city-empty-t">No encontramos tu FiveM</div>
        <p class="muted">Instálalo desde la pestaña «Instalar FiveM» y vuelve aquí si tienes cierres inesperados.</p>
      </div>
    );
  }
  if (!somethingFound(r)) {
    return (
      <div class="city-empty card">
        <ShieldCheck size={30} color="var(--emerald)" />
        <div class="city-empty-t">Sin crashes recientes</div>
        <p class="muted">
          No hemos encontrado señales de un cierre reciente. ¡Todo en orden! Si FiveM se cierra, vuelve aquí justo
          después.
        </p>
      </div>
    );
  }
  return <Found report={r} />;
}

export function Crashes() {
  const [diagnosis, setDiagnosis] = useState<Diagnosis>({ kind: 'loading' });
  const begin = useLatest();

  const diagnose = useCallback(() => {
    const current = begin();
    setDiagnosis({ kind: 'loading' });
    invoke<CrashReport | null>('diagnose_crash').then(
      (report) => {
        if (current()) setDiagnosis({ kind: 'done', report: report ?? {} });
      },
      (e) => {
        if (current()) setDiagnosis({ kind: 'failed', error: errText(e) });
      },
    );
  }, [begin]);

  useEffect(diagnose, [diagnose]);

  return (
    <div class="panel crash-panel">
      <h2>
        <LifeBuoy size={22} color="var(--red-bright)" />
        Ayudante de crashes
      </h2>
      <p class="muted">
        Si FiveM se te cierra solo, esto revisa el último fallo, te dice la causa probable y qué hacer.
      </p>
      <div class="opt-head">
        <button class="opt-restore" onClick={diagnose}>
          <RefreshCw size={14} />
          Volver a analizar
        </button>
      </div>
      <Body diagnosis={diagnosis} onRetry={diagnose} />
    </div>
  );
}
