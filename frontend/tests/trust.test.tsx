import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Trust } from '../screens/Trust';
import { releaseDigest, virusTotalUrl } from '../screens/trust-logic';
import { SERVICE_BASE_URL, VIRUSTOTAL_URL } from '../shell/settings';
import { installBridge, installFetch, json, networkError, text, tick, type Route } from './doubles';

const DIGEST = 'AbCdEf0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789';

describe('release digest', () => {
  it.each([
    ['64 hex digits, any case, kept as given', DIGEST, DIGEST],
    ['63 digits', DIGEST.slice(1), null],
    ['65 digits', DIGEST + '0', null],
    ['a non-hex letter', DIGEST.slice(1) + 'g', null],
    ['a path in disguise', '../../' + DIGEST.slice(6), null],
    ['surrounding blanks', ` ${DIGEST}`, null],
    ['an empty text', '', null],
    ['a number', 12345, null],
    ['none', undefined, null],
  ])('%s', (_n, sha256, digest) => {
    expect(releaseDigest({ sha256: sha256 as string })).toBe(digest);
  });

  it('puts the digest into VirusTotal’s file report address', () => {
    expect(virusTotalUrl(DIGEST)).toBe(`${VIRUSTOTAL_URL}/gui/file/${DIGEST}`);
  });
});

function mount(route: Route) {
  vi.useFakeTimers();
  const bridge = installBridge({ 'plugin:opener|open_url': () => null });
  const web = installFetch({ '/launcher/latest.json': route });
  render(<Trust version="0.24.3" />);
  return { bridge, web };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const rows = () => [...document.querySelectorAll('.trust-row')].map((r) => r.textContent);

describe('trust screen', () => {
  let written: string[];
  beforeEach(() => {
    written = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void written.push(t) },
    });
  });

  it('shows the four points, both versions and the digest labelled with the published version', async () => {
    mount(json({ version: '0.25.0', sha256: DIGEST }));
    expect(screen.getByText('Cargando huella de verificación…')).toBeTruthy();
    await tick();
    expect([...document.querySelectorAll('.trust-t')].map((e) => e.textContent)).toEqual([
      'Sin permisos de administrador',
      'Actualizaciones firmadas',
      'Tu Discord está seguro',
      'Descarga verificable',
    ]);
    expect(rows()).toEqual(['Versión instaladav0.24.3', 'Última publicadav0.25.0']);
    expect(document.querySelector('.trust-shalbl')?.textContent).toBe('Huella SHA-256 de la versión oficial v0.25.0');
    expect(document.querySelector('.trust-sha code')?.textContent).toBe(DIGEST);
  });

  it('copies the digest and reads "Copiado" for 1,800 ms', async () => {
    mount(json({ version: '0.24.3', sha256: DIGEST }));
    await tick();
    fireEvent.click(button(/Copiar/));
    await tick();
    expect(written).toEqual([DIGEST]);
    expect(document.querySelector('.trust-copy.ok')?.textContent).toBe(' Copiado');
    await tick(1799);
    expect(document.querySelector('.trust-copy.ok')).not.toBeNull();
    await tick(1);
    expect(document.querySelector('.trust-copy')?.textContent).toBe(' Copiar');
  });

  it('opens the VirusTotal report and the official page', async () => {
    const { bridge } = mount(json({ version: '0.24.3', sha256: DIGEST }));
    await tick();
    fireEvent.click(button(/Ver análisis en VirusTotal/));
    fireEvent.click(button('Página oficial'));
    await tick();
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([
      `${VIRUSTOTAL_URL}/gui/file/${DIGEST}`,
      `${SERVICE_BASE_URL}/launcher`,
    ]);
  });

  it('shows the published version without a digest to check, and no buttons', async () => {
    mount(json({ version: '0.24.3', sha256: 'not-a-digest' }));
    await tick();
    expect(rows()[1]).toBe('Última publicadav0.24.3');
    expect(screen.getByText('Esta versión no trae una huella SHA-256 válida para comprobarla.')).toBeTruthy();
    expect(document.querySelector('.trust-sha, .trust-btns')).toBeNull();
  });

  it.each([
    ['a network failure', networkError],
    ['a body that is not JSON', text('<html>')],
    ['a body that is null', text('null')],
    ['a body that is a list', text('[]')],
  ])('offers a retry after %s, which reads the manifest again', async (_n, route) => {
    const { web } = mount(route);
    await tick();
    expect(rows()[1]).toBe('Última publicadav—');
    expect(screen.getByText('No pudimos consultar la versión publicada.')).toBeTruthy();
    web.routes['/launcher/latest.json'] = json({ version: '0.24.3', sha256: DIGEST });
    fireEvent.click(button(/Reintentar/));
    await tick();
    expect(document.querySelector('.trust-sha code')?.textContent).toBe(DIGEST);
    expect(web.paths()).toEqual(['/launcher/latest.json', '/launcher/latest.json']);
  });
});
