#!/usr/bin/python3
"""bsbchart tiles: offline packs of the sample portfolio, read back by
independent readers: Python's sqlite3 and Pillow for MBTiles, the npm
pmtiles reader in Node for PMTiles, and the library itself (ctypes) for
what each tile should show.

    packs_test.py BSBCHART GENERATOR LIBRARY PMTILES_DIR

PMTILES_DIR holds read_pack.mjs with the npm pmtiles package installed.
"""
import base64
import ctypes
import functools
import http.server
import io
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from PIL import Image

# Under AddressSanitizer the instrumented library needs its runtime
# preloaded into this Python (ctypes); the programs the test starts (the
# command, Node, Chromium) are left without it.
os.environ.pop("LD_PRELOAD", None)

from serve_process import start_server, stop_server

COMMAND, GENERATOR, LIBRARY, PMTILES_DIR = sys.argv[1:5]
del sys.argv[1:5]

# Few zooms keep the exports short; the harbour chart alone gets its own zoom.
ZOOMS = "10-12"
HARBOUR = "carreg-harbour.kap"

work = None
charts = None


def setUpModule():
    global work, charts
    work = tempfile.mkdtemp(prefix="bsbchart-packs-")
    charts = os.path.join(work, "charts")
    subprocess.run([GENERATOR, charts], check=True, stdout=subprocess.DEVNULL)


def tearDownModule():
    shutil.rmtree(work, ignore_errors=True)


def tiles_cmd(*args, check=True, env=None):
    result = subprocess.run([COMMAND, "tiles", *args], capture_output=True, text=True, env=env)
    if check and result.returncode != 0:
        raise AssertionError("bsbchart tiles %s failed (%d): %s" % (" ".join(args), result.returncode,
                                                                   result.stderr))
    return result


def mbtiles_tiles(path):
    """{(z, x, y): bytes} in the XYZ scheme, through sqlite3 and the pack's tiles view."""
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        rows = db.execute("SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles").fetchall()
    return {(z, x, (1 << z) - 1 - row): bytes(data) for z, x, row, data in rows}


def mbtiles_metadata(path):
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        return dict(db.execute("SELECT name, value FROM metadata").fetchall())


def read_pmtiles(path, wanted):
    """The npm reader's header, metadata and tiles {(z, x, y): bytes or None}."""
    result = subprocess.run(["node", os.path.join(PMTILES_DIR, "read_pack.mjs"), path],
                            input=json.dumps([list(t) for t in wanted]), capture_output=True, text=True,
                            check=True)
    out = json.loads(result.stdout)
    tiles = {}
    for key, value in out["tiles"].items():
        z, x, y = (int(v) for v in key.split("/"))
        tiles[(z, x, y)] = base64.b64decode(value) if value is not None else None
    return out["header"], out["metadata"], tiles


class Library:
    """The library's own tiles and extents, through its C interface."""

    def __init__(self):
        lib = ctypes.CDLL(LIBRARY)
        p = ctypes.c_void_p
        d = ctypes.POINTER(ctypes.c_double)
        lib.bsbchart_open.argtypes = [ctypes.c_char_p, p, ctypes.POINTER(p), p]
        lib.bsbchart_close.argtypes = [p]
        lib.bsbchart_close.restype = None
        lib.bsbchart_free.argtypes = [p]
        lib.bsbchart_free.restype = None
        lib.bsbchart_tile.argtypes = [p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.c_int32, ctypes.c_uint32, p, ctypes.POINTER(p), p]
        lib.bsbchart_wgs84_extent.argtypes = [p, d, d, d, d, p]
        lib.bsbchart_catalog_open.argtypes = [ctypes.c_char_p, p, ctypes.POINTER(p), p]
        lib.bsbchart_catalog_close.argtypes = [p]
        lib.bsbchart_catalog_close.restype = None
        lib.bsbchart_catalog_tile.argtypes = lib.bsbchart_tile.argtypes
        self.lib = lib
        self.error = ctypes.create_string_buffer(512)

    def open(self, path):
        handle = ctypes.c_void_p()
        if self.lib.bsbchart_open(path.encode(), None, ctypes.byref(handle), self.error) != 0:
            raise AssertionError("cannot open " + path)
        return handle

    def open_catalog(self, folder):
        catalog = ctypes.c_void_p()
        if self.lib.bsbchart_catalog_open(folder.encode(), None, ctypes.byref(catalog), self.error) != 0:
            raise AssertionError("cannot open the catalogue of " + folder)
        return catalog

    def tile_rgba(self, handle, z, x, y, palette=0, call=None):
        """The tile as RGBA bytes, transparent pixels all zero."""
        bitmap = ctypes.c_void_p()
        call = call or self.lib.bsbchart_tile
        status = call(handle, z, x, y, 256, palette, 0, None, ctypes.byref(bitmap), self.error)
        if status != 0:
            raise AssertionError("bsbchart_tile %d/%d/%d: status %d" % (z, x, y, status))
        raw = ctypes.string_at(bitmap.value + 40, 256 * 256 * 4)
        self.lib.bsbchart_free(bitmap)
        out = bytearray(len(raw))
        for i in range(0, len(raw), 4):
            if raw[i + 3]:
                out[i:i + 4] = bytes((raw[i + 2], raw[i + 1], raw[i], raw[i + 3]))
        return bytes(out)

    def extent(self, handle):
        values = [ctypes.c_double() for _ in range(4)]
        if self.lib.bsbchart_wgs84_extent(handle, *[ctypes.byref(v) for v in values], self.error) != 0:
            raise AssertionError("no extent")
        return [v.value for v in values]  # west, north, east, south


def rgba_of(data):
    image = Image.open(io.BytesIO(data))
    image.load()
    rgba = bytearray(image.convert("RGBA").tobytes())
    for i in range(0, len(rgba), 4):
        if rgba[i + 3] == 0:
            rgba[i:i + 4] = b"\0\0\0\0"
    return image, bytes(rgba)


class Exports(unittest.TestCase):
    """Packs of the whole portfolio, written once and read by every test."""

    @classmethod
    def setUpClass(cls):
        cls.mbtiles = os.path.join(work, "portfolio.mbtiles")
        cls.pmtiles = os.path.join(work, "portfolio.pmtiles")
        tiles_cmd(charts, "-o", cls.mbtiles, "--zoom", ZOOMS, "--quiet")
        tiles_cmd(charts, "-o", cls.pmtiles, "--zoom", ZOOMS, "--quiet", "--jobs", "1")
        cls.tiles = mbtiles_tiles(cls.mbtiles)

    def test_every_tile_decodes_as_a_256_pixel_png(self):
        self.assertGreater(len(self.tiles), 20)
        indexed = 0
        for key, data in self.tiles.items():
            image, rgba = rgba_of(data)
            self.assertEqual((image.format, image.size), ("PNG", (256, 256)), key)
            # No empty tile is stored.
            self.assertTrue(any(rgba[3::4]), key)
            # Palette-indexed exactly where the colours (transparency one of them) fit 256.
            colours = len({rgba[i:i + 4] for i in range(0, len(rgba), 4)})
            self.assertEqual(image.mode, "P" if colours <= 256 else "RGBA", (key, colours))
            indexed += image.mode == "P"
        # Charts have few colours: most tiles come palette-indexed.
        self.assertGreater(indexed, len(self.tiles) // 2)

    def test_tiles_equal_the_catalogues_quilted_tiles(self):
        lib = Library()
        catalog = lib.open_catalog(charts)
        try:
            for (z, x, y) in sorted(self.tiles)[::5]:
                _, rgba = rgba_of(self.tiles[(z, x, y)])
                expected = lib.tile_rgba(catalog, z, x, y, call=lib.lib.bsbchart_catalog_tile)
                self.assertEqual(rgba, expected, (z, x, y))
        finally:
            lib.lib.bsbchart_catalog_close(catalog)

    def test_metadata_holds_the_charts_bounds_and_zooms(self):
        meta = mbtiles_metadata(self.mbtiles)
        for key in ("name", "format", "bounds", "center", "minzoom", "maxzoom", "type", "description",
                    "attribution"):
            self.assertIn(key, meta)
        self.assertEqual((meta["format"], meta["minzoom"], meta["maxzoom"]), ("png", "10", "12"))
        # The charts' coverage: their PLY/ border polygons (the samples'
        # datum is WGS84, DTM/ 0,0), read from the header text.
        lats, lons = [], []
        for name in sorted(os.listdir(charts)):
            if name.endswith(".kap"):
                with open(os.path.join(charts, name), "rb") as f:
                    header = f.read().split(b"\x1a")[0].decode("latin-1")
                for line in header.splitlines():
                    if line.startswith("PLY/"):
                        _, lat, lon = line[4:].split(",")
                        lats.append(float(lat))
                        lons.append(float(lon))
        west, south, east, north = (float(v) for v in meta["bounds"].split(","))
        self.assertAlmostEqual(west, min(lons), places=6)
        self.assertAlmostEqual(north, max(lats), places=6)
        self.assertAlmostEqual(east, max(lons), places=6)
        self.assertAlmostEqual(south, min(lats), places=6)
        self.assertIn("PORT CARREG HARBOUR (edition 5)", meta["attribution"])
        self.assertEqual(meta["type"], "overlay")

    def test_identical_tiles_are_stored_once(self):
        with sqlite3.connect("file:%s?mode=ro" % self.mbtiles, uri=True) as db:
            images = db.execute("SELECT COUNT(*) FROM images").fetchone()[0]
            distinct = db.execute("SELECT COUNT(DISTINCT tile_data) FROM tiles").fetchone()[0]
            placed = db.execute("SELECT COUNT(*) FROM map").fetchone()[0]
        self.assertEqual(images, distinct)
        self.assertEqual(placed, len(self.tiles))

    def test_pmtiles_read_by_the_npm_reader_equal_the_mbtiles(self):
        # Every stored tile, and the empty places around them.
        wanted = set(self.tiles)
        for z, x, y in list(self.tiles):
            wanted.update({(z, x + 1, y), (z, x, y + 1), (z, x - 1, y)})
        header, metadata, tiles = read_pmtiles(self.pmtiles, sorted(wanted))
        for key in sorted(wanted):
            self.assertEqual(tiles[key], self.tiles.get(key), key)
        self.assertEqual((header["minZoom"], header["maxZoom"], header["tileType"]), (10, 12, 2))
        self.assertEqual(header["numAddressedTiles"], len(self.tiles))
        self.assertTrue(header["clustered"])
        meta = mbtiles_metadata(self.mbtiles)
        west, south, east, north = (float(v) for v in meta["bounds"].split(","))
        self.assertAlmostEqual(header["minLon"], west, places=6)
        self.assertAlmostEqual(header["maxLat"], north, places=6)
        self.assertEqual((metadata["name"], metadata["attribution"]), (meta["name"], meta["attribution"]))

    def test_serve_shows_each_packs_tiles(self):
        for pack in (self.mbtiles, self.pmtiles):
            process, base = start_server(COMMAND, pack)
            try:
                with urllib.request.urlopen(base + "/tiles.json", timeout=30) as reply:
                    tilejson = json.load(reply)
                self.assertEqual((tilejson["minzoom"], tilejson["maxzoom"]), (10, 12), pack)
                for (z, x, y) in sorted(self.tiles)[::7]:
                    with urllib.request.urlopen("%s/tiles/%d/%d/%d.png" % (base, z, x, y), timeout=30) as reply:
                        _, served = rgba_of(reply.read())
                    self.assertEqual(served, rgba_of(self.tiles[(z, x, y)])[1], (pack, z, x, y))
                # Where the pack has no tile: nothing shown.
                z, x, y = min(self.tiles)
                try:
                    with urllib.request.urlopen("%s/tiles/%d/%d/%d.png" % (base, z, x + 3, y), timeout=30) as reply:
                        _, served = rgba_of(reply.read())
                    self.assertFalse(any(served[3::4]))
                except urllib.error.HTTPError as error:
                    self.assertIn(error.code, (204, 404))
            finally:
                status, _, err = stop_server(process)
            self.assertEqual(status, 0, err)

    def test_jobs_change_nothing_in_the_pack(self):
        # Five batches of 256 tiles: one job runs past its window of four
        # batches, three jobs share out tiles across every batch's edge.
        packs = []
        for jobs in ("1", "3"):
            pack = os.path.join(work, "jobs-%s.mbtiles" % jobs)
            tiles_cmd(charts, "-o", pack, "--zoom", "9-14", "--quiet", "--jobs", jobs)
            packs.append(mbtiles_tiles(pack))
        self.assertGreater(len(packs[0]), 4 * 256)
        self.assertEqual(packs[0], packs[1])
        lib = Library()
        catalog = lib.open_catalog(charts)
        try:
            for (z, x, y) in sorted(packs[1])[::97]:
                _, rgba = rgba_of(packs[1][(z, x, y)])
                self.assertEqual(rgba, lib.tile_rgba(catalog, z, x, y, call=lib.lib.bsbchart_catalog_tile), (z, x, y))
        finally:
            lib.lib.bsbchart_catalog_close(catalog)

    def test_shards_merged_equal_one_run(self):
        parts = []
        for k in range(3):
            part = os.path.join(work, "shard-%d.mbtiles" % k)
            if k == 1:  # the index from a Kubernetes indexed job's environment
                env = dict(os.environ, JOB_COMPLETION_INDEX="1")
                tiles_cmd(charts, "-o", part, "--zoom", ZOOMS, "--shard", "3", "--quiet", env=env)
            else:
                tiles_cmd(charts, "-o", part, "--zoom", ZOOMS, "--shard", "%d/3" % k, "--quiet")
            parts.append(part)
        shares = [mbtiles_tiles(part) for part in parts]
        for share in shares:
            self.assertGreater(len(share), 0)
        for a in range(3):
            for b in range(a + 1, 3):
                self.assertFalse(set(shares[a]) & set(shares[b]))
        merged = os.path.join(work, "merged.mbtiles")
        tiles_cmd("--merge", merged, *parts, "--quiet")
        self.assertEqual(mbtiles_tiles(merged), self.tiles)
        self.assertEqual(mbtiles_metadata(merged)["bounds"], mbtiles_metadata(self.mbtiles)["bounds"])
        # PMTiles parts merged into PMTiles: byte for byte the single run's pack.
        pm_parts = []
        for k in range(2):
            part = os.path.join(work, "shard-%d.pmtiles" % k)
            tiles_cmd(charts, "-o", part, "--zoom", ZOOMS, "--shard", "%d/2" % k, "--quiet")
            pm_parts.append(part)
        merged_pm = os.path.join(work, "merged.pmtiles")
        tiles_cmd("--merge", merged_pm, *reversed(pm_parts), "--quiet")
        with open(merged_pm, "rb") as a, open(self.pmtiles, "rb") as b:
            self.assertEqual(a.read(), b.read())


class SingleChart(unittest.TestCase):
    def test_tiles_equal_the_librarys_own_tile_pixel_for_pixel(self):
        lib = Library()
        handle = lib.open(os.path.join(charts, HARBOUR))
        try:
            for palette, option, code in (("rgb", [], 0), ("night", ["--palette", "night"], 3)):
                pack = os.path.join(work, "harbour-%s.mbtiles" % palette)
                tiles_cmd(os.path.join(charts, HARBOUR), "-o", pack, "--zoom", "13-14", "--quiet", *option)
                tiles = mbtiles_tiles(pack)
                self.assertGreater(len(tiles), 4)
                for (z, x, y), data in sorted(tiles.items()):
                    _, rgba = rgba_of(data)
                    self.assertEqual(rgba, lib.tile_rgba(handle, z, x, y, code), (palette, z, x, y))
        finally:
            lib.lib.bsbchart_close(handle)

    def test_webp_tiles_show_the_same_pixels_as_png(self):
        png = os.path.join(work, "harbour.mbtiles")
        webp = os.path.join(work, "harbour-webp.mbtiles")
        tiles_cmd(os.path.join(charts, HARBOUR), "-o", png, "--zoom", "13", "--quiet")
        tiles_cmd(os.path.join(charts, HARBOUR), "-o", webp, "--zoom", "13", "--quiet", "--format", "webp")
        self.assertEqual(mbtiles_metadata(webp)["format"], "webp")
        a, b = mbtiles_tiles(png), mbtiles_tiles(webp)
        self.assertEqual(set(a), set(b))
        for key in a:
            image, rgba = rgba_of(b[key])
            self.assertEqual(image.format, "WEBP")
            self.assertEqual(rgba, rgba_of(a[key])[1], key)


class RangeHandler(http.server.SimpleHTTPRequestHandler):
    """Static files with the byte ranges PMTiles readers ask for (206)."""

    def log_message(self, *args):
        pass

    def send_head(self):
        wanted = self.headers.get("Range")
        path = self.translate_path(self.path)
        if not wanted or not os.path.isfile(path):
            return super().send_head()
        first, last = wanted.replace("bytes=", "").split("-")
        size = os.path.getsize(path)
        first, last = int(first), min(int(last) if last else size - 1, size - 1)
        with open(path, "rb") as f:
            f.seek(first)
            body = f.read(last - first + 1)
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        return io.BytesIO(body)


class Browser(unittest.TestCase):
    def test_chromium_shows_a_pmtiles_pack_through_the_npm_reader(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        site = os.path.join(work, "site")
        os.makedirs(os.path.join(site, "leaflet"))
        shutil.copy(os.path.join(PMTILES_DIR, "show_pack.html"), site)
        shutil.copy(os.path.join(PMTILES_DIR, "node_modules", "pmtiles", "dist", "pmtiles.js"), site)
        for name in ("leaflet.js", "leaflet.css"):
            shutil.copy(os.path.join("/usr/share/javascript/leaflet", name), os.path.join(site, "leaflet"))
        pack = os.path.join(site, "harbour.pmtiles")
        tiles_cmd(os.path.join(charts, HARBOUR), "-o", pack, "--zoom", "12-14", "--quiet")
        handler = functools.partial(RangeHandler, directory=site)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=800,600",
                         "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.set_script_timeout(30)
            driver.get("http://127.0.0.1:%d/show_pack.html?pack=harbour.pmtiles" % server.server_port)
            # Every tile the map shows, once loaded, as RGBA pixels drawn by the browser.
            shown = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                window.packReady.then(() => {
                  const layer = window.packLayer;
                  const check = () => {
                    const tiles = Object.values(layer._tiles);
                    // Places the pack has no tile for keep an image without a source.
                    if (!tiles.length || layer._loading || tiles.some((t) => t.el.src && !t.el.complete))
                      return setTimeout(check, 100);
                    const out = [];
                    for (const t of tiles) {
                      if (!t.el.src || !t.el.naturalWidth) continue;
                      const canvas = document.createElement("canvas");
                      canvas.width = canvas.height = 256;
                      const context = canvas.getContext("2d");
                      context.drawImage(t.el, 0, 0);
                      const pixels = context.getImageData(0, 0, 256, 256).data;
                      let text = "";
                      for (let i = 0; i < pixels.length; i += 8192)
                        text += String.fromCharCode.apply(null, pixels.subarray(i, i + 8192));
                      out.push([t.coords.z, t.coords.x, t.coords.y, btoa(text)]);
                    }
                    done(out);
                  };
                  check();
                }, (error) => done(String(error)));
            """)
        finally:
            driver.quit()
            server.shutdown()
        self.assertIsInstance(shown, list, shown)
        self.assertGreater(len(shown), 0)
        _, _, stored = read_pmtiles(pack, [(z, x, y) for z, x, y, _ in shown])
        drawn = 0
        for z, x, y, pixels in shown:
            if stored[(z, x, y)] is None:
                continue  # an empty place: the reader found no tile, the browser shows none
            rgba = bytearray(base64.b64decode(pixels))
            for i in range(0, len(rgba), 4):
                if rgba[i + 3] == 0:
                    rgba[i:i + 4] = b"\0\0\0\0"
            self.assertEqual(bytes(rgba), rgba_of(stored[(z, x, y)])[1], (z, x, y))
            drawn += 1
        self.assertGreater(drawn, 0)


class Merge(unittest.TestCase):
    def test_a_pack_from_elsewhere_merged_with_leaf_directories_and_repeats(self):
        # A plain MBTiles written here (a tiles table, no view), with more
        # tiles than a PMTiles root directory holds and many repeats.
        source = os.path.join(work, "elsewhere.mbtiles")
        tiles = {}
        for i in range(12000):
            x, y = i % 128, i // 128
            tiles[(7, x, y)] = b"sea" if x % 8 < 2 else b"tile %d" % i
        with sqlite3.connect(source) as db:
            db.execute("CREATE TABLE metadata (name TEXT, value TEXT)")
            db.executemany("INSERT INTO metadata VALUES (?, ?)",
                           [("name", "elsewhere"), ("format", "png"), ("minzoom", "7"), ("maxzoom", "7"),
                            ("bounds", "-180,-85,180,85")])
            db.execute("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER,"
                       " tile_data BLOB)")
            db.executemany("INSERT INTO tiles VALUES (?, ?, ?, ?)",
                           [(z, x, (1 << z) - 1 - y, data) for (z, x, y), data in tiles.items()])
        pm = os.path.join(work, "elsewhere.pmtiles")
        mb = os.path.join(work, "elsewhere-stored-once.mbtiles")
        tiles_cmd("--merge", pm, source, "--quiet")
        tiles_cmd("--merge", mb, source, "--quiet")
        distinct = len(set(tiles.values()))
        header, metadata, read = read_pmtiles(pm, sorted(tiles) + [(7, 0, 100), (6, 0, 0)])
        self.assertGreater(header["leafDirectoryLength"], 0)
        self.assertEqual(header["numAddressedTiles"], len(tiles))
        self.assertEqual(header["numTileContents"], distinct)
        self.assertLess(header["numTileEntries"], len(tiles))  # repeats run together
        self.assertEqual(metadata["name"], "elsewhere")
        for key, data in tiles.items():
            self.assertEqual(read[key], data, key)
        self.assertIsNone(read[(7, 0, 100)])
        self.assertIsNone(read[(6, 0, 0)])
        self.assertEqual(mbtiles_tiles(mb), tiles)
        with sqlite3.connect("file:%s?mode=ro" % mb, uri=True) as db:
            self.assertEqual(db.execute("SELECT COUNT(*) FROM images").fetchone()[0], distinct)


class Failures(unittest.TestCase):
    def test_a_broken_chart_is_named_and_the_rest_exported(self):
        folder = os.path.join(work, "broken")
        os.makedirs(folder)
        for name in ("carreg-harbour.kap", "carreg-approach.kap"):
            shutil.copy(os.path.join(charts, name), folder)
        with open(os.path.join(charts, "carreg-east.kap"), "rb") as f:
            head = f.read(3000)
        with open(os.path.join(folder, "truncated.kap"), "wb") as f:
            f.write(head[:200])
        with open(os.path.join(folder, "NOT-A-CHART.KAP"), "wb") as f:
            f.write(b"hello\n")
        pack = os.path.join(folder, "out.pmtiles")
        result = tiles_cmd(folder, "-o", pack, "--zoom", "12", check=False)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("truncated.kap", result.stderr)
        self.assertIn("NOT-A-CHART.KAP", result.stderr)
        self.assertNotIn("carreg-harbour", result.stderr)
        header, metadata, _ = read_pmtiles(pack, [])
        self.assertGreater(header["numAddressedTiles"], 0)
        self.assertIn("PORT CARREG HARBOUR", metadata["attribution"])

    def test_an_interrupted_export_leaves_nothing_that_opens_as_a_pack(self):
        for name, sig in (("stopped.mbtiles", signal.SIGTERM), ("stopped.pmtiles", signal.SIGINT),
                          ("killed.mbtiles", signal.SIGKILL)):
            folder = os.path.join(work, "interrupt-" + name)
            os.makedirs(folder)
            pack = os.path.join(folder, name)
            process = subprocess.Popen([COMMAND, "tiles", charts, "-o", pack, "--zoom", "9-17", "--quiet",
                                        "--jobs", "1"], stderr=subprocess.DEVNULL)
            # Wait until tiles are being written (MBTiles: its temporary
            # database; PMTiles: a moment of drawing).
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and process.poll() is None:
                if name.endswith(".pmtiles") or any(".part-" in f for f in os.listdir(folder)):
                    break
                time.sleep(0.05)
            time.sleep(1.0)
            self.assertIsNone(process.poll(), "the export ended before it could be interrupted")
            process.send_signal(sig)
            process.wait(timeout=60)
            self.assertNotEqual(process.returncode, 0)
            self.assertFalse(os.path.exists(pack), name)
            left = os.listdir(folder)
            if sig != signal.SIGKILL:
                self.assertEqual(left, [], name)
            for leftover in left:
                # What a killed export leaves has no tiles or metadata to open.
                with sqlite3.connect(os.path.join(folder, leftover)) as db:
                    with self.assertRaises(sqlite3.OperationalError):
                        db.execute("SELECT * FROM tiles").fetchall()
                    with self.assertRaises(sqlite3.OperationalError):
                        db.execute("SELECT * FROM metadata").fetchall()

    def test_usage_errors(self):
        cases = [
            ([charts], "tiles needs -o PACK.mbtiles or -o PACK.pmtiles"),
            ([charts, "-o", "x.zip"], "name the pack .mbtiles or .pmtiles"),
            ([charts, "-o", "x.mbtiles", "--zoom", "12-10"], "--zoom takes MIN-MAX"),
            ([charts, "-o", "x.mbtiles", "--zoom", "25"], "--zoom takes MIN-MAX"),
            ([charts, "-o", "x.mbtiles", "--shard", "3/3"], "the shard index \"3\""),
            ([charts, "-o", "x.mbtiles", "--shard", "3"], "needs K from JOB_COMPLETION_INDEX"),
            ([charts, "-o", "x.mbtiles", "--palette", "noon"], "--palette takes day, dusk or night"),
            ([charts, "-o", "x.mbtiles", "--jobs", "0"], "--jobs takes a number"),
            (["--merge", "out.mbtiles"], "--merge needs OUT and at least one PART"),
        ]
        env = {k: v for k, v in os.environ.items() if k not in ("JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID")}
        for args, message in cases:
            result = tiles_cmd(*args, check=False, env=env)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn(message, result.stderr, args)

    def test_a_shard_without_tiles_writes_no_pack(self):
        pack = os.path.join(work, "empty-shard.mbtiles")
        result = tiles_cmd(os.path.join(charts, HARBOUR), "-o", pack, "--zoom", "12", "--shard", "999/1000")
        self.assertIn("shard 999/1000 holds no tiles; no pack written", result.stdout)
        self.assertFalse(os.path.exists(pack))
        self.assertFalse([f for f in os.listdir(work) if f.startswith(".empty-shard")])

    def test_a_damaged_part_is_refused(self):
        part = os.path.join(work, "damaged.pmtiles")
        tiles_cmd(os.path.join(charts, HARBOUR), "-o", part, "--zoom", "12", "--quiet")
        with open(part, "r+b") as f:
            f.seek(16)  # the root directory's length, far past the file
            f.write((1 << 40).to_bytes(8, "little"))
        result = tiles_cmd("--merge", os.path.join(work, "from-damaged.mbtiles"), part, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(work, "from-damaged.mbtiles")))


if __name__ == "__main__":
    unittest.main()
