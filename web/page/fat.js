// Reading a FAT12 or FAT16 volume out of a disk image in memory: the page
// lists what a program left on the emulated hard disk from the image itself.
"use strict";

const FAT = (() => {
  // The first FAT partition of a partitioned disk, else the whole image.
  function partitionOffset(u8) {
    if (u8[510] !== 0x55 || u8[511] !== 0xaa) return 0;
    for (let i = 0; i < 4; i++) {
      const e = 446 + 16 * i;
      const type = u8[e + 4];
      const lba = u8[e + 8] | u8[e + 9] << 8 | u8[e + 10] << 16 | u8[e + 11] << 24;
      if ([0x01, 0x04, 0x06, 0x0e].includes(type) && lba > 0) return lba * 512;
    }
    return 0;
  }

  function volume(u8, offset) {
    const dv = new DataView(u8.buffer, u8.byteOffset + offset);
    const bps = dv.getUint16(11, true);
    const spc = dv.getUint8(13);
    const res = dv.getUint16(14, true);
    const nfat = dv.getUint8(16);
    const nroot = dv.getUint16(17, true);
    const total = dv.getUint16(19, true) || dv.getUint32(32, true);
    const spf = dv.getUint16(22, true);
    if (bps !== 512 || !spc || !nfat || !spf) throw new Error("no FAT volume at byte " + offset);
    const firstData = res + nfat * spf + Math.ceil(nroot * 32 / bps);
    const clusters = Math.floor((total - firstData) / spc);
    return {
      u8, offset, bps, spc, nroot, clusters,
      bits: clusters < 4085 ? 12 : 16,
      fatOff: offset + res * bps,
      rootOff: offset + (res + nfat * spf) * bps,
      dataOff: offset + firstData * bps,
    };
  }

  function next(v, c) {
    if (v.bits === 16) return v.u8[v.fatOff + 2 * c] | v.u8[v.fatOff + 2 * c + 1] << 8;
    const o = v.fatOff + Math.floor(c * 3 / 2);
    const w = v.u8[o] | v.u8[o + 1] << 8;
    return c & 1 ? w >> 4 : w & 0xfff;
  }

  function readChain(v, c, size) {
    const cs = v.spc * v.bps;
    const end = v.bits === 12 ? 0xff8 : 0xfff8;
    const parts = [];
    let n = 0;
    while (c >= 2 && c < end && n <= v.clusters) {
      const o = v.dataOff + (c - 2) * cs;
      parts.push(v.u8.subarray(o, o + cs));
      c = next(v, c);
      n++;
    }
    const out = new Uint8Array(parts.length * cs);
    parts.forEach((p, i) => out.set(p, i * cs));
    return size === undefined ? out : out.subarray(0, size);
  }

  function text(bytes) {
    let s = "";
    for (const b of bytes) s += String.fromCharCode(b);
    return s;
  }

  function dosDate(date, time) {
    const p = (n) => String(n).padStart(2, "0");
    return `${1980 + (date >> 9)}-${p((date >> 5) & 15)}-${p(date & 31)} ` +
      `${p(time >> 11)}:${p((time >> 5) & 63)}:${p((time & 31) * 2)}`;
  }

  // Every file and directory under raw (a directory's bytes), depth first.
  function walk(v, raw, prefix, out) {
    for (let i = 0; i + 32 <= raw.length; i += 32) {
      const e = raw.subarray(i, i + 32);
      if (e[0] === 0) break;
      const attr = e[11];
      if (e[0] === 0xe5 || attr === 0x0f || attr & 0x08 || e[0] === 0x2e) continue;
      const base = text(e.subarray(0, 8)).trimEnd().replace(/^\x05/, "\xe5");
      const ext = text(e.subarray(8, 11)).trimEnd();
      const name = ext ? base + "." + ext : base;
      const dv = new DataView(e.buffer, e.byteOffset, 32);
      const time = dv.getUint16(22, true), date = dv.getUint16(24, true);
      const cluster = dv.getUint16(26, true), size = dv.getUint32(28, true);
      const path = prefix + name;
      if (attr & 0x10) {
        out.push({ path, dir: true, attr, date: dosDate(date, time) });
        walk(v, readChain(v, cluster), path + "\\", out);
      } else {
        out.push({ path, dir: false, attr, size, date: dosDate(date, time), data: readChain(v, cluster, size) });
      }
    }
    return out;
  }

  // The files of the image's FAT volume: [{path, dir, attr, size, date, data}].
  function list(u8) {
    const v = volume(u8, partitionOffset(u8));
    return walk(v, u8.subarray(v.rootOff, v.rootOff + v.nroot * 32), "", []);
  }

  return { list, partitionOffset, text };
})();
