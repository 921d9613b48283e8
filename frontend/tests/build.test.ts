// @vitest-environment node
// The page as the native program embeds it: what `vite build` writes.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const HASHED = /^(index|chakra-petch-600|chakra-petch-700|city)-[a-z0-9]{8}\.(js|css|woff2|jpg)$/;
let out: string;
let assets: string[];
let html: string;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'tolv-page-'));
  // A release page, whatever profile this run's environment names.
  await build({ logLevel: 'silent', define: { __TOLV_DEMO__: 'false' }, build: { outDir: out, emptyOutDir: true } });
  assets = readdirSync(join(out, 'assets')).sort();
  html = readFileSync(join(out, 'index.html'), 'utf8');
}, 60_000);

afterAll(() => rmSync(out, { recursive: true, force: true }));

describe('page build', () => {
  it('writes one script, one style sheet, two WOFF2 fonts and the city picture', () => {
    expect(readdirSync(out).sort()).toEqual(['assets', 'index.html']);
    const kinds = assets.map((a) => a.replace(/-[a-z0-9]{8}\./, '.')).sort();
    expect(kinds).toEqual(['chakra-petch-600.woff2', 'chakra-petch-700.woff2', 'city.jpg', 'index.css', 'index.js']);
    for (const a of assets) expect(a).toMatch(HASHED);
  });

  it('has a document that loads exactly the script and the style sheet, with nothing inline', () => {
    const js = assets.find((a) => a.endsWith('.js'));
    const css = assets.find((a) => a.endsWith('.css'));
    expect(html).toContain(`<script type="module" crossorigin src="/assets/${js}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/assets/${css}">`);
    expect(html.indexOf(js!)).toBeLessThan(html.indexOf(css!));
    expect(html).toContain('<div id="root"></div>');
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).not.toMatch(/<style|http-equiv/i);
  });

  it('refers to the fonts and the picture by their file names, inlining no file', () => {
    const css = readFileSync(join(out, 'assets', assets.find((a) => a.endsWith('.css'))!), 'utf8');
    for (const a of assets.filter((x) => /\.(woff2|jpg)$/.test(x))) {
      expect(css).toContain(`url(/assets/${a})`);
    }
    expect(css).not.toMatch(/data:(font|image\/jpeg|application)/);
    const js = readFileSync(join(out, 'assets', assets.find((a) => a.endsWith('.js'))!), 'utf8');
    expect(js).not.toMatch(/data:(font|image)/);
  });

  it('draws every selector by one rule, on every screen, disabled and open too', () => {
    const css = readFileSync(join(out, 'assets', assets.find((a) => a.endsWith('.css'))!), 'utf8');
    const selectors = [...css.matchAll(/([^{}]*mib-select[^{}]*)\{/g)].flatMap((m) => m[1].split(',').map((x) => x.trim()));
    // No screen's container narrows or changes it.
    for (const s of selectors) expect(s).toMatch(/^\.mib-select(?![-\w])/);
    expect(selectors).toEqual(expect.arrayContaining(['.mib-select', '.mib-select:disabled', '.mib-select option']));
    expect(new Set(selectors).size).toBe(selectors.length);
  });

  it('leaves out what only a demo build has: taking settings from the launcher', async () => {
    const js = readFileSync(join(out, 'assets', assets.find((a) => a.endsWith('.js'))!), 'utf8');
    expect(js).not.toContain('__TOLV_DEMO_SETTINGS__');
    const demo = mkdtempSync(join(tmpdir(), 'tolv-page-demo-'));
    try {
      await build({ logLevel: 'silent', define: { __TOLV_DEMO__: 'true' }, build: { outDir: demo, emptyOutDir: true } });
      const script = readdirSync(join(demo, 'assets')).find((a) => a.endsWith('.js'))!;
      expect(readFileSync(join(demo, 'assets', script), 'utf8')).toContain('__TOLV_DEMO_SETTINGS__');
    } finally {
      rmSync(demo, { recursive: true, force: true });
    }
  });

  it('embeds a 1920x1080 progressive JPEG', () => {
    const jpg = readFileSync(join(out, 'assets', assets.find((a) => a.endsWith('.jpg'))!));
    // Walk the JPEG segments to the frame header: SOF2 is the progressive one.
    let i = 2;
    let sof = -1;
    while (i < jpg.length) {
      const marker = jpg[i + 1];
      const len = jpg.readUInt16BE(i + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        sof = i;
        break;
      }
      i += 2 + len;
    }
    expect(jpg[sof + 1]).toBe(0xc2);
    expect(jpg.readUInt16BE(sof + 5)).toBe(1080);
    expect(jpg.readUInt16BE(sof + 7)).toBe(1920);
  });
});
