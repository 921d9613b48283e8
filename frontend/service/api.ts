// The page's own reads of the community web service. Plain GETs with the web
// view's fetch: no time-out, no retry, no cache mode, no header of our own
// except the profile read's Authorization. Failures turn into each read's
// neutral value; none shows a message.
import { invoke } from '../shell/bridge';
import { SERVICE_BASE_URL } from '../shell/settings';
import type {
  CatalogEntry,
  CityProfile,
  CommunityEvent,
  LeaderboardRow,
  NewsItem,
  ReleaseManifestBody,
  ServerStatus,
} from './records';

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

async function getJson(path: string, init?: RequestInit): Promise<{ ok: boolean; body: unknown }> {
  const res = await fetch(SERVICE_BASE_URL + path, init);
  return { ok: res.ok, body: await res.json() };
}

/** The server status, whatever JSON the service answers with; null after a failure. */
export async function loadServerStatus(): Promise<ServerStatus | null> {
  try {
    const { body } = await getJson('/api/status');
    return (body ?? null) as ServerStatus | null;
  } catch {
    return null;
  }
}

// A list under `key`; an absent key, a null body, or something that is not a
// list gives the empty list. Network and parse failures reject.
async function fetchList<T>(path: string, key: string): Promise<T[]> {
  const { body } = await getJson(path);
  const list = isObject(body) ? body[key] : undefined;
  return Array.isArray(list) ? (list as T[]) : [];
}

export const fetchEvents = () => fetchList<CommunityEvent>('/api/launcher/events', 'events');
export const fetchNews = () => fetchList<NewsItem>('/api/launcher/news', 'news');
export const fetchCatalog = () => fetchList<CatalogEntry>('/api/launcher/catalog', 'mods');

export type CityProfileResult =
  | { kind: 'ok'; profile: CityProfile }
  | { kind: 'pending' }
  | { kind: 'unlinked' }
  | { kind: 'error' };

/** The player's character; never rejects. */
export async function fetchCityProfile(): Promise<CityProfileResult> {
  try {
    const token = await invoke<string | null>('get_saved_token');
    if (typeof token !== 'string' || token === '') return { kind: 'error' };
    const { ok, body } = await getJson('/api/launcher/profile', {
      headers: { Authorization: `Bearer ${token}` },
    });
    if (!ok) return { kind: 'error' };
    if (isObject(body) && body.available === false) return { kind: 'pending' };
    if (isObject(body) && body.linked === false) return { kind: 'unlinked' };
    if (isObject(body) && isObject(body.profile)) {
      return { kind: 'ok', profile: body.profile as CityProfile };
    }
    return { kind: 'pending' };
  } catch {
    return { kind: 'error' };
  }
}

export type LeaderboardMetric = 'hours' | 'money' | 'vehicles' | 'level';

export type LeaderboardResult = { available: true; rows: LeaderboardRow[] } | { available: false };

/** One leaderboard; never rejects. */
export async function fetchLeaderboard(metric: LeaderboardMetric): Promise<LeaderboardResult> {
  try {
    const { ok, body } = await getJson('/api/launcher/top?metric=' + metric);
    if (!ok) return { available: false };
    if (isObject(body) && body.available === false) return { available: false };
    const top = isObject(body) ? body.top : undefined;
    return { available: true, rows: Array.isArray(top) ? (top as LeaderboardRow[]) : [] };
  } catch {
    return { available: false };
  }
}

/**
 * The published release manifest: the parsed body as it came, whatever JSON
 * it is and whatever the status; an empty object when the read fails.
 */
export async function fetchReleaseManifest(): Promise<ReleaseManifestBody> {
  try {
    const { body } = await getJson('/launcher/latest.json');
    return body as ReleaseManifestBody;
  } catch {
    return {};
  }
}
