/// <reference types="vite/client" />

/** The page's compiled settings, filled in at build time from config/settings.cmake. */
declare const __TOLV_SETTINGS__: {
  SERVICE_BASE_URL: string;
  DISCORD_INVITE_URL: string;
  GAME_SERVER_HOST: string;
  GAME_SERVER_PORT: string;
  CONNECT_COMMAND: string;
  FIVEM_INSTALLER_URL: string;
  FIVEM_SITE_URL: string;
};

/** True in a demo build: the launcher may hand over moved settings (see shell/settings.ts). */
declare const __TOLV_DEMO__: boolean;
