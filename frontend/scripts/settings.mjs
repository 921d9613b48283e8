// The page's settings come from the same compiled configuration as the
// native program: config/settings.cmake, evaluated by CMake itself so the
// profile logic and variable references mean exactly what they mean to the
// native build. A value set in the environment as TOLV_<NAME> wins over the
// file, so a native build configured with -DTOLV_<NAME>=... hands the page
// the value it compiled in.
//
//   node scripts/settings.mjs                      page settings as JSON
//   TOLV_PROFILE=demo node scripts/settings.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const SETTINGS_FILE = resolve(here, '../../config/settings.cmake');

// Page setting -> CMake cache variable that holds it.
export const PAGE_SETTINGS = {
  SERVICE_BASE_URL: 'TOLV_SERVICE_BASE_URL',
  DISCORD_INVITE_URL: 'TOLV_DISCORD_INVITE_URL',
  GAME_SERVER_HOST: 'TOLV_GAME_SERVER_HOST',
  GAME_SERVER_PORT: 'TOLV_GAME_SERVER_PORT',
  CONNECT_COMMAND: 'TOLV_CONNECT_COMMAND',
  FIVEM_INSTALLER_URL: 'TOLV_FIVEM_INSTALLER_URL',
  FIVEM_SITE_URL: 'TOLV_FIVEM_SITE_URL',
};

const PROFILES = ['release', 'demo'];

// Writes one "NAME=value" line per TOLV_* variable; backslashes and line
// breaks are escaped so each value stays on its line.
const DUMP = `include("\${SETTINGS_FILE}")
file(WRITE "\${OUT_FILE}" "")
get_cmake_property(_names VARIABLES)
foreach(_n IN LISTS _names)
  if(_n MATCHES "^TOLV_")
    set(_v "\${\${_n}}")
    string(REPLACE "\\\\" "\\\\\\\\" _v "\${_v}")
    string(REPLACE "\\n" "\\\\n" _v "\${_v}")
    file(APPEND "\${OUT_FILE}" "\${_n}=\${_v}\\n")
  endif()
endforeach()
`;

/** Every TOLV_* variable of the settings file under one profile. */
export function evaluateSettingsFile(profile, file = SETTINGS_FILE) {
  if (!PROFILES.includes(profile)) {
    throw new Error(`unknown settings profile "${profile}" (expected ${PROFILES.join(' or ')})`);
  }
  const dir = mkdtempSync(join(tmpdir(), 'tolv-settings-'));
  try {
    const script = join(dir, 'dump.cmake');
    const outFile = join(dir, 'values.txt');
    writeFileSync(script, DUMP);
    const cmake = process.env.CMAKE_COMMAND || 'cmake';
    try {
      execFileSync(
        cmake,
        [`-DTOLV_PROFILE=${profile}`, `-DSETTINGS_FILE=${file}`, `-DOUT_FILE=${outFile}`, '-P', script],
        { stdio: ['ignore', 'ignore', 'pipe'] },
      );
    } catch (e) {
      const detail = e.stderr ? String(e.stderr).trim() : String(e.message);
      throw new Error(`could not evaluate ${file} with ${cmake}: ${detail}`);
    }
    const vars = {};
    for (const line of readFileSync(outFile, 'utf8').split('\n')) {
      const eq = line.indexOf('=');
      if (eq < 0) continue;
      vars[line.slice(0, eq)] = line
        .slice(eq + 1)
        .replace(/\\(n|\\)/g, (_, c) => (c === 'n' ? '\n' : '\\'));
    }
    return vars;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * The page's settings: the profile from TOLV_PROFILE (default "release"),
 * each value from the environment variable of the same CMake name when set,
 * else from the settings file.
 */
export function pageSettings(env = process.env, file = SETTINGS_FILE) {
  const profile = env.TOLV_PROFILE || 'release';
  const fromFile = evaluateSettingsFile(profile, file);
  const out = {};
  for (const [name, cacheVar] of Object.entries(PAGE_SETTINGS)) {
    const value = env[cacheVar] ?? fromFile[cacheVar];
    if (value === undefined) {
      throw new Error(`${file} does not define ${cacheVar} (page setting ${name})`);
    }
    out[name] = value;
  }
  return out;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.stdout.write(JSON.stringify(pageSettings(), null, 2) + '\n');
}
