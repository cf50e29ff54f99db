// Reads a .vox file with the npm package vox-reader and prints what it saw,
// for the interop test to compare with our own reading:
//   M <sizeX> <sizeY> <sizeZ> <count>   one line per model, then
//   V <x> <y> <z> <index>               one line per voxel of that model
//   P <index> <r> <g> <b> <a>           the palette, when the file has one
// Exit 1 with a message when the reader throws.
"use strict";
const fs = require("fs");
const readVox = require("vox-reader");

let vox;
try {
    vox = readVox(fs.readFileSync(process.argv[2]));
} catch (e) {
    console.error("vox-reader: " + e.message);
    process.exit(1);
}
// vox-reader gives a chunk kind seen once as an object, and as an array when
// it is seen several times.
const list = (x) => (x === undefined ? [] : Array.isArray(x) ? x : [x]);
const lines = [];
const sizes = list(vox.size);
const models = list(vox.xyzi);
for (let m = 0; m < sizes.length; ++m) {
    const s = sizes[m];
    const values = m < models.length ? models[m].values : [];
    lines.push(`M ${s.x} ${s.y} ${s.z} ${values.length}`);
    for (const v of values) lines.push(`V ${v.x} ${v.y} ${v.z} ${v.i}`);
}
if (vox.rgba && vox.rgba.values) {
    // the chunk's entry k is the colour of index k + 1
    vox.rgba.values.forEach((c, k) => {
        if (k < 255) lines.push(`P ${k + 1} ${c.r} ${c.g} ${c.b} ${c.a}`);
    });
}
process.stdout.write(lines.join("\n") + "\n");
