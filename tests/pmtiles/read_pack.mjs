// Reads a PMTiles pack through the npm pmtiles reader, as a web page would:
//   node read_pack.mjs PACK.pmtiles < tiles.json
// tiles.json is a list of [z, x, y]; prints one JSON object: the header,
// the metadata and each tile's bytes (base64, or null where the pack has
// none).
import { readFileSync } from "node:fs";
import { open } from "node:fs/promises";
import { PMTiles } from "pmtiles";

class FileSource {
  constructor(path) {
    this.path = path;
    this.file = null;
  }
  getKey() {
    return this.path;
  }
  async getBytes(offset, length) {
    if (!this.file) this.file = await open(this.path, "r");
    const buffer = Buffer.alloc(length);
    const { bytesRead } = await this.file.read(buffer, 0, length, offset);
    const bytes = buffer.subarray(0, bytesRead);
    return { data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) };
  }
}

const source = new FileSource(process.argv[2]);
const pack = new PMTiles(source);
const wanted = JSON.parse(readFileSync(0, "utf8"));
const header = await pack.getHeader();
const metadata = await pack.getMetadata();
const tiles = {};
for (const [z, x, y] of wanted) {
  const tile = await pack.getZxy(z, x, y);
  tiles[`${z}/${x}/${y}`] = tile ? Buffer.from(tile.data).toString("base64") : null;
}
if (source.file) await source.file.close();
console.log(JSON.stringify({ header, metadata, tiles }));
