// Records of the community web service as the page reads them. Keys the page
// does not name are ignored; every key may be missing in what really arrives.

/** Body of "/api/status"; any JSON the service sends is taken as it is. */
export interface ServerStatus {
  online?: boolean;
  players?: number;
  maxPlayers?: number;
}

export interface CommunityEvent {
  date: string | number;
  title: string;
  url?: string;
}

export interface NewsItem {
  id: string | number;
  tag: string;
  date: string | number;
  title: string;
  body: string;
  url?: string;
}

export interface CatalogEntry {
  id: string;
  name: string;
  version: string;
  url?: string;
  sha256?: string;
  dest?: string;
  safety: string;
  category?: string;
  size_mb?: number;
  description?: string;
  kind?: string;
  official_url?: string;
}

export interface CityVehicle {
  model: string;
  plate: string;
  garage: string;
  stored: boolean;
}

export interface CityWarning {
  reason: string;
  date: number | string;
}

export interface CityProfile {
  character?: string;
  job?: string;
  jobGrade?: string | number;
  level?: number;
  cash?: number;
  bank?: number;
  gang?: string;
  playtimeHours?: number;
  vehicleCount?: number;
  vehicles?: CityVehicle[];
  warnCount?: number;
  warnings?: CityWarning[];
}

export interface LeaderboardRow {
  rank: number;
  name: string;
  value: number;
}

export interface ReleasePlatform {
  url: string;
  signature: string;
}

export interface ReleaseManifest {
  version?: string;
  notes?: string;
  pub_date?: string;
  platforms?: Record<string, ReleasePlatform>;
  url?: string;
  signature?: string;
  sha256?: string;
}

/**
 * What the manifest read gives: the body as parsed. The service sends a
 * ReleaseManifest; anything else arrives unchanged, for its reader to refuse.
 */
export type ReleaseManifestBody = ReleaseManifest | unknown[] | string | number | boolean | null;

export interface AccountProfile {
  name: string;
  avatar?: string;
  tier?: string;
  tierLabel?: string;
  permissions: { whitelisted?: unknown };
}

export const ROLE_COLOURS: Readonly<Record<string, string>> = {
  master: '#ff3546',
  owner: '#e1b12a',
  direccion: '#d65b9e',
  admin: '#5b8dd6',
  moderacion: '#5fb877',
  soporte: '#9d7bd6',
  ciudadano: '#5fb83e',
  turista: '#a89296',
  visitante: '#6d5c60',
};

const DEFAULT_ROLE_COLOUR = '#a89296';

/** Colour of a role key; keys compare exactly, unknown ones get the muted tone. */
export function roleColour(tier: unknown): string {
  return typeof tier === 'string' && Object.hasOwn(ROLE_COLOURS, tier)
    ? ROLE_COLOURS[tier]
    : DEFAULT_ROLE_COLOUR;
}
