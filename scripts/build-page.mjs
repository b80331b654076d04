// Builds the page into dist/, or into the folder given as its argument: the
// document and its two assets under the names that web/page-files.json
// gives, which the document and the native asset table refer to.
import { build } from 'esbuild';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = resolve(process.argv[2] ?? resolve(root, 'dist'));
process.chdir(root);

const files = JSON.parse(await readFile('web/page-files.json', 'utf8'));
const common = { bundle: true, minify: true, charset: 'utf8', legalComments: 'none', logLevel: 'warning' };

// The document names each asset by a placeholder, {{style}} and {{script}}.
const assets = ['style', 'script'];
function fillDocument(template) {
  const named = new Set();
  const html = template.replace(/\{\{(\w+)\}\}/g, (placeholder, role) => {
    if (!assets.includes(role)) {
      throw new Error(`web/index.html: ${placeholder} names no asset of web/page-files.json`);
    }
    named.add(role);
    return files[role];
  });
  for (const role of assets) {
    if (!named.has(role)) throw new Error(`web/index.html does not refer to {{${role}}}`);
  }
  return html;
}

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
await build({ ...common, entryPoints: ['web/src/main.js'], format: 'esm', outfile: `${out}${files.script}` });
await build({ ...common, entryPoints: ['web/style.css'], outfile: `${out}${files.style}` });
await writeFile(`${out}${files.document}`, fillDocument(await readFile('web/index.html', 'utf8')));
