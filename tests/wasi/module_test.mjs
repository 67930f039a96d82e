// kanawarp.wasm as a command under Node.js's WASI, against the Linux
// program built here, on real files: each case makes the same folder
// twice, runs the Linux program in a UTF-8 locale in one and the module
// in the other, and compares standard output, standard error, the status,
// and every file's name, bytes and last-write time exactly. The Linux
// program is held to the end-to-end tests' expectations; the module is
// held to the Linux program's.
//
// Node.js's WASI sets a file's times to the whole second only: every file
// a case makes has a whole second for its time, so both sides set the
// same one, and one case holds what the module does there on a dictionary
// whose time has a fraction of a second: the backup's time is not the
// dictionary's, and the run says so.
//
// Usage: node module_test.mjs LINUX_PROGRAM MODULE MAKE_SAMPLE_DICTIONARY
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [linuxProgram, modulePath, makeSample] = process.argv.slice(2);
const runner = path.join(path.dirname(fileURLToPath(import.meta.url)),
                         'run_module.mjs');

// Every file a case makes has this time: 2001-02-03 04:05:06 UTC.
const MADE_AT = 981173106;

function sample(folder, name, ...options) {
  const result = spawnSync(makeSample, [...options, path.join(folder, name)]);
  if (result.status !== 0) throw new Error(`make_sample_dictionary ${options}`);
}
function file(folder, name, bytes) {
  fs.writeFileSync(path.join(folder, name), bytes);
}

// name, arguments, and what the folder holds before the run.
const CASES = [
  ['a patch', ['ATOK8YOU.DIC'], (f) => sample(f, 'ATOK8YOU.DIC')],
  ['400 blocks', ['ATOK8YOU.DIC'],
   (f) => sample(f, 'ATOK8YOU.DIC', '--blocks', '400')],
  ['a dictionary patched already', ['ATOK8YOU.DIC'],
   (f) => sample(f, 'ATOK8YOU.DIC', '--marked')],
  ['a file that is no dictionary', ['ATOK8YOU.DIC'],
   (f) => sample(f, 'ATOK8YOU.DIC', '--foreign')],
  ['an index without its end marker', ['ATOK8YOU.DIC'],
   (f) => sample(f, 'ATOK8YOU.DIC', '--no-end-marker')],
  ['a first shift that is not the one expected', ['ATOK8YOU.DIC'],
   (f) => sample(f, 'ATOK8YOU.DIC', '--first-shift', '0x1234')],
  ['an empty file', ['ATOK8YOU.DIC'], (f) => file(f, 'ATOK8YOU.DIC', '')],
  ['a name in UTF-8', ['辞書.DIC'], (f) => sample(f, '辞書.DIC')],
  ['a missing file', ['ATOK8YOU.DIC'], () => {}],
  ['a missing name outside code page 932', ['\u{1F600}.DIC'], () => {}],
  ['a name with an escape and a bell', ['A\x1b[2J\x07.DIC'],
   (f) => sample(f, 'A\x1b[2J\x07.DIC')],
  ['a wildcard', ['*.DIC'], (f) => sample(f, 'ATOK8YOU.DIC')],
  ['a name ending in .BAK', ['ATOK8YOU.BAK'], (f) => sample(f, 'ATOK8YOU.BAK')],
  ['a name ending in .KW$', ['ATOK8YOU.KW$'], (f) => sample(f, 'ATOK8YOU.KW$')],
  ['--help', ['--help'], () => {}],
  ['-h', ['-h'], () => {}],
  ['--version', ['--version'], () => {}],
  ['/?, a path here', ['/?'], () => {}],
  ['a dictionary named like an option', ['./--help'],
   (f) => sample(f, '--help')],
  ['no argument', [], () => {}],
  ['two arguments', ['A.DIC', 'B.DIC'],
   (f) => { sample(f, 'A.DIC'); sample(f, 'B.DIC'); }],
  ['a dictionary in a subfolder', ['sub/ATOK8YOU.DIC'], (f) => {
    fs.mkdirSync(path.join(f, 'sub'));
    sample(f, 'sub/ATOK8YOU.DIC');
  }],
  ['a path that ends in a separator', ['ATOK8YOU.DIC/'],
   (f) => sample(f, 'ATOK8YOU.DIC')],
  ['a folder part that is a file', ['ATOK8YOU.DIC/A.DIC'],
   (f) => sample(f, 'ATOK8YOU.DIC')],
  ['a folder for the dictionary', ['sub.DIC'],
   (f) => fs.mkdirSync(path.join(f, 'sub.DIC'))],
  ['an old backup and a partial one left over', ['ATOK8YOU.DIC'], (f) => {
    sample(f, 'ATOK8YOU.DIC');
    file(f, 'ATOK8YOU.BAK', 'an old backup\n');
    file(f, 'ATOK8YOU.KW$', 'a backup cut short\n');
  }],
  ['a folder in the backup\'s place', ['ATOK8YOU.DIC'], (f) => {
    sample(f, 'ATOK8YOU.DIC');
    fs.mkdirSync(path.join(f, 'ATOK8YOU.BAK'));
  }],
  ['a backup name linked to the dictionary', ['ATOK8YOU.DIC'], (f) => {
    sample(f, 'ATOK8YOU.DIC');
    fs.symlinkSync('ATOK8YOU.DIC', path.join(f, 'ATOK8YOU.BAK'));
  }],
];

// Every time in the folder is set to MADE_AT, the links' own included.
function stamp(folder) {
  for (const name of fs.readdirSync(folder)) {
    const full = path.join(folder, name);
    const status = fs.lstatSync(full);
    if (status.isDirectory()) stamp(full);
    if (status.isSymbolicLink()) fs.lutimesSync(full, MADE_AT, MADE_AT);
    else fs.utimesSync(full, MADE_AT, MADE_AT);
  }
}

// What the folder holds: each name with its kind, bytes and time. A time
// the run set to now reads as "changed"; MADE_AT stays as it is.
function listing(folder, prefix = '') {
  const entries = [];
  for (const name of fs.readdirSync(folder).sort()) {
    const full = path.join(folder, name);
    const status = fs.lstatSync(full, { bigint: true });
    const time = status.mtimeNs === BigInt(MADE_AT) * 1000000000n
                     ? String(status.mtimeNs) : 'changed';
    if (status.isSymbolicLink()) {
      entries.push(`${prefix}${name} -> ${fs.readlinkSync(full)}`);
    } else if (status.isDirectory()) {
      entries.push(`${prefix}${name}/`, ...listing(full, `${prefix}${name}/`));
    } else {
      const bytes = fs.readFileSync(full).toString('hex');
      entries.push(`${prefix}${name} ${time} ${bytes}`);
    }
  }
  return entries;
}

function run(command, args, folder) {
  const result = spawnSync(command, args, {
    cwd: folder,
    env: { ...process.env, LC_ALL: 'C.UTF-8' },
  });
  return {
    status: result.status,
    stdout: result.stdout.toString('hex'),
    stderr: result.stderr.toString('hex'),
    files: listing(folder),
  };
}

function show(side) {
  return JSON.stringify({
    ...side,
    stdout: Buffer.from(side.stdout, 'hex').toString(),
    stderr: Buffer.from(side.stderr, 'hex').toString(),
    files: side.files.map((entry) => entry.slice(0, 120)),
  }, null, 1);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kanawarp-wasi-'));
let failures = 0;
try {
  CASES.forEach(([name, args, make], number) => {
    const sides = {};
    for (const side of ['linux', 'module']) {
      const folder = path.join(work, `${number}-${side}`);
      fs.mkdirSync(folder);
      make(folder);
      stamp(folder);
      sides[side] = side === 'linux'
          ? run(linuxProgram, args, folder)
          : run(process.execPath, ['--no-warnings', runner, modulePath, ...args],
                folder);
    }
    if (JSON.stringify(sides.linux) === JSON.stringify(sides.module)) {
      console.log(`ok: ${name}`);
    } else {
      ++failures;
      console.log(`FAILED: ${name}\n--- Linux:\n${show(sides.linux)}` +
                  `\n--- module:\n${show(sides.module)}`);
    }
  });

  // Under Node.js's WASI the backup gets the dictionary's time cut to the
  // second: the run puts it in place with the warning that names it, and
  // patches as the Linux program does, whose backup keeps the fraction.
  {
    const sides = {};
    for (const side of ['linux', 'module']) {
      const folder = path.join(work, `fraction-${side}`);
      fs.mkdirSync(folder);
      sample(folder, 'ATOK8YOU.DIC');
      fs.utimesSync(path.join(folder, 'ATOK8YOU.DIC'), MADE_AT, MADE_AT + 0.5);
      const result = side === 'linux'
          ? spawnSync(linuxProgram, ['ATOK8YOU.DIC'],
                      { cwd: folder, env: { ...process.env, LC_ALL: 'C.UTF-8' } })
          : spawnSync(process.execPath,
                      ['--no-warnings', runner, modulePath, 'ATOK8YOU.DIC'], { cwd: folder });
      const backup = path.join(folder, 'ATOK8YOU.BAK');
      sides[side] = {
        status: result.status,
        stdout: result.stdout.toString(),
        stderr: result.stderr.toString(),
        dictionary: fs.readFileSync(path.join(folder, 'ATOK8YOU.DIC')).toString('hex'),
        backup: fs.readFileSync(backup).toString('hex'),
        backupTime: fs.statSync(backup, { bigint: true }).mtimeNs,
      };
    }
    const { linux, module } = sides;
    const warning = module.stderr.slice(0, module.stderr.length - linux.stderr.length);
    const good = linux.status === 0 && module.status === 0 &&
        linux.stdout === module.stdout && module.stderr.endsWith(linux.stderr) &&
        warning.includes('ATOK8YOU.BAK') && linux.dictionary === module.dictionary &&
        linux.backup === module.backup &&
        linux.backupTime === BigInt(MADE_AT) * 1000000000n + 500000000n &&
        module.backupTime === BigInt(MADE_AT) * 1000000000n;
    if (good) {
      console.log('ok: a time with a fraction of a second: the backup, cut to the second ' +
                  'under Node.js, is put in place with the warning');
    } else {
      ++failures;
      console.log(`FAILED: a time with a fraction of a second\n--- Linux:\n` +
                  `${JSON.stringify(linux, (k, v) => (typeof v === 'bigint' ? String(v) : v), 1)}` +
                  `\n--- module:\n` +
                  `${JSON.stringify(module, (k, v) => (typeof v === 'bigint' ? String(v) : v), 1)}`);
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
process.exitCode = failures === 0 ? 0 : 1;
