// Watches the screen of a DOSBox-X session that never ends (a boot sector
// waiting for the reset), emulated as tools/dosbox_x/run.js does:
//
//   node watch_screen.js DOSBOX.CONF FOLDER SCREEN.PNG
//
// Every file under FOLDER is handed to the emulator. From 4 seconds on it
// takes 30 pictures of the screen, 70 ms apart, and presses a key (space)
// after the tenth: a screen that waits must stay the same through the
// interrupts of the timer and of the keyboard, and show no cursor, which
// would blink. It writes the first picture to SCREEN.PNG, and ends with
// status 1 when any other differs from it.
"use strict";
const fs = require("fs");
const path = require("path");

const SETTLE_MS = 4000;
const PICTURES = 30;
const GAP_MS = 70;
const KEY_SPACE = 32;

function filesIn(folder) {
  return fs.readdirSync(folder).map((name) => ({
    path: name,
    contents: new Uint8Array(fs.readFileSync(path.join(folder, name))),
  }));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const [conf, folder, screenFile] = process.argv.slice(2);
  if (!screenFile) {
    process.stderr.write("usage: watch_screen.js DOSBOX.CONF FOLDER SCREEN.PNG\n");
    process.exit(2);
  }
  globalThis.ImageData ??= class {
    constructor(data, width, height) {
      Object.assign(this, { data, width, height });
    }
  };
  require("emulators");
  const emulators = globalThis.emulators;
  emulators.pathPrefix = path.dirname(require.resolve("emulators")) + "/";
  const session = await emulators.dosboxXJspiDirect([
    { dosboxConf: fs.readFileSync(conf, "latin1"),
      jsdosConf: { version: emulators.version } },
    ...filesIn(folder),
  ]);
  await sleep(SETTLE_MS);
  const first = await session.screenshot();
  const { PNG } = require("pngjs");
  const png = new PNG({ width: first.width, height: first.height });
  png.data = Buffer.from(first.data.buffer);
  fs.writeFileSync(screenFile, PNG.sync.write(png, { colorType: 2 }));
  const firstBytes = Buffer.from(first.data.buffer);
  const changed = [];
  for (let k = 1; k < PICTURES; ++k) {
    if (k === 10) {
      session.sendKeyEvent(KEY_SPACE, true);
      await sleep(GAP_MS);
      session.sendKeyEvent(KEY_SPACE, false);
    }
    await sleep(GAP_MS);
    const picture = await session.screenshot();
    if (!firstBytes.equals(Buffer.from(picture.data.buffer))) changed.push(k);
  }
  if (changed.length > 0) {
    process.stderr.write(`watch_screen.js: the screen changed in pictures ${changed.join(", ")} of ${PICTURES}\n`);
    process.exit(1);
  }
  process.exit(0);
}

main().catch((error) => {
  process.stderr.write(`watch_screen.js: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
