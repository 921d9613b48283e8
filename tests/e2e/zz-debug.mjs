import { writeFileSync, cpSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openLauncher, signIn } from './harness.mjs';
const data = mkdtempSync(join(tmpdir(), 'dbg-data-'));
cpSync('/work/wt/i15/tools/sample-service/data', data, { recursive: true });
const t = await openLauncher({ serviceArgs: ['--data', data] });
await t.run(async () => {
  await signIn(t);
  await t.click('Mi ciudad');
  await t.findCss('.city-head');
  await new Promise((r) => setTimeout(r, 1000));
  writeFileSync(join(data, 'city-profile.json'), '{"available":false}');
  await t.exec("document.querySelector('.city-refresh').click()");
  await t.find('En preparación');
  for (let i = 0; i < 12; i++) {
    const png = await t.call('GET', t.S('/screenshot'));
    writeFileSync(`/tmp/i15dbg/seq-${String(i).padStart(2, '0')}.png`, Buffer.from(png, 'base64'));
    console.log(i, Date.now(), png.length);
  }
});
