import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { Gallery } from '../screens/Gallery';
import { appliedFilter, filterChips, shownCaptures, type CaptureItem } from '../screens/gallery-logic';
import { convertFileSrc } from '../shell/bridge';
import { formatFileSize } from '../shell/format';
import { deferred, installBridge, tick, type Handler } from './doubles';

function capture(name: string, source: string, extra: Partial<CaptureItem> = {}): CaptureItem {
  const ext = name.slice(name.lastIndexOf('.') + 1);
  return {
    path: `C:\\Users\\player\\Pictures\\${source}\\${name}`,
    name,
    source,
    ext,
    size: 2048,
    modified: 1_765_000_000,
    is_video: ext === 'mp4',
    ...extra,
  };
}

const NV_SHOT = capture('a.png', 'NVIDIA');
const WIN_SHOT = capture('b.jpg', 'Windows');
const NV_CLIP = capture('c.mp4', 'NVIDIA', { size: 5_000_000 });
const LIST = [NV_SHOT, WIN_SHOT, NV_CLIP];

describe('filter chips', () => {
  it('lists "Todas", then each source in order of first appearance', () => {
    expect(filterChips(LIST)).toEqual(['Todas', 'NVIDIA', 'Windows']);
    expect(filterChips([WIN_SHOT, NV_SHOT, WIN_SHOT])).toEqual(['Todas', 'Windows', 'NVIDIA']);
    expect(filterChips(null)).toEqual(['Todas']);
  });

  it('applies a chosen source while it is listed, else all', () => {
    expect(appliedFilter('Windows', filterChips(LIST))).toBe('Windows');
    expect(shownCaptures(LIST, 'NVIDIA')).toEqual([NV_SHOT, NV_CLIP]);
    expect(appliedFilter('Windows', filterChips([NV_SHOT]))).toBe('Todas');
    expect(appliedFilter('Windows', filterChips(null))).toBe('Todas');
  });
});

describe('capture size text', () => {
  it.each([
    [0, '1 KB'],
    [400, '1 KB'],
    [1536, '2 KB'],
    [1_048_576, '1024 KB'],
    [1_048_577, '1.0 MB'],
    [5_000_000, '4.8 MB'],
    [9_437_184, '9.0 MB'],
  ])('%d bytes -> %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

function mount(handlers: Record<string, Handler> = {}) {
  vi.useFakeTimers();
  const bridge = installBridge({
    list_captures: () => LIST,
    get_saved_token: () => 'tok',
    share_capture: () => null,
    'plugin:opener|open_path': () => null,
    'plugin:opener|reveal_item_in_dir': () => null,
    ...handlers,
  });
  render(<Gallery />);
  return bridge;
}

const chip = (name: string) => screen.getByRole('button', { name });
const cards = () => [...document.querySelectorAll('.gal-card')];
const shareButtons = () => screen.queryAllByRole('button', { name: 'Compartir en Discord' }) as HTMLButtonElement[];
const message = () => document.querySelector('.opt-msg');

describe('gallery screen', () => {
  it('draws images from disk through the asset protocol, lazily, and clips as a tile', async () => {
    mount();
    expect(screen.getByText(/Buscando tus capturas…/)).toBeTruthy();
    await tick();
    const img = document.querySelector('.gal-thumb img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe(convertFileSrc(NV_SHOT.path));
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(img.alt).toBe('a.png');
    expect(document.querySelectorAll('.gal-thumb img')).toHaveLength(2);
    const clip = cards()[2];
    expect(clip.querySelector('img')).toBeNull();
    expect(clip.querySelector('.gal-vid')?.textContent).toBe('MP4');
    // Clips cannot be shared.
    expect(shareButtons()).toHaveLength(2);
    expect(clip.querySelector('.gal-sub')?.textContent).toMatch(/ · 4\.8 MB$/);
  });

  it('keeps a chosen source across refreshes that lose and bring it back', async () => {
    let list = LIST;
    mount({ list_captures: () => list });
    await tick();
    fireEvent.click(chip('Windows'));
    await tick();
    expect(cards()).toHaveLength(1);
    list = [NV_SHOT];
    fireEvent.click(chip('Actualizar'));
    await tick();
    expect(document.querySelector('.gal-chip.on')?.textContent).toBe('Todas');
    expect(cards()).toHaveLength(1);
    list = LIST;
    fireEvent.click(chip('Actualizar'));
    await tick();
    expect(document.querySelector('.gal-chip.on')?.textContent).toBe('Windows');
    expect(cards()).toHaveLength(1);
  });

  it('shares a screenshot with the saved token and says so', async () => {
    const bridge = mount();
    await tick();
    fireEvent.click(shareButtons()[1]);
    await tick();
    expect(bridge.callsOf('share_capture')).toEqual([
      { cmd: 'share_capture', args: { token: 'tok', path: WIN_SHOT.path, caption: null } },
    ]);
    expect(message()?.className).toBe('opt-msg ok');
    expect(message()?.textContent).toBe(' «b.jpg» compartida en el Discord.');
  });

  it.each([
    ['no saved token', { get_saved_token: () => null }, 'Sesión no encontrada.'],
    ['an empty token', { get_saved_token: () => '' }, 'Sesión no encontrada.'],
    [
      'a refusal of the service',
      { share_capture: () => Promise.reject('Tu sesión caducó. Cierra sesión y vuelve a entrar.') },
      'Tu sesión caducó. Cierra sesión y vuelve a entrar.',
    ],
    ['an error text with its prefix', { share_capture: () => Promise.reject('Error: timeout') }, 'timeout'],
  ])('fails with %s', async (_n, handlers, text) => {
    const bridge = mount(handlers as Record<string, Handler>);
    await tick();
    fireEvent.click(shareButtons()[0]);
    await tick();
    expect(message()?.className).toBe('opt-msg err');
    expect(message()?.textContent).toBe(` ${text}`);
    if (text === 'Sesión no encontrada.') expect(bridge.callsOf('share_capture')).toEqual([]);
    expect(shareButtons().every((b) => !b.disabled)).toBe(true);
  });

  it('disables every share button while one share runs', async () => {
    const share = deferred<null>();
    const bridge = mount({ share_capture: () => share.promise });
    await tick();
    fireEvent.click(shareButtons()[0]);
    await tick();
    expect(shareButtons().map((b) => b.disabled)).toEqual([true, true]);
    expect(shareButtons()[0].querySelector('.spinner-sm')).not.toBeNull();
    expect(shareButtons()[1].querySelector('.spinner-sm')).toBeNull();
    fireEvent.click(shareButtons()[1]);
    await tick();
    expect(bridge.callsOf('share_capture')).toHaveLength(1);
    share.resolve(null);
    await tick();
    expect(shareButtons().map((b) => b.disabled)).toEqual([false, false]);
  });

  it('opens a capture and shows it in its folder, each failure with its own text', async () => {
    const bridge = mount({
      'plugin:opener|open_path': () => Promise.reject('Not allowed to open path x'),
      'plugin:opener|reveal_item_in_dir': () => Promise.reject('no file manager'),
    });
    await tick();
    fireEvent.click(cards()[2].querySelector('.gal-thumb')!);
    await tick();
    expect(bridge.callsOf('plugin:opener|open_path')[0].args).toEqual({ path: NV_CLIP.path });
    expect(message()?.textContent).toBe(' No se pudo abrir el archivo.');
    fireEvent.click(screen.getAllByRole('button', { name: 'Abrir ubicación del archivo' })[0]);
    await tick();
    expect(bridge.callsOf('plugin:opener|reveal_item_in_dir')[0].args).toEqual({ path: NV_SHOT.path });
    expect(message()?.textContent).toBe(' No se pudo abrir la carpeta del archivo.');
  });

  it('has its own words for no captures, and a retry for a failed listing', async () => {
    let fail = true;
    mount({ list_captures: () => (fail ? Promise.reject('pool caído') : []) });
    await tick();
    expect(screen.getByText('No pudimos buscar tus capturas')).toBeTruthy();
    fail = false;
    fireEvent.click(chip('Reintentar'));
    await tick();
    expect(screen.getByText('Aún no hay capturas')).toBeTruthy();
  });

  it('shows a file name with markup as text', async () => {
    mount({ list_captures: () => [capture('<img src=x onerror=alert(1)>.png', 'Windows')] });
    await tick();
    expect(document.querySelector('.gal-name')?.textContent).toBe('<img src=x onerror=alert(1)>.png');
    expect(document.querySelectorAll('.gal-thumb img')).toHaveLength(1);
  });
});
