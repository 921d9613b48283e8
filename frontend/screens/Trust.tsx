// Trust: why the launcher can be trusted, the installed and published
// versions, and the official release's digest to check the download with.
import { Check, Copy, ExternalLink, RefreshCw, ShieldCheck } from 'lucide-preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { fetchReleaseManifest } from '../service/api';
import type { ReleaseManifest } from '../service/records';
import { openUrl } from '../shell/plugins';
import { useCopy, useLatest } from '../shell/screen-hooks';
import { OFFICIAL_PAGE_URL, TRUST_POINTS, publishedVersion, releaseDigest, virusTotalUrl } from './trust-logic';
import '../styles/screens.css';
import '../styles/trust.css';

const ignore = () => {};

function Digest({ digest, version }: { digest: string; version: string | null }) {
  const { copied, copy } = useCopy();
  return (
    <>
      {/* The digest is the latest release's, which need not be the installed one. */}
      <div class="trust-shalbl">
        Huella SHA-256 de la versión oficial
        {version !== null && <span class="trust-shaver"> v{version}</span>}
      </div>
      <div class="trust-sha">
        <code>{digest}</code>
        <button class={copied ? 'trust-copy ok' : 'trust-copy'} onClick={() => void copy(digest)}>
          {copied ? <Check size={14} /> : <Copy size={14} />}
          {copied ? ' Copiado' : ' Copiar'}
        </button>
      </div>
      <div class="trust-btns">
        <button class="opt-btn" onClick={() => openUrl(virusTotalUrl(digest)).catch(ignore)}>
          <ExternalLink size={14} /> Ver análisis en VirusTotal
        </button>
        <button class="mod-btn" onClick={() => openUrl(OFFICIAL_PAGE_URL).catch(ignore)}>
          Página oficial
        </button>
      </div>
    </>
  );
}

export function Trust({ version }: { version: string }) {
  const [manifest, setManifest] = useState<ReleaseManifest | null>(null);
  const begin = useLatest();

  const load = useCallback(() => {
    const current = begin();
    setManifest(null);
    fetchReleaseManifest().then((m) => {
      // A body that is not an object names no version and no digest.
      if (current()) setManifest(typeof m === 'object' && m !== null && !Array.isArray(m) ? m : {});
    });
  }, [begin]);

  useEffect(load, [load]);

  const published = publishedVersion(manifest);
  const digest = releaseDigest(manifest);

  let check;
  if (digest !== null) {
    check = <Digest digest={digest} version={published} />;
  } else if (manifest === null) {
    check = <p class="muted">Cargando huella de verificación…</p>;
  } else if (published === null) {
    // Nothing came back: the read failed or the service published nothing.
    check = (
      <div class="trust-fail">
        <p class="muted">No pudimos consultar la versión publicada.</p>
        <button class="mod-btn" onClick={load}>
          <RefreshCw size={14} /> Reintentar
        </button>
      </div>
    );
  } else {
    check = <p class="muted">Esta versión no trae una huella SHA-256 válida para comprobarla.</p>;
  }

  return (
    <div class="panel trust-panel">
      <h2>
        <ShieldCheck size={22} color="var(--emerald)" /> Centro de confianza
      </h2>
      <p class="muted">Este launcher es de la comunidad y no esconde nada. Aquí puedes comprobarlo tú mismo.</p>
      <div class="trust-note">
        <b>¿Windows te avisó al instalar?</b> Windows SmartScreen avisa de las apps nuevas que no llevan una firma de
        pago; no significa que sea un virus. Si lo pasaste con “Más información → Ejecutar de todas formas”, todo
        está bien: el aviso desaparece a medida que más gente instala el launcher.
      </div>
      <div class="trust-grid">
        {TRUST_POINTS.map(({ icon: Icon, title, text }) => (
          <div class="trust-item card" key={title}>
            <span class="trust-ico tone-ok">
              <Icon size={18} />
            </span>
            <div>
              <div class="trust-t">{title}</div>
              <div class="trust-x">{text}</div>
            </div>
          </div>
        ))}
      </div>
      <div class="trust-verify card">
        <div class="trust-vh">Verifica esta versión</div>
        <div class="trust-row">
          <span>Versión instalada</span>
          <b>v{version}</b>
        </div>
        <div class="trust-row">
          <span>Última publicada</span>
          <b>v{published ?? '—'}</b>
        </div>
        {check}
      </div>
    </div>
  );
}
