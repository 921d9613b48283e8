// Pure rules of the profiles screen: the three profiles with their complete
// settings maps, the FPS estimate (graphics demand, hardware score, frames
// per second) and the stored id of the profile applied last.
import { leadingNumber, type GraphicsMap, type HardwareSummary } from './graphics-logic';

export interface GraphicsProfile {
  id: string;
  name: string;
  colour: string;
  description: string;
  modsHint: string;
  /** The 22 nodes written at once; VSync and DX_Version stay as the file has them. */
  settings: Readonly<GraphicsMap>;
}

const NODES = [
  'TextureQuality',
  'ShadowQuality',
  'ReflectionQuality',
  'ReflectionMSAA',
  'SSAO',
  'AnisotropicFiltering',
  'MSAA',
  'Tessellation',
  'GrassQuality',
  'ParticleQuality',
  'WaterQuality',
  'ShaderQuality',
  'PostFX',
  'MotionBlurStrength',
  'FXAA_Enabled',
  'TXAA_Enabled',
  'DoF',
  'LodScale',
  'CityDensity',
  'UltraShadows_Enabled',
  'Shadow_SoftShadows',
  'LightsQuality',
] as const;

// Values in the order of NODES.
function settingsOf(values: readonly string[]): GraphicsMap {
  const map: GraphicsMap = {};
  NODES.forEach((node, i) => {
    map[node] = values[i];
  });
  return map;
}

export const PROFILES: readonly GraphicsProfile[] = [
  {
    id: 'competitivo',
    name: 'Competitivo',
    colour: '#5fb83e',
    description: 'Máximos FPS y mínimo input lag. Sombras y detalle al mínimo — para tiroteos y PCs modestos.',
    modsHint: 'Combínalo con packs de rendimiento y timecycles ligeros.',
    settings: settingsOf([
      '1', '0', '0', '0', '0', '16', '0', '0', '0', '0', '0',
      '0', '0', '0.000000', 'true', 'false', 'false', '0.300000', '0.000000', 'false', '0', '0',
    ]),
  },
  {
    id: 'cinematografico',
    name: 'Cinematográfico',
    colour: '#5b8dd6',
    description: 'Calidad visual máxima para clips y capturas. Para PCs potentes.',
    modsHint: 'Brilla con NaturalVision + un preset ReShade (instálalos en Mods).',
    settings: settingsOf([
      '2', '3', '3', '4', '2', '16', '2', '2', '3', '2', '2',
      '2', '3', '0.200000', 'true', 'false', 'true', '1.000000', '1.000000', 'true', '2', '2',
    ]),
  },
  {
    id: 'vanillaplus',
    name: 'Vanilla+',
    colour: '#d6a45b',
    description: 'La experiencia original con pequeñas mejoras de nitidez y rendimiento. Un buen punto medio.',
    modsHint: 'Ligeros retoques de textura si quieres, nada pesado.',
    settings: settingsOf([
      '2', '1', '1', '0', '1', '16', '0', '1', '1', '1', '1',
      '1', '1', '0.000000', 'true', 'false', 'false', '0.600000', '0.500000', 'false', '1', '1',
    ]),
  },
];

export function profileById(id: string): GraphicsProfile | undefined {
  return PROFILES.find((p) => p.id === id);
}

type Weight = readonly [node: string, weight: number, flag?: 'flag'];

// Five groups, each summed left to right before it joins the running sum.
const DEMAND_GROUPS: readonly (readonly Weight[])[] = [
  [['ShadowQuality', 9], ['ReflectionQuality', 7], ['MSAA', 2]],
  [['ReflectionMSAA', 1.2], ['GrassQuality', 3], ['PostFX', 3]],
  [['WaterQuality', 2], ['ParticleQuality', 2], ['SSAO', 3], ['Tessellation', 3]],
  [['LodScale', 12], ['CityDensity', 10], ['TextureQuality', 2]],
  [['UltraShadows_Enabled', 6, 'flag'], ['DoF', 3, 'flag'], ['TXAA_Enabled', 4, 'flag']],
];

const roundHalfUp = (x: number) => Math.floor(x + 0.5);

/** Graphics demand 0 to 100 of a settings map. */
export function graphicsDemand(settings: Readonly<GraphicsMap>): number {
  let sum = 0;
  for (const group of DEMAND_GROUPS) {
    let part = 0;
    for (const [node, weight, flag] of group) {
      const text = Object.hasOwn(settings, node) ? settings[node] : undefined;
      let value: number;
      if (flag) value = text === 'true' ? 1 : 0;
      else {
        value = leadingNumber(text);
        if (Number.isNaN(value)) value = 0;
      }
      part += value * weight;
    }
    sum += part;
  }
  const demand = roundHalfUp(sum);
  // An absurd value in the file (an overflowing exponent) must not turn into NaN.
  if (Number.isNaN(demand)) return 0;
  return Math.min(100, Math.max(0, demand));
}

function tierPoints(value: number, steps: readonly (readonly [atLeast: number, points: number])[], rest: number): number {
  for (const [atLeast, points] of steps) if (value >= atLeast) return points;
  return rest;
}

/** Hardware score; 50 without a summary. */
export function hardwareScore(hw: HardwareSummary | null): number {
  if (!hw) return 50;
  const graphics = tierPoints(hw.vram_gb, [[8, 90], [6, 75], [4, 55], [3, 40]], 25);
  const processor = tierPoints(hw.cores, [[12, 92], [8, 82], [6, 70], [4, 52]], 32);
  const memory = tierPoints(hw.ram_gb, [[16, 90], [12, 70], [8, 55]], 35);
  let score = 0.5 * graphics + 0.3 * processor + 0.2 * memory;
  if (hw.gpu_discrete !== true) score *= 0.6;
  return roundHalfUp(score);
}

/** Frames per second: a multiple of 5 from 20 to 200. */
export function estimateFps(score: number, demand: number): number {
  const raw = 22 + 0.95 * score - 0.6 * demand;
  const fps = roundHalfUp(raw / 5) * 5;
  return Math.min(200, Math.max(20, fps));
}

export function profileAppliedText(name: string, before: number, after: number): string {
  return `Perfil «${name}» aplicado. FPS estimado: ${before} → ${after}. Ábrelo en FiveM para verlo.`;
}

/** Local storage key of the profile applied last; the configuration backup saves it too. */
export const PROFILE_KEY = 'tolv-profile';

/** The id of the profile applied last, "" when none is stored or storage cannot be read. */
export function readActiveProfile(): string {
  try {
    return localStorage.getItem(PROFILE_KEY) ?? '';
  } catch {
    return '';
  }
}

/** Stores the id of the profile applied last; false when storage refused it. */
export function saveActiveProfile(id: string): boolean {
  try {
    localStorage.setItem(PROFILE_KEY, id);
    return true;
  } catch {
    return false;
  }
}
