// Runtime archives for install tests: a ZIP (stored entries, Unix mode 0755) whose ffmpeg and
// ffprobe are copies of kanvo_runtime_stub, a real executable that answers the version checks.
//
// Exports:
//   zipArchive([{name, data, mode = 0o644}]) -> Buffer
//   ffmpegZip(stub = process.env.KANVO_RUNTIME_STUB) -> Buffer with ffmpeg-6.1/bin/{ffmpeg,ffprobe}
//   aiRuntimeZip({version, stub}) -> Buffer with bin/python3 and the package manifest
//                                    velarino-runtime.json (runtime python39, this machine's
//                                    platform and arch, package_version `version`)
import fs from "node:fs";

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(data) {
  let crc = 0xffffffff;
  for (const byte of data) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

export function zipArchive(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.from(entry.name, "utf8");
    const data = Buffer.isBuffer(entry.data) ? entry.data : Buffer.from(entry.data);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);       // version needed
    local.writeUInt16LE(0x0800, 6);   // names in UTF-8
    local.writeUInt16LE(0, 8);        // stored
    local.writeUInt32LE(0, 10);       // time, date
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4);  // made on Unix, so the mode below counts
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(0, 10);
    central.writeUInt32LE(0, 12);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt16LE(0, 30);
    central.writeUInt16LE(0, 32);
    central.writeUInt16LE(0, 34);
    central.writeUInt16LE(0, 36);
    central.writeUInt32LE(((0o100000 | (entry.mode ?? 0o644)) << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, data);
    centrals.push(central, name);
    offset += local.length + name.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

export function ffmpegZip(stub = process.env.KANVO_RUNTIME_STUB) {
  if (!stub) throw new Error("KANVO_RUNTIME_STUB does not name kanvo_runtime_stub");
  const data = fs.readFileSync(stub);
  return zipArchive([
    { name: "ffmpeg-6.1/bin/ffmpeg", data, mode: 0o755 },
    { name: "ffmpeg-6.1/bin/ffprobe", data, mode: 0o755 },
  ]);
}

const RUNTIME_ARCH = { x64: "x86_64", arm64: "aarch64" };

export function aiRuntimeZip({ version = "1.0.0", stub = process.env.KANVO_RUNTIME_STUB } = {}) {
  if (!stub) throw new Error("KANVO_RUNTIME_STUB does not name kanvo_runtime_stub");
  const manifest = { runtime: "python39", platform: "linux", arch: RUNTIME_ARCH[process.arch] ?? process.arch, package_version: version };
  return zipArchive([
    { name: "velarino-runtime.json", data: JSON.stringify(manifest, null, 2) },
    { name: "bin/python3", data: fs.readFileSync(stub), mode: 0o755 },
  ]);
}
