// Checks the PC-98 text screen that PC98CELL.COM wrote after running the
// boot sector (CELLS.BIN: 4000 bytes of codes, then 4000 of attributes)
// against the cells worked out from the message:
//
//   node pc98_cells.js MESSAGE.EUC CELLS.BIN
//
// MESSAGE.EUC is the message in EUC-JP, whose two bytes of a kanji are its
// JIS code with bit 7 set: a second derivation of the code, beside the
// boot sector's own from Shift_JIS. Each line of the message starts a row
// at its first cell; an ASCII byte takes a cell (code 00xx); a kanji takes
// two, the left one code (second JIS byte) << 8 | (first JIS byte - 20h),
// the right one the same with bit 7 set, by which a PC-98 draws the
// kanji's right half. Every other cell is a space, and every cell's
// attribute is E1h (white), in the low byte: a PC-98 has no attribute in
// the odd bytes. Ends with status 1 at the first cell that differs.
"use strict";
const fs = require("fs");

const COLUMNS = 80;
const ROWS = 25;
const CELLS = COLUMNS * ROWS;
const WHITE = 0xe1;

function expectedCodes(message) {
  const codes = new Array(CELLS).fill(0x0020);
  let row = 0;
  let column = 0;
  const put = (code) => {
    if (row >= ROWS || column >= COLUMNS) throw new Error("the message leaves the screen");
    codes[row * COLUMNS + column++] = code;
  };
  for (let k = 0; k < message.length; ++k) {
    const byte = message[k];
    if (byte === 0x0a) {
      ++row;
      column = 0;
    } else if (byte < 0x80) {
      put(byte);
    } else if (byte === 0x8e || byte === 0x8f || k + 1 >= message.length) {
      // Half-width katakana and JIS X 0212 have no two-cell form here.
      throw new Error(`byte ${k} of the message is no kanji's lead byte`);
    } else {
      const first = (byte & 0x7f) - 0x20;
      const second = message[++k] & 0x7f;
      put((second << 8) | first);
      put((second << 8) | first | 0x80);
    }
  }
  return codes;
}

const hex = (value) => value.toString(16).toUpperCase().padStart(4, "0");

function main() {
  const [messageFile, cellsFile] = process.argv.slice(2);
  if (!cellsFile) {
    process.stderr.write("usage: pc98_cells.js MESSAGE.EUC CELLS.BIN\n");
    process.exit(2);
  }
  const cells = fs.readFileSync(cellsFile);
  if (cells.length !== 4 * CELLS) {
    process.stderr.write(`pc98_cells.js: ${cellsFile} holds ${cells.length} bytes, not ${4 * CELLS}\n`);
    process.exit(1);
  }
  const codes = expectedCodes(fs.readFileSync(messageFile));
  for (let cell = 0; cell < CELLS; ++cell) {
    const code = cells.readUInt16LE(2 * cell);
    const attribute = cells[2 * CELLS + 2 * cell];
    const where = `row ${Math.floor(cell / COLUMNS) + 1}, column ${(cell % COLUMNS) + 1}`;
    if (code !== codes[cell]) {
      process.stderr.write(`pc98_cells.js: the cell at ${where} holds code ${hex(code)}, not ${hex(codes[cell])}\n`);
      process.exit(1);
    }
    if (attribute !== WHITE) {
      process.stderr.write(`pc98_cells.js: the cell at ${where} has attribute ${hex(attribute)}, not ${hex(WHITE)}\n`);
      process.exit(1);
    }
  }
  process.exit(0);
}

main();
