// Compiled settings of the page; one source with the native program
// (config/settings.cmake, handed over by the build).
const s = __TOLV_SETTINGS__;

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
