import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { News } from '../screens/News';
import { formatNewsDate, newsTag } from '../screens/news-logic';
import { deferred, installBridge, installFetch, json, networkError, response, text, tick, type Route } from './doubles';
import { useTimeZone } from './zone';

// West of UTC, where a date-only text read as UTC midnight is the day before.
useTimeZone('America/Lima');

describe('news tags', () => {
  it.each([
    ['parche', 'Parche', 'blue'],
    ['evento', 'Evento', 'gold'],
    ['aviso', 'Aviso', 'red'],
    ['novedad', 'Novedad', 'green'],
    ['torneo', 'torneo', 'green'],
    ['Parche', 'Parche', 'green'],
    ['constructor', 'constructor', 'green'],
    [undefined, '', 'green'],
    [null, '', 'green'],
  ])('%s -> %s in %s', (tag, label, tone) => {
    const t = newsTag(tag);
    expect([t.label, t.tone]).toEqual([label, tone]);
  });

  it('gives unknown and missing tags the sparkles icon', () => {
    expect(newsTag('torneo').icon).toBe(newsTag('novedad').icon);
    expect(newsTag(undefined).icon).toBe(newsTag('novedad').icon);
    expect(newsTag('parche').icon).not.toBe(newsTag('novedad').icon);
  });
});

describe('news dates', () => {
  it.each([
    ['a date-only text is that calendar day', '2026-03-01', '1 mar 2026'],
    ['an ISO date-time in UTC, in local time', '2026-12-10T03:00:00Z', '9 dic 2026'],
    ['milliseconds', Date.UTC(2025, 11, 1, 12), '1 dic 2025'],
    ['a word, as it came', 'mañana', 'mañana'],
    ['a date-only text that is no day, as it came', '2026-02-30', '2026-02-30'],
    ['nothing', undefined, ''],
  ])('%s', (_n, date, shown) => {
    expect(formatNewsDate(date)).toBe(shown);
  });
});

function mount(route: Route) {
  vi.useFakeTimers();
  const bridge = installBridge({ 'plugin:opener|open_url': () => null });
  const web = installFetch({ '/api/launcher/news': route });
  render(<News />);
  return Object.assign(web, { bridge });
}

const ITEMS = [
  { id: 1, tag: 'parche', date: '2026-12-10T12:00:00Z', title: 'Parche 3.2', body: 'Arreglos.', url: 'https://x/1' },
  { id: 2, tag: 'torneo', date: '2026-12-08', title: 'Karts', body: '<b>Premio</b><script>alert(1)</script>' },
  { id: 3, date: 'pronto', title: 'Sin etiqueta', body: 'Cuerpo.', url: '' },
];

describe('news screen', () => {
  it('shows each item in the service order, its chip, date, body and link', async () => {
    mount(json({ news: ITEMS }));
    await tick();
    const cards = [...document.querySelectorAll('.news-card')];
    expect(cards.map((c) => c.querySelector('.news-title')?.textContent)).toEqual(['Parche 3.2', 'Karts', 'Sin etiqueta']);
    expect(cards.map((c) => c.querySelector('.news-tag')?.textContent?.trim())).toEqual(['Parche', 'torneo', '']);
    expect(cards.map((c) => c.querySelector('.news-tag')?.classList.contains('tone-ok'))).toEqual([false, true, true]);
    expect(cards.map((c) => c.querySelector('.news-date')?.textContent)).toEqual(['10 dic 2026', '8 dic 2026', 'pronto']);
    expect(cards.map((c) => c.querySelector('.news-more') !== null)).toEqual([true, false, false]);
  });

  it('shows a body holding markup as text', async () => {
    mount(json({ news: ITEMS }));
    await tick();
    const body = document.querySelectorAll('.news-body')[1];
    expect(body.textContent).toBe('<b>Premio</b><script>alert(1)</script>');
    expect(body.children).toHaveLength(0);
    expect(document.querySelector('.news-card script, .news-card b')).toBeNull();
  });

  it('opens "Ver más" in the browser', async () => {
    const { bridge } = mount(json({ news: ITEMS }));
    await tick();
    fireEvent.click(screen.getByRole('button', { name: /Ver más/ }));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: 'https://x/1' } },
    ]);
  });

  it('keeps the spinner while the answer is on its way', async () => {
    const answer = deferred<Response>();
    mount(() => answer.promise);
    await tick(60_000);
    expect(screen.getByText(/Cargando novedades…/)).toBeTruthy();
    answer.resolve(response(JSON.stringify({ news: [] })));
    await tick();
    expect(screen.getByText('No hay novedades ahora mismo. ¡Vuelve pronto!')).toBeTruthy();
  });

  it.each([
    ['without news', json({})],
    ['with news null', json({ news: null })],
    ['with an error status', json({}, 500)],
  ])('shows the empty text for an answer %s', async (_n, route) => {
    mount(route);
    await tick();
    expect(screen.getByText('No hay novedades ahora mismo. ¡Vuelve pronto!')).toBeTruthy();
  });

  it.each([
    ['a network failure', networkError],
    ['a body that is not JSON', text('<html>')],
  ])('shows a failed read with a retry after %s', async (_n, route) => {
    const web = mount(route);
    await tick();
    expect(screen.getByText('No se pudieron cargar las novedades')).toBeTruthy();
    web.routes['/api/launcher/news'] = json({ news: ITEMS });
    fireEvent.click(screen.getByRole('button', { name: /Reintentar/ }));
    await tick();
    expect(document.querySelectorAll('.news-card')).toHaveLength(3);
  });
});
