import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { City } from '../screens/City';
import {
  badgeLetter,
  characterName,
  formatWarningDate,
  jobLine,
  vehicleCount,
  vehicleName,
  warnCount,
} from '../screens/city-logic';
import type { CityProfile } from '../service/records';
import { formatMoney } from '../shell/format';
import { DISCORD_INVITE_URL } from '../shell/settings';
import { deferred, installBridge, installFetch, json, networkError, response, tick, type Handler, type Route } from './doubles';
import { useTimeZone } from './zone';

useTimeZone('America/Lima');

describe('money', () => {
  it.each([
    [1234567, '$1,234,567'],
    [-2500.5, '$-2,500.5'],
    [1234567.5, '$1,234,567.5'],
    [0.12345, '$0.123'],
    [0, '$0'],
    [undefined, '—'],
    [null, '—'],
    ['1500', '—'],
  ])('%s -> %s', (value, shown) => {
    expect(formatMoney(value)).toBe(shown);
  });
});

describe('sanction dates', () => {
  // 1 Nov 2025, 12:26 UTC: the same day in Lima.
  const MS = 1762000000000;
  it.each([
    ['milliseconds', MS, '1 nov 2025'],
    ['milliseconds as a text', '1762000000000', '1 nov 2025'],
    ['a numeric text with blanks', ' 1762000000000 ', '1 nov 2025'],
    ['an ISO date-time, read as a date', '2026-03-01T15:00:00Z', '1 mar 2026'],
    ['a date-only ISO text, that day', '2026-03-01', '1 mar 2026'],
    ['a text that only begins with a number, as it came', '12 de marzo', '12 de marzo'],
    ['junk, as it came', 'ayer', 'ayer'],
    ['junk a lenient date parser would take, as it came', 'Sala 1', 'Sala 1'],
    ['0', 0, ''],
    ['an empty text', '', ''],
    ['nothing', undefined, ''],
    ['a number too large to be a date', 1e20, ''],
  ])('%s', (_n, date, shown) => {
    expect(formatWarningDate(date)).toBe(shown);
  });
});

describe('profile texts', () => {
  it.each([
    ['sultanrs', 'Sultanrs'],
    ['élégie', 'Élégie'],
    ['', 'Vehículo'],
    [undefined, 'Vehículo'],
  ])('vehicleName(%s) = %s', (model, name) => {
    expect(vehicleName(model)).toBe(name);
  });

  it('writes the badge, name and job lines with their defaults', () => {
    expect([badgeLetter(undefined), characterName({})]).toEqual(['?', 'Ciudadano']);
    expect([badgeLetter(''), characterName({ character: '' })]).toEqual(['', '']);
    expect(badgeLetter('ñandú')).toBe('Ñ');
    expect(jobLine({ job: 'Mecánico', jobGrade: 'Jefe' })).toBe('Mecánico · Jefe');
    expect(jobLine({ job: 'Mecánico', jobGrade: 3 })).toBe('Mecánico · 3');
    expect(jobLine({ job: 'Mecánico', jobGrade: 0 })).toBe('Mecánico');
    expect(jobLine({ job: '', jobGrade: '' })).toBe('Sin empleo');
  });

  it('counts vehicles and sanctions, alerting only on the service count', () => {
    const two = [
      { reason: 'a', date: 1 },
      { reason: 'b', date: 2 },
    ];
    expect(vehicleCount({ vehicleCount: 3, vehicles: [] })).toBe(3);
    expect(vehicleCount({ vehicles: [{ model: 'a', plate: '', garage: '', stored: true }] })).toBe(1);
    expect(vehicleCount({})).toBe(0);
    expect(warnCount({ warnings: two })).toEqual({ count: 2, alert: false });
    expect(warnCount({ warnCount: 2, warnings: two })).toEqual({ count: 2, alert: true });
    expect(warnCount({ warnCount: 0 })).toEqual({ count: 0, alert: false });
  });
});

const PROFILE: CityProfile = {
  character: 'mateo Ríos',
  job: 'Mecánico',
  jobGrade: 'Jefe',
  level: 23,
  cash: 0,
  bank: '1500' as unknown as number,
  playtimeHours: 312,
  vehicleCount: 3,
  vehicles: [
    { model: 'sultanrs', plate: 'TLV 482', garage: 'Legion', stored: true },
    { model: '', plate: '', garage: '', stored: false },
  ],
  warnings: [{ reason: '', date: 1762000000000 }],
};

function mount(route: Route, handlers: Record<string, Handler> = {}) {
  vi.useFakeTimers();
  const bridge = installBridge({ get_saved_token: () => 'tok', 'plugin:opener|open_url': () => null, ...handlers });
  const web = installFetch({ '/api/launcher/profile': route });
  render(<City />);
  return { bridge, web };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const texts = (sel: string) => [...document.querySelectorAll(sel)].map((e) => e.textContent);

describe('city screen', () => {
  it('shows the character, sending the saved token', async () => {
    const { web } = mount(json({ available: true, linked: true, profile: PROFILE }));
    expect(screen.getByText(/Cargando tu perfil…/)).toBeTruthy();
    await tick();
    expect(new Headers(web.calls[0].init?.headers).get('Authorization')).toBe('Bearer tok');
    expect(document.querySelector('.city-badge')?.textContent).toBe('M');
    expect(document.querySelector('.city-job')?.textContent).toBe('Mecánico · Jefe');
    expect(document.querySelector('.city-level')?.textContent).toBe(' Nivel 23');
    expect(texts('.city-tile-v')).toEqual(['$0', '—', 'Ninguna', '312 h']);
    expect(texts('.veh-name')).toEqual(['Sultanrs', 'Vehículo']);
    expect(texts('.veh-sub')).toEqual(['TLV 482 · Legion', '—']);
    expect(texts('.veh-badge')).toEqual(['En garaje', 'Fuera']);
    expect(texts('.city-count')).toEqual(['3', '1']);
    expect(document.querySelector('.city-count.alert')).toBeNull();
    expect(texts('.warn-reason')).toEqual(['Advertencia']);
    expect(texts('.warn-date')).toEqual(['1 nov 2025']);
  });

  it('has its own words for no vehicles and no sanctions, and hides a level that is no number', async () => {
    mount(json({ profile: { vehicleCount: 3, vehicles: [], level: '7' } }));
    await tick();
    expect(screen.getByText('Todavía no tienes vehículos a tu nombre.')).toBeTruthy();
    expect(screen.getByText('Sin sanciones. ¡Buen ciudadano! 🎉')).toBeTruthy();
    expect(texts('.city-count')).toEqual(['3', '0']);
    expect(document.querySelector('.city-level')).toBeNull();
    expect(document.querySelector('.city-name')?.textContent).toBe('Ciudadano');
  });

  it.each([
    ['pending', json({ available: false, linked: false }), 'En preparación', 'Comprobar de nuevo'],
    ['pending without a profile', json({ linked: true }), 'En preparación', 'Comprobar de nuevo'],
    ['unlinked', json({ linked: false }), 'Aún no tienes personaje vinculado', 'Reintentar'],
    ['error on 401', json({ profile: PROFILE }, 401), 'No se pudo cargar tu perfil', 'Reintentar'],
    ['error on a network failure', networkError, 'No se pudo cargar tu perfil', 'Reintentar'],
  ])('shows the %s face', async (_n, route, title, action) => {
    mount(route);
    await tick();
    expect(screen.getByText(title)).toBeTruthy();
    expect(button(new RegExp(action))).toBeTruthy();
  });

  it('shows the error face without a saved token, sending nothing, and opens the Discord', async () => {
    const { web, bridge } = mount(json({ profile: PROFILE }), { get_saved_token: () => null });
    await tick();
    expect(screen.getByText('No se pudo cargar tu perfil')).toBeTruthy();
    expect(web.calls).toEqual([]);
    fireEvent.click(button('Ir al Discord'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url')[0].args).toEqual({ url: DISCORD_INVITE_URL });
  });

  it('reloads on refresh keeping the face on show, with every load button disabled meanwhile', async () => {
    const { web } = mount(json({ profile: PROFILE }));
    await tick();
    const later = deferred<Response>();
    web.routes['/api/launcher/profile'] = () => later.promise;
    fireEvent.click(button('Actualizar'));
    await tick();
    expect(button('Actualizar').disabled).toBe(true);
    fireEvent.click(button('Actualizar'));
    await tick();
    expect(web.calls).toHaveLength(2);
    expect(document.querySelector('.city-head')).not.toBeNull();
    expect(document.querySelector('.hw-loading')).toBeNull();
    later.resolve(response(JSON.stringify({ linked: false })));
    await tick();
    expect(button(/Reintentar/).disabled).toBe(false);
    expect(web.calls).toHaveLength(2);
  });
});
