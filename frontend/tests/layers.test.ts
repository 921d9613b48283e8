// @vitest-environment node
// Imports run one way: app -> screens -> shell and service. Only the app
// frame puts screens together, and nothing below it reaches back up.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const root = join(__dirname, '..');

/** The page folder each relative import of `folder`'s sources lands in. */
function importedFolders(folder: string): Array<[string, string]> {
  const found: Array<[string, string]> = [];
  for (const file of readdirSync(join(root, folder))) {
    if (!/\.tsx?$/.test(file)) continue;
    const source = readFileSync(join(root, folder, file), 'utf8');
    for (const m of source.matchAll(/(?:from|import)\s*\(?\s*'(\.{1,2}\/[^']+)'/g)) {
      const target = relative(root, resolve(root, folder, m[1])).split(/[\\/]/)[0];
      found.push([`${folder}/${file}`, target]);
    }
  }
  return found;
}

describe('import direction', () => {
  it.each([
    ['app', ['tests']],
    ['screens', ['app', 'tests']],
    ['shell', ['app', 'screens', 'tests']],
    ['service', ['app', 'screens', 'tests']],
  ])('%s never imports from %j', (folder, forbidden) => {
    const imports = importedFolders(folder);
    expect(imports.length).toBeGreaterThan(0);
    expect(imports.filter(([, target]) => forbidden.includes(target))).toEqual([]);
  });

  it('only the app frame imports screens', () => {
    const users = new Set(
      ['app', 'screens', 'shell', 'service']
        .flatMap(importedFolders)
        .filter(([file, target]) => target === 'screens' && !file.startsWith('screens/'))
        .map(([file]) => file.split('/')[0]),
    );
    expect([...users]).toEqual(['app']);
  });
});
