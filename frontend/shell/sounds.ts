// Short synthesized sounds, with a mute flag that survives restarts.
import { published } from './published';

const MUTE_KEY = 'tolv-mute';

function readMuted(): boolean {
  try {
    return localStorage.getItem(MUTE_KEY) === '1';
  } catch {
    return false;
  }
}

const muted = published(readMuted());

export function isMuted(): boolean {
  return muted.get();
}

export function setMuted(value: boolean): void {
  try {
    localStorage.setItem(MUTE_KEY, value ? '1' : '0');
  } catch {
    // Storage refused: the flag still holds for this run.
  }
  muted.set(value);
}

/** The mute flag as state of a view, following every change. */
export const useMuted = (): boolean => muted.use();

type AudioCtor = new () => AudioContext;
let audio: AudioContext | null = null;

export function getAudioContext(): AudioContext | null {
  if (audio) return audio;
  const w = window as unknown as { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) return null;
  try {
    audio = new Ctor();
  } catch {
    audio = null;
  }
  return audio;
}

export function playTone(freq: number, duration: number, peak: number, type: OscillatorType = 'sine'): void {
  if (muted.get()) return;
  try {
    const ctx = getAudioContext();
    if (!ctx) return;
    const t0 = ctx.currentTime;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = type;
    osc.frequency.setValueAtTime(freq, t0);
    gain.gain.setValueAtTime(0.0001, t0);
    gain.gain.exponentialRampToValueAtTime(peak, t0 + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + duration);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start();
    osc.stop(t0 + duration + 0.02);
  } catch {
    // No sound is better than a broken page.
  }
}

export function playClick(): void {
  playTone(300, 0.09, 0.035);
}

export function playLaunch(): void {
  playTone(170, 0.13, 0.05);
  setTimeout(() => playTone(340, 0.16, 0.04), 70);
}

export function playSuccess(): void {
  playTone(520, 0.1, 0.04, 'triangle');
  setTimeout(() => playTone(700, 0.12, 0.03, 'triangle'), 70);
}
