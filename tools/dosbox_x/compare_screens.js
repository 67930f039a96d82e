// Tells whether a screen shows the same text as a reference screen:
//
//   node compare_screens.js SCREEN.PNG REFERENCE.PNG LINES
//
// Both are pictures of an 80 x 25 text screen. The first LINES text lines
// must light the same pixels in both (a pixel is lit when it is not near
// black), and light some; the rest of SCREEN must be dark. The colours
// may differ. On a mismatch it draws both, a character a cell: '#' for a
// cell with a lit pixel, '.' for a dark one.
"use strict";
const fs = require("fs");
const { PNG } = require("pngjs");

const COLUMNS = 80;
const ROWS = 25;

function read(file) {
  return PNG.sync.read(fs.readFileSync(file));
}

function lit(image, x, y) {
  const at = (y * image.width + x) * 4;
  return Math.max(image.data[at], image.data[at + 1], image.data[at + 2]) > 0x40;
}

function cells(image) {
  const cellWidth = image.width / COLUMNS;
  const cellHeight = image.height / ROWS;
  const lines = [];
  for (let row = 0; row < ROWS; ++row) {
    let line = "";
    for (let column = 0; column < COLUMNS; ++column) {
      let any = false;
      for (let y = row * cellHeight; y < (row + 1) * cellHeight && !any; ++y) {
        for (let x = column * cellWidth; x < (column + 1) * cellWidth; ++x) {
          if (lit(image, x, y)) {
            any = true;
            break;
          }
        }
      }
      line += any ? "#" : ".";
    }
    lines.push(line);
  }
  return lines.join("\n");
}

function main() {
  const [screenFile, referenceFile, linesText] = process.argv.slice(2);
  const lines = Number(linesText);
  if (!referenceFile || !(lines >= 1 && lines <= ROWS)) {
    process.stderr.write("usage: compare_screens.js SCREEN.PNG REFERENCE.PNG LINES\n");
    process.exit(2);
  }
  const screen = read(screenFile);
  const reference = read(referenceFile);
  const faults = [];
  if (screen.width !== reference.width || screen.height !== reference.height ||
      screen.width % COLUMNS !== 0 || screen.height % ROWS !== 0) {
    faults.push(`the screens are ${screen.width} x ${screen.height} and ` +
                `${reference.width} x ${reference.height}`);
  } else {
    const textHeight = (screen.height / ROWS) * lines;
    let differing = 0;
    let litInReference = 0;
    let litBelow = 0;
    for (let y = 0; y < screen.height; ++y) {
      for (let x = 0; x < screen.width; ++x) {
        if (y < textHeight) {
          if (lit(screen, x, y) !== lit(reference, x, y)) ++differing;
          if (lit(reference, x, y)) ++litInReference;
        } else if (lit(screen, x, y)) {
          ++litBelow;
        }
      }
    }
    if (litInReference === 0) faults.push("the reference shows no text");
    if (differing > 0) faults.push(`${differing} pixels of the text differ`);
    if (litBelow > 0) faults.push(`${litBelow} pixels are lit below the text`);
  }
  if (faults.length > 0) {
    process.stderr.write(`compare_screens.js: ${screenFile}: ${faults.join("; ")}\n`);
    if (screen.width % COLUMNS === 0 && reference.width % COLUMNS === 0) {
      process.stderr.write(`the screen:\n${cells(screen)}\nthe reference:\n${cells(reference)}\n`);
    }
    process.exit(1);
  }
}

main();
