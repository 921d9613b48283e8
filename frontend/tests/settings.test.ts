// @vitest-environment node
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { PAGE_SETTINGS, SETTINGS_FILE, evaluateSettingsFile, pageSettings } from '../scripts/settings.mjs';
import { withDemoSettings } from '../shell/settings';

const dir = mkdtempSync(join(tmpdir(), 'tolv-settings-test-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function settingsFile(body: string): string {
  const f = join(dir, `s${Math.random().toString(36).slice(2)}.cmake`);
  writeFileSync(f, body);
  return f;
}

const SAMPLE = `
set(TOLV_PROFILE "release" CACHE STRING "profile")
if(TOLV_PROFILE STREQUAL "demo")
  set(_base "http://127.0.0.1:8787")
else()
  set(_base "https://example.org")
endif()
set(TOLV_SERVICE_BASE_URL "\${_base}" CACHE STRING "")
set(TOLV_DISCORD_INVITE_URL "https://discord.gg/x" CACHE STRING "")
set(TOLV_GAME_SERVER_HOST "play.example.org" CACHE STRING "")
set(TOLV_GAME_SERVER_PORT "35120" CACHE STRING "")
set(TOLV_CONNECT_COMMAND "connect play.example.org:35120" CACHE STRING "")
set(TOLV_FIVEM_INSTALLER_URL "https://dl.example/client/FiveM.exe" CACHE STRING "")
set(TOLV_FIVEM_SITE_URL "https://fivem.example" CACHE STRING "")
set(TOLV_NOTE "a\\\\b;c" CACHE STRING "")
`;

describe('page settings', () => {
  it('evaluates the settings file per profile, the way CMake does', () => {
    const f = settingsFile(SAMPLE);
    expect(pageSettings({}, f).SERVICE_BASE_URL).toBe('https://example.org');
    expect(pageSettings({ TOLV_PROFILE: 'demo' }, f).SERVICE_BASE_URL).toBe('http://127.0.0.1:8787');
    expect(evaluateSettingsFile('release', f).TOLV_NOTE).toBe('a\\b;c');
  });

  it('lets each TOLV_ variable of the environment override its value', () => {
    const f = settingsFile(SAMPLE);
    const s = pageSettings({ TOLV_PROFILE: 'demo', TOLV_GAME_SERVER_PORT: '30120', TOLV_SERVICE_BASE_URL: 'http://127.0.0.1:9000' }, f);
    expect(s).toEqual({
      SERVICE_BASE_URL: 'http://127.0.0.1:9000',
      DISCORD_INVITE_URL: 'https://discord.gg/x',
      GAME_SERVER_HOST: 'play.example.org',
      GAME_SERVER_PORT: '30120',
      CONNECT_COMMAND: 'connect play.example.org:35120',
      FIVEM_INSTALLER_URL: 'https://dl.example/client/FiveM.exe',
      FIVEM_SITE_URL: 'https://fivem.example',
    });
  });

  it('refuses an unknown profile, a missing setting and a broken file', () => {
    const f = settingsFile(SAMPLE);
    expect(() => pageSettings({ TOLV_PROFILE: 'staging' }, f)).toThrow(/unknown settings profile/);
    expect(() => pageSettings({}, settingsFile('set(TOLV_SERVICE_BASE_URL "x")'))).toThrow(/TOLV_DISCORD_INVITE_URL/);
    expect(() => pageSettings({}, settingsFile('set(TOLV_X "unterminated'))).toThrow(/could not evaluate/);
  });

  it('finds every page setting in the project settings file, for both profiles', () => {
    for (const profile of ['release', 'demo']) {
      const vars = evaluateSettingsFile(profile, SETTINGS_FILE);
      for (const cacheVar of Object.values(PAGE_SETTINGS)) expect(vars).toHaveProperty(cacheVar);
    }
  });
});

describe('settings a demo launcher hands over', () => {
  const compiled = {
    SERVICE_BASE_URL: 'http://127.0.0.1:8787',
    DISCORD_INVITE_URL: 'https://discord.gg/x',
    GAME_SERVER_HOST: '127.0.0.1',
    GAME_SERVER_PORT: '35120',
    CONNECT_COMMAND: 'connect 127.0.0.1:35120',
    FIVEM_INSTALLER_URL: 'http://127.0.0.1:8787/client/FiveM.exe',
    FIVEM_SITE_URL: 'https://fivem.example',
  };

  it.each([
    ['nothing given', undefined, compiled],
    ['not an object', 'http://127.0.0.1:9', compiled],
    [
      'a moved service and game server',
      {
        SERVICE_BASE_URL: 'http://127.0.0.1:41000',
        GAME_SERVER_PORT: '41001',
        CONNECT_COMMAND: 'connect 127.0.0.1:41001',
        FIVEM_INSTALLER_URL: 'http://127.0.0.1:41000/client/FiveM.exe',
      },
      {
        ...compiled,
        SERVICE_BASE_URL: 'http://127.0.0.1:41000',
        GAME_SERVER_PORT: '41001',
        CONNECT_COMMAND: 'connect 127.0.0.1:41001',
        FIVEM_INSTALLER_URL: 'http://127.0.0.1:41000/client/FiveM.exe',
      },
    ],
    ['values that are not text, and unknown keys', { GAME_SERVER_PORT: 41001, OTHER: 'x' }, compiled],
  ])('%s', (_, given, expected) => {
    expect(withDemoSettings(compiled, given)).toEqual(expected);
  });
});
