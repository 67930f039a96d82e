// Runs one DOSBox-X session, emulated in WebAssembly under Node.js, with no
// window, no sound and nothing fetched:
//
//   node run.js --conf DOSBOX.CONF --done PATH [--screen PNG] [--timeout S]
//               [--press PATH:BYTES:KEY[+KEY...]] FOLDER
//   node run.js --conf DOSBOX.CONF --after SECONDS --screen PNG FOLDER
//
// Every file under FOLDER is handed to the emulator, where it lands in the
// emulator's own folder (the autoexec of DOSBOX.CONF mounts from there, as
// in "mount c c"). When the session has made the file PATH (relative to
// FOLDER), the folder on the host is made the same as the emulator's:
// every file is written back, and what the session removed is gone. With
// --screen, the screen at that moment is written as a PNG. With --after
// instead of --done, for a session that leaves DOS (BOOT) and so makes no
// file, the screen is written that many seconds after the start and the
// folder is left as it was. With --press, once the emulator's tree shows
// the file PATH at BYTES or more, the keys (the emulator's key codes: 284
// Pause/Break, which is STOP on a PC-98, 341 the left Control) are pressed
// together and let go, as a user who watches the file grow. The packages
// come from NODE_PATH (the folder that `npm ci` filled).
"use strict";
const fs = require("fs");
const path = require("path");

// The emulator makes no folder that holds no file: each gets one, which
// is not written back.
const PLACEHOLDER = "EMPTY.$$$";
// Files of the emulator's own, not the session's.
const OWN_FOLDER = ".jsdos";

function usage() {
  process.stderr.write(
    "usage: run.js --conf DOSBOX.CONF --done PATH [--screen PNG] " +
      "[--timeout SECONDS] [--press PATH:BYTES:KEY[+KEY...]] FOLDER\n" +
      "       run.js --conf DOSBOX.CONF --after SECONDS --screen PNG FOLDER\n",
  );
  process.exit(2);
}

function parse(words) {
  const options = { timeout: 60 };
  for (let k = 0; k < words.length; ++k) {
    const word = words[k];
    if (word === "--conf" || word === "--done" || word === "--screen" ||
        word === "--timeout" || word === "--after" || word === "--press") {
      if (k + 1 >= words.length) usage();
      options[word.slice(2)] = words[++k];
    } else if (word.startsWith("--") || options.folder !== undefined) {
      usage();
    } else {
      options.folder = word;
    }
  }
  if (!options.conf || !options.folder) usage();
  if ((options.done === undefined) === (options.after === undefined)) usage();
  if (options.after !== undefined && !options.screen) usage();
  options.timeout = Number(options.timeout);
  options.after = Number(options.after);
  if (options.press !== undefined) {
    const [file, bytes, keys] = options.press.split(":");
    if (!file || !bytes || !keys) usage();
    options.press = {
      file: file.split("/"),
      bytes: Number(bytes),
      keys: keys.split("+").map(Number),
    };
  }
  return options;
}

// The files under `folder`, by their paths relative to it.
function filesIn(folder, relative = "") {
  let files = [];
  const entries = fs.readdirSync(path.join(folder, relative), {
    withFileTypes: true,
  });
  if (entries.length === 0 && relative !== "") {
    files.push({ path: relative + "/" + PLACEHOLDER, contents: new Uint8Array() });
  }
  for (const entry of entries) {
    const name = relative === "" ? entry.name : relative + "/" + entry.name;
    if (entry.isDirectory()) {
      files = files.concat(filesIn(folder, name));
    } else {
      files.push({
        path: name,
        contents: new Uint8Array(fs.readFileSync(path.join(folder, name))),
      });
    }
  }
  return files;
}

// The node of the file `parts` names, or null.
function fileNode(node, parts) {
  if (parts.length === 0) return node.nodes === null ? node : null;
  for (const child of node.nodes || []) {
    if (child.name === parts[0]) return fileNode(child, parts.slice(1));
  }
  return null;
}

function hasFile(node, parts) {
  return fileNode(node, parts) !== null;
}

// Writes the emulator's tree into `folder`, which has been emptied.
async function writeBack(session, node, folder, relative = "") {
  for (const child of node.nodes || []) {
    const name = relative === "" ? child.name : relative + "/" + child.name;
    if (name === OWN_FOLDER) continue;
    if (child.nodes !== null) {
      fs.mkdirSync(path.join(folder, name), { recursive: true });
      await writeBack(session, child, folder, name);
    } else if (child.name !== PLACEHOLDER) {
      fs.writeFileSync(path.join(folder, name), await session.fsReadFile(name));
    }
  }
}

// A frame's RGBA pixels as a PNG of RGB.
function writeScreen(image, file) {
  const { PNG } = require("pngjs");
  const png = new PNG({ width: image.width, height: image.height });
  png.data = Buffer.from(image.data.buffer);
  fs.writeFileSync(file, PNG.sync.write(png, { colorType: 2 }));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const options = parse(process.argv.slice(2));
  // The screenshot makes an ImageData, which Node has not.
  globalThis.ImageData ??= class {
    constructor(data, width, height) {
      Object.assign(this, { data, width, height });
    }
  };
  require("emulators");
  const emulators = globalThis.emulators;
  emulators.pathPrefix = path.dirname(require.resolve("emulators")) + "/";

  const conf = fs.readFileSync(options.conf, "latin1");
  const session = await emulators.dosboxXJspiDirect([
    { dosboxConf: conf, jsdosConf: { version: emulators.version } },
    ...filesIn(options.folder),
  ]);
  if (options.done === undefined) {
    await sleep(options.after * 1000);
    writeScreen(await session.screenshot(), options.screen);
    process.exit(0);
  }
  const done = options.done.split("/");
  const deadline = Date.now() + options.timeout * 1000;
  let press = options.press;
  for (;;) {
    const tree = await session.fsTree();
    if (hasFile(tree, done)) break;
    const watched = press && fileNode(tree, press.file);
    if (watched && watched.size >= press.bytes) {
      for (const key of press.keys) session.sendKeyEvent(key, true);
      await sleep(100);
      for (const key of [...press.keys].reverse()) {
        session.sendKeyEvent(key, false);
      }
      press = null;
    }
    if (Date.now() > deadline) {
      process.stderr.write(`run.js: no ${options.done} after ${options.timeout} s\n`);
      process.exit(1);
    }
    await sleep(50);
  }
  if (options.screen) {
    // The last lines reach the screen with the next frames.
    await sleep(300);
    writeScreen(await session.screenshot(), options.screen);
  }
  const tree = await session.fsTree();
  for (const name of fs.readdirSync(options.folder)) {
    fs.rmSync(path.join(options.folder, name), { recursive: true, force: true });
  }
  await writeBack(session, tree, options.folder);
  // Ending the session's loop takes longer than ending the process.
  process.exit(0);
}

main().catch((error) => {
  process.stderr.write(`run.js: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
