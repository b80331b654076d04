// Builds the page into dist/: the document and its two assets under fixed names,
// which the document and the native asset table refer to.
import { build } from 'esbuild';
import { copyFile, mkdir, rm } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
process.chdir(root);

const common = { bundle: true, minify: true, charset: 'utf8', legalComments: 'none', logLevel: 'warning' };

await rm('dist', { recursive: true, force: true });
await mkdir('dist/assets', { recursive: true });
await build({ ...common, entryPoints: ['web/src/main.js'], format: 'esm', outfile: 'dist/assets/index-BXlNX7sw.js' });
await build({ ...common, entryPoints: ['web/style.css'], outfile: 'dist/assets/index-SR1XfJjX.css' });
await copyFile('web/index.html', 'dist/index.html');
