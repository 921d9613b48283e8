import { describe, expect, it } from 'vitest';
import {
  fetchCatalog,
  fetchCityProfile,
  fetchEvents,
  fetchLeaderboard,
  fetchNews,
  fetchReleaseManifest,
  loadServerStatus,
} from '../service/api';
import { roleColour } from '../service/records';
import { SERVICE_BASE_URL } from '../shell/settings';
import { installBridge, installFetch, json, networkError, text, type Route } from './doubles';

describe('loadServerStatus', () => {
  const cases: Array<[string, Route, unknown]> = [
    ['an online status', json({ online: true, players: 12, maxPlayers: 48 }), { online: true, players: 12, maxPlayers: 48 }],
    ['a JSON body with an error status', json({ online: false }, 503), { online: false }],
    ['an error object', json({ error: 'boom' }, 500), { error: 'boom' }],
    ['the body null', text('null'), null],
    ['a body that is not JSON', text('<html>bad gateway</html>', 502), null],
    ['a network failure', networkError, null],
  ];
  it.each(cases)('%s', async (_name, route, expected) => {
    const f = installFetch({ '/api/status': route });
    await expect(loadServerStatus()).resolves.toEqual(expected);
    expect(f.calls).toHaveLength(1);
    expect(f.calls[0].url).toBe(SERVICE_BASE_URL + '/api/status');
    expect(f.calls[0].init).toBeUndefined();
  });
});

describe('list reads', () => {
  const reads = [
    ['events', fetchEvents, '/api/launcher/events'],
    ['news', fetchNews, '/api/launcher/news'],
    ['mods', fetchCatalog, '/api/launcher/catalog'],
  ] as const;

  for (const [key, read, path] of reads) {
    describe(key, () => {
      it('gives the list under its key, in the service order, whatever the status', async () => {
        installFetch({ [path]: json({ [key]: [{ id: 2 }, { id: 1 }] }, 404) });
        await expect(read()).resolves.toEqual([{ id: 2 }, { id: 1 }]);
      });

      it.each([
        ['the key absent', json({ other: [] })],
        ['the key null', json({ [key]: null })],
        ['the body null', text('null')],
        ['the key not a list', json({ [key]: { a: 1 } })],
      ])('gives the empty list for %s', async (_n, route) => {
        installFetch({ [path]: route });
        await expect(read()).resolves.toEqual([]);
      });

      it.each([
        ['a body that is not JSON', text('oops')],
        ['a network failure', networkError],
      ])('fails on %s', async (_n, route) => {
        installFetch({ [path]: route });
        await expect(read()).rejects.toBeDefined();
      });
    });
  }
});

describe('fetchCityProfile', () => {
  const character = { character: 'Ana Ruiz', job: 'Policía', cash: 10 };
  const cases: Array<[string, Route, string]> = [
    ['a profile', json({ available: true, linked: true, profile: character }), 'ok'],
    ['not available and not linked', json({ available: false, linked: false }), 'pending'],
    ['not linked', json({ linked: false }), 'unlinked'],
    ['linked without a profile', json({ linked: true }), 'pending'],
    ['a profile that is 0', json({ profile: 0 }), 'pending'],
    ['a profile that is text', json({ profile: 'x' }), 'pending'],
    ['status 401', json({ profile: character }, 401), 'error'],
    ['status 500', json({ available: false }, 500), 'error'],
    ['a body that is not JSON', text('nope'), 'error'],
    ['a refused preflight or network failure', networkError, 'error'],
  ];
  it.each(cases)('%s', async (_n, route, kind) => {
    installBridge({ get_saved_token: () => 'tok-1' });
    const f = installFetch({ '/api/launcher/profile': route });
    const r = await fetchCityProfile();
    expect(r.kind).toBe(kind);
    if (r.kind === 'ok') expect(r.profile).toEqual(character);
    expect(f.calls[0].init?.headers).toEqual({ Authorization: 'Bearer tok-1' });
  });

  it.each([
    ['no saved token', () => null],
    ['an empty token', () => ''],
    [
      'the token read failing',
      () => {
        throw 'store locked';
      },
    ],
  ])('gives error without any request for %s', async (_n, handler) => {
    installBridge({ get_saved_token: handler });
    const f = installFetch({ '/api/launcher/profile': json({ profile: {} }) });
    await expect(fetchCityProfile()).resolves.toEqual({ kind: 'error' });
    expect(f.calls).toHaveLength(0);
  });
});

describe('fetchLeaderboard', () => {
  it('asks for the metric without encoding and keeps the rows in order', async () => {
    const rows = [
      { rank: 1, name: 'A', value: 300 },
      { rank: 2, name: 'B', value: 200 },
    ];
    const f = installFetch({ '/api/launcher/top?metric=hours': json({ available: true, top: rows }) });
    await expect(fetchLeaderboard('hours')).resolves.toEqual({ available: true, rows });
    expect(f.calls[0].url).toBe(SERVICE_BASE_URL + '/api/launcher/top?metric=hours');
  });

  it.each([
    ['status 404', json({ top: [] }, 404), { available: false }],
    ['available false', json({ available: false, top: [{ rank: 1 }] }), { available: false }],
    ['available without top', json({ available: true }), { available: true, rows: [] }],
    ['a body that is not JSON', text('x'), { available: false }],
    ['a network failure', networkError, { available: false }],
  ])('%s', async (_n, route, expected) => {
    installFetch({ '/api/launcher/top?metric=money': route });
    await expect(fetchLeaderboard('money')).resolves.toEqual(expected);
  });
});

describe('fetchReleaseManifest', () => {
  it.each([
    ['the manifest', json({ version: '0.25.0', sha256: 'ab' }), { version: '0.25.0', sha256: 'ab' }],
    ['a JSON body with an error status', json({ version: '1.0.0' }, 500), { version: '1.0.0' }],
    ['the body null', text('null'), null],
    ['a list', text('[{"version":"1.0.0"}]'), [{ version: '1.0.0' }]],
    ['a text', text('"0.25.0"'), '0.25.0'],
    ['a number', text('7'), 7],
    ['a body that is not JSON', text('<html>'), {}],
    ['a network failure', networkError, {}],
  ])('%s', async (_n, route, expected) => {
    installFetch({ '/launcher/latest.json': route });
    await expect(fetchReleaseManifest()).resolves.toEqual(expected);
  });
});

describe('roleColour', () => {
  it.each([
    ['master', '#ff3546'],
    ['admin', '#5b8dd6'],
    ['visitante', '#6d5c60'],
    ['Admin', '#a89296'],
    ['constructor', '#a89296'],
    [undefined, '#a89296'],
  ])('%s -> %s', (tier, colour) => {
    expect(roleColour(tier)).toBe(colour);
  });
});
