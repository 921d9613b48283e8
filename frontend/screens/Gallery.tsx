// Gallery: the player's screenshots and clips, filtered by source; open one,
// show it in its folder, or share a screenshot to the community's Discord.
import { Check, Film, FolderOpen, Images, RefreshCw, Share2, TriangleAlert, X } from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { convertFileSrc, errText, invoke } from '../shell/bridge';
import { openPath, revealItemInDir } from '../shell/plugins';
import { useAlive, useLatest } from '../shell/screen-hooks';
import {
  ALL,
  appliedFilter,
  captureSubline,
  filterChips,
  sharedText,
  shownCaptures,
  type CaptureItem,
} from './gallery-logic';
import '../styles/screens.css';
import '../styles/gallery.css';

type Listing = { kind: 'loading' } | { kind: 'failed'; error: string } | { kind: 'done'; captures: CaptureItem[] };

interface Message {
  ok: boolean;
  text: string;
}

interface CardProps {
  capture: CaptureItem;
  /** Path of the capture being shared, "" when none. */
  sharing: string;
  onOpen: (c: CaptureItem) => void;
  onReveal: (c: CaptureItem) => void;
  onShare: (c: CaptureItem) => void;
}

function Card({ capture: c, sharing, onOpen, onReveal, onShare }: CardProps) {
  return (
    <div class="gal-card">
      <button class="gal-thumb" onClick={() => onOpen(c)}>
        {c.is_video ? (
          <span class="gal-vid">
            <Film size={30} />
            <span>{c.ext.toUpperCase()}</span>
          </span>
        ) : (
          <img src={convertFileSrc(c.path)} alt={c.name} loading="lazy" decoding="async" />
        )}
        <span class="gal-src">{c.source}</span>
      </button>
      <div class="gal-meta">
        <div class="gal-name" title={c.name}>
          {c.name}
        </div>
        <div class="gal-sub">{captureSubline(c)}</div>
      </div>
      <div class="gal-actions">
        <button
          class="icon-btn"
          title="Abrir ubicación del archivo"
          aria-label="Abrir ubicación del archivo"
          onClick={() => onReveal(c)}
        >
          <FolderOpen size={15} />
        </button>
        {!c.is_video && (
          // One share at a time: every share button waits for the running one.
          <button
            class="icon-btn"
            title="Compartir en Discord"
            aria-label="Compartir en Discord"
            disabled={sharing !== ''}
            onClick={() => onShare(c)}
          >
            {sharing === c.path ? <span class="spinner-sm" /> : <Share2 size={15} />}
          </button>
        )}
      </div>
    </div>
  );
}

export function Gallery() {
  const [listing, setListing] = useState<Listing>({ kind: 'loading' });
  const [filter, setFilter] = useState(ALL);
  const [sharing, setSharing] = useState('');
  const [message, setMessage] = useState<Message | null>(null);
  const begin = useLatest();
  const alive = useAlive();

  const load = useCallback(() => {
    const current = begin();
    setListing({ kind: 'loading' });
    invoke<CaptureItem[] | null>('list_captures').then(
      (list) => {
        if (current()) setListing({ kind: 'done', captures: Array.isArray(list) ? list : [] });
      },
      (e) => {
        if (current()) setListing({ kind: 'failed', error: errText(e) });
      },
    );
  }, [begin]);

  useEffect(load, [load]);

  const fail = (text: string) => {
    if (alive.current) setMessage({ ok: false, text });
  };
  const open = (c: CaptureItem) => {
    openPath(c.path).catch(() => fail('No se pudo abrir el archivo.'));
  };
  const reveal = (c: CaptureItem) => {
    revealItemInDir(c.path).catch(() => fail('No se pudo abrir la carpeta del archivo.'));
  };
  // One share at a time, whatever reaches the handler.
  const sharingNow = useRef(false);
  const share = async (c: CaptureItem) => {
    if (sharingNow.current) return;
    sharingNow.current = true;
    setSharing(c.path);
    setMessage(null);
    try {
      const token = await invoke<string | null>('get_saved_token');
      if (typeof token !== 'string' || token === '') throw 'Sesión no encontrada.';
      await invoke('share_capture', { token, path: c.path, caption: null });
      if (alive.current) setMessage({ ok: true, text: sharedText(c.name) });
    } catch (e) {
      fail(errText(e));
    } finally {
      sharingNow.current = false;
      if (alive.current) setSharing('');
    }
  };

  const captures = listing.kind === 'done' ? listing.captures : null;
  const chips = filterChips(captures);
  const applied = appliedFilter(filter, chips);

  let body;
  if (listing.kind === 'loading') {
    body = (
      <div class="hw-loading">
        <span class="spinner-sm" /> Buscando tus capturas…
      </div>
    );
  } else if (listing.kind === 'failed') {
    body = (
      <div class="city-empty card">
        <TriangleAlert size={30} />
        <div class="city-empty-t">No pudimos buscar tus capturas</div>
        <p class="muted">{listing.error}</p>
        <button class="mod-btn" onClick={load}>
          <RefreshCw size={14} /> Reintentar
        </button>
      </div>
    );
  } else {
    const shown = shownCaptures(listing.captures, applied);
    body =
      shown.length === 0 ? (
        <div class="city-empty card">
          <Images size={30} />
          <div class="city-empty-t">Aún no hay capturas</div>
          <p class="muted">
            Graba con NVIDIA (Alt+F1), la barra de juego (Win+Alt+ImprPant) o ImprPant y aparecerán aquí.
          </p>
        </div>
      ) : (
        <div class="gal-grid">
          {shown.map((c) => (
            <Card
              key={c.path}
              capture={c}
              sharing={sharing}
              onOpen={open}
              onReveal={reveal}
              onShare={(x) => void share(x)}
            />
          ))}
        </div>
      );
  }

  return (
    <div class="panel gal-panel">
      <h2>
        <Images size={22} color="var(--red-bright)" />
        Galería de capturas
      </h2>
      <p class="muted">
        Tus capturas y clips de GTA V y FiveM (NVIDIA, Game Bar, PrtScn). Compártelas al Discord con un clic.
      </p>
      <div class="gal-bar">
        <div class="gal-filters">
          {chips.map((chip) => (
            <button key={chip} class={chip === applied ? 'gal-chip on' : 'gal-chip'} onClick={() => setFilter(chip)}>
              {chip}
            </button>
          ))}
        </div>
        <button class="opt-restore" onClick={load}>
          <RefreshCw size={14} />
          Actualizar
        </button>
      </div>
      {message && (
        <div class={message.ok ? 'opt-msg ok' : 'opt-msg err'}>
          {message.ok ? <Check size={15} /> : <X size={15} />} {message.text}
        </div>
      )}
      {body}
    </div>
  );
}
