// Draws public/icon.png (64x64): the snake of snake.svg, simplified, on a dark
// rounded tile. Run with `node scripts/make-icon.mjs`; needs nothing but Node.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SIZE = 64;
const SAMPLES = 4; // per axis, for smooth edges

const rgba = (hex, alpha = 1) => [
  parseInt(hex.slice(1, 3), 16),
  parseInt(hex.slice(3, 5), 16),
  parseInt(hex.slice(5, 7), 16),
  alpha,
];

function cubic(p0, p1, p2, p3, t) {
  const u = 1 - t;
  return [0, 1].map(
    (i) => u * u * u * p0[i] + 3 * u * u * t * p1[i] + 3 * u * t * t * p2[i] + t * t * t * p3[i],
  );
}

// The body's centre line, in a 64-unit box.
const body = [];
const curves = [
  [[10, 50], [10, 58], [22, 58], [28, 54]],
  [[28, 54], [34, 50], [38, 57], [45, 56]],
  [[45, 56], [54, 55], [56, 46], [50, 42]],
  [[50, 42], [45, 39], [37, 40], [36, 33]],
  [[36, 33], [35, 28], [37, 25], [40, 23]],
];
for (const [a, b, c, d] of curves) {
  for (let i = 0; i <= 40; i++) body.push(cubic(a, b, c, d, i / 40));
}

// Drawn in a box a little larger than the tile; shrink it towards the centre
// so the body keeps clear of the rounded edge.
const SCALE = 0.82;
const fit = ([x, y]) => [32 + (x - 32) * SCALE, 30 + (y - 32) * SCALE];
body.splice(0, body.length, ...body.map(fit));

function distanceToLine(x, y) {
  let best = Infinity;
  for (let i = 1; i < body.length; i++) {
    const [ax, ay] = body[i - 1];
    const [bx, by] = body[i];
    const dx = bx - ax;
    const dy = by - ay;
    const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy || 1)));
    best = Math.min(best, Math.hypot(x - ax - t * dx, y - ay - t * dy));
  }
  return best;
}

const inEllipse = (x, y, cx, cy, rx, ry) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;

function roundedTile(x, y) {
  const r = 14;
  const cx = Math.max(r, Math.min(SIZE - r, x));
  const cy = Math.max(r, Math.min(SIZE - r, y));
  return Math.hypot(x - cx, y - cy) <= r;
}

// The colour of one sample point, painted back to front.
function paint(x, y) {
  if (!roundedTile(x, y)) return [0, 0, 0, 0];
  let colour = rgba("#1c1c1c");
  const d = distanceToLine(x, y) / SCALE;
  // Head and eyes are placed in the unscaled box too.
  [x, y] = [32 + (x - 32) / SCALE, 32 + (y - 30) / SCALE];
  if (d <= 7.5) colour = rgba("#3f9a5a");
  if (d <= 5.5) colour = rgba("#5cc27a");
  if (inEllipse(x, y, 43, 20, 12.5, 10)) colour = rgba("#3f9a5a");
  if (inEllipse(x, y, 43, 19.6, 11, 8.6)) colour = rgba("#5cc27a");
  for (const ex of [39, 47.5]) {
    if (inEllipse(x, y, ex, 17, 3.4, 3.4)) colour = rgba("#ffffff");
    if (inEllipse(x, y, ex + 0.8, 17.4, 1.9, 1.9)) colour = rgba("#1f2430");
  }
  return colour;
}

const pixels = Buffer.alloc(SIZE * SIZE * 4);
for (let py = 0; py < SIZE; py++) {
  for (let px = 0; px < SIZE; px++) {
    let r = 0, g = 0, b = 0, a = 0;
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const [cr, cg, cb, ca] = paint(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES);
        r += cr * ca;
        g += cg * ca;
        b += cb * ca;
        a += ca;
      }
    }
    const o = (py * SIZE + px) * 4;
    pixels[o] = a ? Math.round(r / a) : 0;
    pixels[o + 1] = a ? Math.round(g / a) : 0;
    pixels[o + 2] = a ? Math.round(b / a) : 0;
    pixels[o + 3] = Math.round((a / (SAMPLES * SAMPLES)) * 255);
  }
}

// PNG: signature, IHDR, one IDAT of filter-0 rows, IEND.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typed = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}
const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bits per channel
header[9] = 6; // RGBA
const rows = Buffer.alloc(SIZE * (SIZE * 4 + 1));
for (let y = 0; y < SIZE; y++) {
  pixels.copy(rows, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
}
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", header),
  chunk("IDAT", deflateSync(rows, { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);
const target = new URL("../public/icon.png", import.meta.url);
writeFileSync(target, png);
console.log(`wrote ${target.pathname} (${png.length} bytes)`);
