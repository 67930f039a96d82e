// The web page opened from disk in headless Chromium, driven over the
// DevTools protocol on a pipe (no network, no npm): a sample dictionary
// given to the page's file button and a file dropped on its drop zone,
// each against the Linux program built here on the same file. The page's
// text must be the program's two streams as it prints them in UTF-8, in
// order; its downloads, under their names, the program's dictionary and
// backup byte for byte; the original's time shown; the file on disk
// unchanged; and nothing fetched but the page itself.
//
// Usage: node page_test.mjs CHROMIUM PAGE LINUX_PROGRAM MAKE_SAMPLE_DICTIONARY
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [chromium, page, linuxProgram, makeSample] = process.argv.slice(2);
// 2001-02-03 04:05:06.250 UTC; the browser keeps milliseconds.
const MADE_AT = 981173106.25;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kanawarp-page-'));
let failures = 0;
function check(what, good, detail = '') {
  console.log(`${good ? 'ok' : 'FAILED'}: ${what}${good ? '' : `\n${detail}`}`);
  if (!good) ++failures;
}

// The Linux program on a copy of `bytes` named `name`: its streams as one
// (in the order it wrote them), its status, and what the folder holds.
function command(name, bytes) {
  const folder = fs.mkdtempSync(path.join(work, 'command-'));
  fs.writeFileSync(path.join(folder, name), bytes);
  const result = spawnSync('/bin/sh', ['-c', '"$0" "$1" 2>&1', linuxProgram, name],
                           { cwd: folder, env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  const files = {};
  for (const file of fs.readdirSync(folder)) {
    files[file] = fs.readFileSync(path.join(folder, file));
  }
  return { text: result.stdout.toString(), status: result.status, files };
}

// A connection to the browser over --remote-debugging-pipe: messages are
// JSON, each ended by a NUL byte.
class Browser {
  constructor() {
    const profile = fs.mkdtempSync(path.join(work, 'profile-'));
    const flags = ['--headless', '--disable-gpu', '--no-first-run',
                   '--disable-background-networking', '--disable-component-update',
                   '--disable-sync', `--user-data-dir=${profile}`,
                   '--remote-debugging-pipe'];
    if (process.getuid() === 0) flags.push('--no-sandbox');
    this.process = spawn(chromium, [...flags, 'about:blank'],
                         { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
                           env: { ...process.env, TZ: 'UTC' } });
    this.log = '';
    this.process.stderr.on('data', (data) => { this.log += data; });
    this.next = 1;
    this.waiting = new Map();
    this.events = [];
    let pending = '';
    this.process.stdio[4].on('data', (data) => {
      pending += data.toString();
      let end;
      while ((end = pending.indexOf('\0')) >= 0) {
        const message = JSON.parse(pending.slice(0, end));
        pending = pending.slice(end + 1);
        if (message.id !== undefined && this.waiting.has(message.id)) {
          const { resolve, reject } = this.waiting.get(message.id);
          this.waiting.delete(message.id);
          if (message.error) reject(new Error(JSON.stringify(message.error)));
          else resolve(message.result);
        } else if (message.method) {
          this.events.push(message);
        }
      }
    });
  }
  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    this.process.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }
  // Ends the browser, and waits until it has, so that its profile can go.
  async close() {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    const ended = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.kill();
    await ended;
  }
}

async function main() {
  const dictionaryPath = path.join(work, 'ATOK8YOU.DIC');
  if (spawnSync(makeSample, ['--blocks', '5', dictionaryPath]).status !== 0) {
    throw new Error('make_sample_dictionary failed');
  }
  fs.utimesSync(dictionaryPath, MADE_AT, MADE_AT);
  const original = fs.readFileSync(dictionaryPath);
  const originalTime = fs.statSync(dictionaryPath, { bigint: true }).mtimeNs;

  const browser = new Browser();
  try {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget',
                                             { targetId, flatten: true });
    const session = (method, params) => browser.send(method, params, sessionId);
    // The test reads the downloads' blobs, which the page's own policy
    // lets nothing fetch.
    await session('Page.setBypassCSP', { enabled: true });
    await session('Network.enable');
    await session('Page.navigate', { url: pathToFileURL(page).href });
    const evaluate = async (expression) => {
      const { result, exceptionDetails } = await session('Runtime.evaluate',
          { expression, awaitPromise: true, returnByValue: true });
      if (exceptionDetails) throw new Error(JSON.stringify(exceptionDetails));
      return result.value;
    };
    // Waits, by what the page shows, for the page to have done something;
    // no time limit but ctest's.
    const until = async (expression) => {
      for (;;) {
        const value = await evaluate(`(() => { try { return ${expression}; } catch { return null; } })()`);
        if (value) return value;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };
    const usage = await until("document.getElementById('usage').textContent");
    const help = spawnSync(linuxProgram, ['--help'], { env: { ...process.env, LC_ALL: 'C.UTF-8' } });
    check('the page shows the usage text as the program prints it',
          usage === help.stdout.toString(), usage);
    // The reading table's rows are the usage text's.
    const rows = await evaluate(`[...document.querySelectorAll('#readings tr')].map(
        (row) => [...row.children].map((cell) => cell.textContent).join(' '))`);
    for (const row of rows) {
      const line = usage.split('\n').find((l) => l.trim().startsWith(row.split(' ')[0]));
      check(`the table's row ${row.split(' ')[0]} is the usage text's`,
            line !== undefined && line.trim().split(/\s+/).join(' ') === row, `${row}\n${line}`);
    }

    const results = async () => evaluate(`(async () => {
      const links = [];
      for (const a of document.querySelectorAll('#downloads a')) {
        const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
        links.push({ id: a.id, name: a.download, hex: [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('') });
      }
      return { status: document.body.dataset.status,
               text: document.getElementById('output').textContent,
               original: document.getElementById('original').textContent, links };
    })()`);
    const compare = (what, shown, expected, name) => {
      check(`${what}: the page's text is the program's`,
            shown.text === `${expected.text}\n終了コード (exit status): ${expected.status}`,
            `page:\n${shown.text}\nprogram:\n${expected.text}`);
      check(`${what}: the status is the program's`, shown.status === String(expected.status));
      const offered = {};
      for (const link of [...shown.links].sort((a, b) => (a.name < b.name ? -1 : 1))) {
        offered[link.name] = link.hex;
      }
      const wanted = {};
      for (const [file, bytes] of Object.entries(expected.files).sort()) {
        // The patched dictionary only after status 0; the backup whenever
        // there is one.
        if (file !== name || expected.status === 0) wanted[file] = bytes.toString('hex');
      }
      check(`${what}: the downloads are the program's files`,
            JSON.stringify(offered) === JSON.stringify(wanted),
            `page: ${Object.keys(offered)}\nprogram: ${Object.keys(wanted)}`);
    };

    // The file button, given the file on disk.
    const { root } = await session('DOM.getDocument');
    const { nodeId } = await session('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
    await session('DOM.setFileInputFiles', { nodeId, files: [dictionaryPath] });
    await until("document.body.dataset.status");
    const chosen = await results();
    compare('a dictionary chosen with the file button', chosen, command('ATOK8YOU.DIC', original),
            'ATOK8YOU.DIC');
    check('the original\'s date and time are shown',
          chosen.original.includes('ATOK8YOU.DIC') && chosen.original.includes('2001-02-03 04:05:06'),
          chosen.original);
    const after = fs.statSync(dictionaryPath, { bigint: true }).mtimeNs;
    check('the file on disk is unchanged',
          original.equals(fs.readFileSync(dictionaryPath)) && after === originalTime);

    // A file dropped on the drop zone: a short one, which is no dictionary.
    await evaluate(`(() => {
      document.body.removeAttribute('data-status');
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array([1, 2, 3])], 'X.DIC', { lastModified: 0 }));
      document.getElementById('drop').dispatchEvent(
          new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    })()`);
    await until("document.body.dataset.status");
    compare('a file dropped that is no dictionary', await results(),
            command('X.DIC', Buffer.from([1, 2, 3])), 'X.DIC');

    // Nothing but the page from disk (and the test's reads of its blobs).
    const fetched = browser.events.filter((e) => e.method === 'Network.requestWillBeSent')
                                  .map((e) => e.params.request.url);
    const elsewhere = fetched.filter((url) => !url.startsWith('file:') && !url.startsWith('blob:'));
    check('nothing is fetched but the page', elsewhere.length === 0, elsewhere.join('\n'));
  } finally {
    await browser.close();
  }
}

try {
  await main();
} catch (error) {
  ++failures;
  console.log(`FAILED: ${error.stack}`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
process.exitCode = failures === 0 ? 0 : 1;
