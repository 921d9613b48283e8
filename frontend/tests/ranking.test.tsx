import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { Ranking } from '../screens/Ranking';
import { PODIUM_COLOURS, formatLeaderboardValue, podiumColour } from '../screens/ranking-logic';
import { deferred, installFetch, json, networkError, response, tick, type Route } from './doubles';

describe('leaderboard values', () => {
  it.each([
    ['hours', 340, '340 h'],
    ['money', 1234567.5, '$1,234,567.5'],
    ['money', undefined, '$0'],
    ['money', null, '$0'],
    ['vehicles', 41, '41'],
    ['level', 12, 'Nivel 12'],
    ['hours', undefined, '—'],
    ['vehicles', undefined, '—'],
    ['level', null, '—'],
    ['level', 'doce', '—'],
  ] as const)('%s %s -> %s', (metric, value, text) => {
    expect(formatLeaderboardValue(metric, value)).toBe(text);
  });

  it('colours the first three places only', () => {
    expect([1, 2, 3, 4, 0, '1'].map(podiumColour)).toEqual([...PODIUM_COLOURS, null, null, null]);
  });
});

const TOP = (metric: string) => `/api/launcher/top?metric=${metric}`;

function mount(routes: Record<string, Route>) {
  vi.useFakeTimers();
  const web = installFetch(routes);
  render(<Ranking />);
  return web;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const values = () => [...document.querySelectorAll('.rank-val')].map((e) => e.textContent);

describe('leaderboard screen', () => {
  it('shows the rows with podium marks, in the service order', async () => {
    mount({
      [TOP('hours')]: json({
        top: [
          { rank: 1, name: 'Ana', value: 340 },
          { rank: 2, name: 'Beto', value: 200 },
          { rank: 3, name: 'Caro', value: 150 },
          { rank: 4, name: 'Dani' },
        ],
      }),
    });
    expect(screen.getByText(/Cargando ranking…/)).toBeTruthy();
    await tick();
    const rows = [...document.querySelectorAll('.rank-row')];
    expect(rows.map((r) => r.querySelector('.rank-pos')?.textContent)).toEqual(['●1', '●2', '●3', '4']);
    expect(rows.map((r) => r.classList.contains('podium'))).toEqual([true, true, true, false]);
    expect((rows[0].querySelector('.rank-pos') as HTMLElement).style.color).toBe('rgb(232, 196, 84)');
    expect(values()).toEqual(['340 h', '200 h', '150 h', '—']);
  });

  it('drops an answer that a newer metric overtook', async () => {
    const hours = deferred<Response>();
    const web = mount({
      [TOP('hours')]: () => hours.promise,
      [TOP('money')]: json({ top: [{ rank: 1, name: 'Vale', value: 9820000 }] }),
    });
    await tick();
    fireEvent.click(button(/Dinero/));
    await tick();
    expect(values()).toEqual(['$9,820,000']);
    hours.resolve(response(JSON.stringify({ top: [{ rank: 1, name: 'Ana', value: 340 }] })));
    await tick();
    expect(values()).toEqual(['$9,820,000']);
    expect(button('Actualizar').disabled).toBe(false);
    expect(web.paths()).toEqual([TOP('hours'), TOP('money')]);
  });

  it('stays busy for the newer request when an overtaken one answers first', async () => {
    const hours = deferred<Response>();
    const money = deferred<Response>();
    mount({ [TOP('hours')]: () => hours.promise, [TOP('money')]: () => money.promise });
    await tick();
    fireEvent.click(button(/Dinero/));
    await tick();
    hours.resolve(response(JSON.stringify({ top: [{ rank: 1, name: 'Ana', value: 340 }] })));
    await tick();
    expect(document.querySelector('.rank-row')).toBeNull();
    expect(button('Actualizar').disabled).toBe(true);
    money.resolve(response(JSON.stringify({ top: [] })));
    await tick();
    expect(screen.getByText('Todavía no hay datos suficientes para este ranking.')).toBeTruthy();
  });

  it('sends nothing for the tab already chosen, and nothing from a busy refresh', async () => {
    const hours = deferred<Response>();
    const web = mount({ [TOP('hours')]: () => hours.promise });
    await tick();
    fireEvent.click(button(/Horas/));
    fireEvent.click(button('Actualizar'));
    await tick();
    expect(button('Actualizar').disabled).toBe(true);
    expect(web.paths()).toEqual([TOP('hours')]);
  });

  it.each([
    ['status 404', json({ available: false }, 404)],
    ['available false', json({ available: false, top: [{ rank: 1, name: 'x', value: 1 }] })],
    ['a network failure', networkError],
  ])('shows the not-available face on %s, whose retry asks again', async (_n, route) => {
    const web = mount({ [TOP('hours')]: route });
    await tick();
    expect(screen.getByText('El ranking aún no está disponible')).toBeTruthy();
    web.routes[TOP('hours')] = json({ available: true, top: [{ rank: 1, name: 'Ana', value: 3 }] });
    fireEvent.click(button(/Reintentar/));
    await tick();
    expect(values()).toEqual(['3 h']);
  });

  it('shows the no-data text for an available empty board', async () => {
    mount({ [TOP('hours')]: json({ available: true }) });
    await tick();
    expect(screen.getByText('Todavía no hay datos suficientes para este ranking.')).toBeTruthy();
  });
});
