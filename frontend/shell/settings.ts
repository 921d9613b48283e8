// Compiled settings of the page; one source with the native program
// (config/settings.cmake, handed over by the build).

type PageSettings = typeof __TOLV_SETTINGS__;

/**
 * A demo build's settings as the launcher hands them over when its sample
 * service runs elsewhere (the end-to-end tests start it on free ports): each
 * text value given replaces the compiled one. Release pages never call this.
 */
export function withDemoSettings(compiled: PageSettings, given: unknown): PageSettings {
  if (typeof given !== 'object' || given === null) return compiled;
  const out = { ...compiled };
  for (const key of Object.keys(compiled) as (keyof PageSettings)[]) {
    const v = (given as Record<string, unknown>)[key];
    if (typeof v === 'string') out[key] = v;
  }
  return out;
}

const s: PageSettings = __TOLV_DEMO__
  ? withDemoSettings(__TOLV_SETTINGS__, (globalThis as { __TOLV_DEMO_SETTINGS__?: unknown }).__TOLV_DEMO_SETTINGS__)
  : __TOLV_SETTINGS__;

export const SERVICE_BASE_URL: string = s.SERVICE_BASE_URL.replace(/\/+$/, '');
export const DISCORD_INVITE_URL: string = s.DISCORD_INVITE_URL;
export const GAME_SERVER_HOST: string = s.GAME_SERVER_HOST;
export const GAME_SERVER_PORT: number = Number(s.GAME_SERVER_PORT);
export const CONNECT_COMMAND: string = s.CONNECT_COMMAND;
export const FIVEM_INSTALLER_URL: string = s.FIVEM_INSTALLER_URL;
export const FIVEM_SITE_URL: string = s.FIVEM_SITE_URL;

/** VirusTotal's web site, whose file reports the trust screen links to. */
export const VIRUSTOTAL_URL = 'https://www.virustotal.com';

/** The program's version; equal to the configuration's. */
export const VERSION = '0.24.3';

/** Host name of the community web site, as the sidebar shows it. */
export function serviceHost(base: string = SERVICE_BASE_URL): string {
  try {
    return new URL(base).hostname;
  } catch {
    return base;
  }
}

/** The graphics-driver download pages of the GPU vendors. */
export const DRIVER_PAGES = {
  nvidia: 'https://www.nvidia.com/es-es/geforce/drivers/',
  amd: 'https://www.amd.com/es/support',
  intel: 'https://www.intel.com/content/www/us/en/download-center/home.html',
} as const;
