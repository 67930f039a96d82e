// Runs kanawarp.wasm as a command under Node.js's WASI: the current folder
// is the module's one preopened folder, as "/", so a relative path names a
// file there as it would for the program on Linux. Its two streams are
// this process's, and its status is this process's status.
// Usage: node run_module.mjs MODULE [ARGUMENT...]
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';

const [modulePath, ...args] = process.argv.slice(2);
const wasi = new WASI({
  version: 'preview1',
  args: ['kanawarp', ...args],
  env: {},
  preopens: { '/': process.cwd() },
  returnOnExit: true,
});
const module = await WebAssembly.compile(await readFile(modulePath));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
