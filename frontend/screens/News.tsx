// News: the community's patches, events and notices, newest as the service orders them.
import { ExternalLink, Megaphone, RefreshCw, TriangleAlert } from 'lucide-preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { fetchNews } from '../service/api';
import type { NewsItem } from '../service/records';
import { textOf } from '../shell/format';
import { openUrl } from '../shell/plugins';
import { useLatest } from '../shell/screen-hooks';
import { formatNewsDate, newsTag } from './news-logic';
import '../styles/screens.css';
import '../styles/news.css';

type Feed = { kind: 'loading' } | { kind: 'failed' } | { kind: 'done'; news: NewsItem[] };

const ignore = () => {};

const TONE_CLASS = { blue: 'tone-info', gold: 'tone-warn', red: 'tone-err', green: 'tone-ok' } as const;

function NewsCard({ item }: { item: NewsItem }) {
  const tag = newsTag(item.tag);
  const Icon = tag.icon;
  const url = textOf(item.url);
  return (
    <article class="news-card card">
      <div class="news-top">
        <span class={`news-tag ${TONE_CLASS[tag.tone]}`}>
          <Icon size={12} /> {tag.label}
        </span>
        <span class="news-date">{formatNewsDate(item.date)}</span>
      </div>
      <div class="news-title">{textOf(item.title)}</div>
      <p class="news-body">{textOf(item.body)}</p>
      {url !== '' && (
        <button class="mod-btn news-more" onClick={() => openUrl(url).catch(ignore)}>
          Ver más <ExternalLink size={13} />
        </button>
      )}
    </article>
  );
}

export function News() {
  const [feed, setFeed] = useState<Feed>({ kind: 'loading' });
  const begin = useLatest();

  const load = useCallback(() => {
    const current = begin();
    setFeed({ kind: 'loading' });
    fetchNews().then(
      (news) => {
        // An entry that is not an object has nothing to show.
        if (current()) setFeed({ kind: 'done', news: news.filter((n) => typeof n === 'object' && n !== null) });
      },
      () => {
        if (current()) setFeed({ kind: 'failed' });
      },
    );
  }, [begin]);

  useEffect(load, [load]);

  let body;
  if (feed.kind === 'loading') {
    body = (
      <div class="hw-loading">
        <span class="spinner-sm" /> Cargando novedades…
      </div>
    );
  } else if (feed.kind === 'failed') {
    body = (
      <div class="city-empty card">
        <TriangleAlert size={30} />
        <div class="city-empty-t">No se pudieron cargar las novedades</div>
        <p class="muted">Revisa tu conexión e inténtalo de nuevo.</p>
        <button class="mod-btn" onClick={load}>
          <RefreshCw size={14} /> Reintentar
        </button>
      </div>
    );
  } else if (feed.news.length === 0) {
    body = <p class="news-empty muted">No hay novedades ahora mismo. ¡Vuelve pronto!</p>;
  } else {
    body = (
      <div class="news-list">
        {feed.news.map((item, i) => (
          <NewsCard key={i} item={item} />
        ))}
      </div>
    );
  }

  return (
    <div class="panel news-panel">
      <h2>
        <Megaphone size={22} color="var(--red-bright)" />
        Novedades
      </h2>
      <p class="muted">Lo último de la ciudad: parches, eventos y avisos del equipo de Tolvanique.</p>
      {body}
    </div>
  );
}
