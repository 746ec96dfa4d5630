#!/usr/bin/python3
"""The sample chart portfolio, read back through the library's C interface
(ctypes) and held against what charts.json says each chart was drawn with.

    portfolio_test.py LIBRARY GENERATOR [--large]

With --large the generator also writes its large chart, and only that chart
is checked (against the overview it overlaps).
"""
import ctypes
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

LIBRARY, GENERATOR = sys.argv[1:3]
LARGE = "--large" in sys.argv[3:]
del sys.argv[1:]

# The fit of the polynomials to the projection, in pixels.
FIT_LIMIT = 0.1


# The C interface's structures, declared once beside its own ctypes test.
from c_interface_ctypes_test import Info, Rect  # noqa: E402


def load(path):
    lib = ctypes.CDLL(path)
    p = ctypes.c_void_p
    d = ctypes.POINTER(ctypes.c_double)
    lib.bsbchart_open.argtypes = [ctypes.c_char_p, p, ctypes.POINTER(p), p]
    lib.bsbchart_close.argtypes = [p]
    lib.bsbchart_close.restype = None
    lib.bsbchart_get_info.argtypes = [p, ctypes.POINTER(Info)]
    lib.bsbchart_get_field.argtypes = [p, ctypes.c_int32]
    lib.bsbchart_get_field.restype = ctypes.c_char_p
    lib.bsbchart_palette_key.argtypes = [ctypes.c_int32]
    lib.bsbchart_palette_key.restype = ctypes.c_char_p
    lib.bsbchart_pixel_to_world.argtypes = [p, ctypes.c_double, ctypes.c_double, d, d, p]
    lib.bsbchart_world_to_pixel.argtypes = lib.bsbchart_pixel_to_world.argtypes
    lib.bsbchart_pixel_window.argtypes = [p, Rect, ctypes.c_int32, ctypes.c_uint32, p,
                                          ctypes.POINTER(p), p]
    lib.bsbchart_world_window.argtypes = [p, ctypes.c_double, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                                          ctypes.c_int32, ctypes.c_uint32, p, ctypes.POINTER(p), p]
    lib.bsbchart_free.argtypes = [p]
    lib.bsbchart_free.restype = None
    return lib


lib = None
work = None
folder = None
catalogue = None


def setUpModule():
    global lib, work, folder, catalogue
    lib = load(LIBRARY)
    work = tempfile.mkdtemp(prefix="bsbchart-portfolio-")
    folder = os.path.join(work, "charts")
    subprocess.run([GENERATOR, *(["--large"] if LARGE else []), folder], check=True, capture_output=True)
    with open(os.path.join(folder, "charts.json")) as f:
        catalogue = json.load(f)


def tearDownModule():
    shutil.rmtree(work, ignore_errors=True)


class Chart:
    """One chart of charts.json, open through the C interface."""

    def __init__(self, entry):
        self.entry = entry
        self.path = os.path.join(folder, entry["file"])
        self.handle = ctypes.c_void_p()
        status = lib.bsbchart_open(self.path.encode(), None, ctypes.byref(self.handle), None)
        if status != 0:
            raise AssertionError("%s does not open: status %d" % (self.path, status))
        p = entry["projection"]
        self.k = p["sphere_radius_m"] * math.cos(math.radians(p["true_scale_latitude"])) / p["metres_per_pixel"]
        theta = p["skew_degrees"] * p["skew_radians_per_degree"]
        self.cos, self.sin = math.cos(theta), math.sin(theta)
        self.pivot = p["pivot_pixel"]
        self.pivot_lon, self.pivot_lat = p["pivot_lonlat"]
        self.shift = entry["datum_shift_arcsec"]
        self.cutline = entry["cutline_pixels"]

    def close(self):
        lib.bsbchart_close(self.handle)

    # The projection, as charts.json states it, in the chart's own datum.
    @staticmethod
    def mercator(lat):
        return math.log(math.tan(math.pi / 4 + math.radians(lat) / 2))

    def to_pixel(self, lon, lat):
        u = self.k * math.radians(lon - self.pivot_lon)
        v = -self.k * (self.mercator(lat) - self.mercator(self.pivot_lat))
        return (self.pivot[0] + self.cos * u - self.sin * v, self.pivot[1] + self.sin * u + self.cos * v)

    def to_world(self, column, row):
        dc, dr = column - self.pivot[0], row - self.pivot[1]
        u, v = self.cos * dc + self.sin * dr, -self.sin * dc + self.cos * dr
        lat = math.degrees(2 * math.atan(math.exp(self.mercator(self.pivot_lat) - v / self.k)) - math.pi / 2)
        return self.pivot_lon + math.degrees(u / self.k), lat

    def wgs84_to_pixel(self, lon, lat):
        return self.to_pixel(lon - self.shift["lon"] / 3600.0, lat - self.shift["lat"] / 3600.0)

    def pixel_to_wgs84(self, column, row):
        lon, lat = self.to_world(column, row)
        return lon + self.shift["lon"] / 3600.0, lat + self.shift["lat"] / 3600.0

    def inside_cutline(self, column, row, margin=0.0):
        """Inside the cutline polygon and at least `margin` pixels from it."""
        inside = False
        n = len(self.cutline)
        for i in range(n):
            (ax, ay), (bx, by) = self.cutline[i], self.cutline[(i + 1) % n]
            if (ay <= row) != (by <= row) and column < ax + (row - ay) / (by - ay) * (bx - ax):
                inside = not inside
        return inside and all(segment_distance(column, row, self.cutline[i], self.cutline[(i + 1) % n]) >= margin
                              for i in range(n))

    def indices(self, left, top, right, bottom):
        """Colour indices of a pixel window, rows top first. At 4 bits per
        pixel windows are cut at whole bytes, so the window read starts at an
        even column and holds an even number of them (the charts' widths are
        even)."""
        rows = self.window(left & ~1, top, right | 1, bottom)
        return [line[left - (left & ~1):right - (left & ~1) + 1] for line in rows]

    def window(self, left, top, right, bottom):
        bitmap = ctypes.c_void_p()
        status = lib.bsbchart_pixel_window(self.handle, Rect(left, top, right, bottom), 0, 0, None,
                                           ctypes.byref(bitmap), None)
        if status != 0:
            raise AssertionError("window %r of %s: status %d" % ((left, top, right, bottom), self.path, status))
        return bitmap_rows(bitmap)

    def world_window(self, west, north, east, south):
        bitmap = ctypes.c_void_p()
        status = lib.bsbchart_world_window(self.handle, west, north, east, south, 0, 0, None,
                                           ctypes.byref(bitmap), None)
        if status != 0:
            raise AssertionError("world window of %s: status %d" % (self.path, status))
        return bitmap_rows(bitmap)


def bitmap_rows(bitmap):
    """The colour indices of an indexed window bitmap, rows top first; the
    bitmap is freed."""
    try:
        _, width, height, _, bpp = struct.unpack("<IiiHH", ctypes.string_at(bitmap, 16))
        height = -height
        stride = (width * bpp + 31) // 32 * 4
        data = ctypes.string_at(bitmap.value + 40 + 4 * (1 << bpp), stride * height)
    finally:
        lib.bsbchart_free(bitmap)
    rows = []
    for j in range(height):
        row = data[j * stride:(j + 1) * stride]
        if bpp == 8:
            rows.append(list(row[:width]))
        else:
            rows.append([(row[i // 2] >> (4 * (1 - i % 2))) & 15 for i in range(width)])
    return rows


def segment_distance(x, y, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    t = max(0.0, min(1.0, ((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - a[0] - t * dx, y - a[1] - t * dy)


def header_records(path):
    with open(path, "rb") as f:
        text = f.read().split(b"\0", 1)[0].decode("ascii")
    return [line for line in text.split("\r\n")]


def kind_of(rows, land, water):
    """"land" or "water" if the pixels show only that (lettering and lines
    aside), else None."""
    found = {"land" if index in land else "water" if index in water else None for line in rows for index in line}
    found.discard(None)
    return found.pop() if len(found) == 1 else None


def classify(chart, lon, lat, metres, land, water):
    """What the chart shows within `metres` of a WGS84 position."""
    column, row = chart.wgs84_to_pixel(lon, lat)
    r = max(1, int(math.ceil(metres / chart.entry["projection"]["metres_per_pixel"])))
    c, j = int(column), int(row)
    if not (r <= c < chart.entry["width"] - r and r <= j < chart.entry["height"] - r):
        return None
    return kind_of(chart.indices(c - r, j - r, c + r, j + r), land, water)


def colour_indices(*names):
    return {c["index"] for c in catalogue["colours"] if c["name"] in names}


def charts():
    entries = catalogue["charts"]
    return [e for e in entries if e["file"] == "carreg-large.kap"] if LARGE else entries


class Portfolio(unittest.TestCase):
    def test_the_folder_holds_what_a_chart_folder_of_one_coast_holds(self):
        entries = catalogue["charts"]
        self.assertGreaterEqual(len(entries), 5)
        self.assertEqual(sorted(e["file"] for e in entries),
                         sorted(f for f in os.listdir(folder) if f.endswith(".kap")))
        scales = sorted(e["scale"] for e in entries)
        self.assertEqual(scales, [10000, 25000, 80000, 80000, 250000])
        for e in entries:
            self.assertTrue(1000 <= e["width"] <= 4000 and 1000 <= e["height"] <= 4000, e["file"])
        self.assertEqual({e["compression_type"] for e in entries}, {4, 7})
        skewed = [e for e in entries if e["skew_degrees"] > 0.01]
        self.assertEqual([e["scale"] for e in skewed], [25000])
        self.assertEqual([e["georeference"] for e in entries].count("reference points"), 1)
        other_datum = [e for e in entries if e["datum"] != "WGS84"]
        self.assertEqual(len(other_datum), 1)
        self.assertNotEqual(other_datum[0]["datum_shift_arcsec"], {"lat": 0.0, "lon": 0.0})
        # Not every cutline is the neat rectangle.
        self.assertTrue(any(len(e["cutline_pixels"]) != 4 for e in entries))

    def test_every_chart_carries_the_records_of_a_real_chart(self):
        for e in charts():
            with self.subTest(chart=e["file"]):
                records = header_records(os.path.join(folder, e["file"]))
                keys = {line[:4] for line in records}
                for key in ["VER/", "CED/", "BSB/", "KNP/", "KNQ/", "CPH/", "REF/", "PLY/", "DTM/", "RGB/",
                            "DAY/", "DSK/", "NGT/"]:
                    self.assertIn(key, keys)
                polynomials = {"PWX/", "PWY/", "WPX/", "WPY/"} <= keys
                self.assertEqual(polynomials, e["georeference"] == "polynomials")
                self.assertTrue(any(line.startswith("BSB/NA=%s,NU=%s," % (e["name"], e["number"]))
                                    for line in records))
                # Full-range colours, as real charts store them.
                rgb = [[int(v) for v in line[4:].split(",")] for line in records if line.startswith("RGB/")]
                self.assertEqual(max(max(r[1:]) for r in rgb), 255)
                self.assertEqual({r[0]: r[1:] for r in rgb}, {c["index"]: c["rgb"] for c in catalogue["colours"]})


class Metadata(unittest.TestCase):
    FIELDS = {"name": 0, "number": 1, "scale": 2, "datum": 3, "projection": 4, "edition": 9}

    def test_what_the_library_reads_is_what_charts_json_says(self):
        for e in charts():
            with self.subTest(chart=e["file"]):
                chart = Chart(e)
                try:
                    info = Info()
                    self.assertEqual(lib.bsbchart_get_info(chart.handle, ctypes.byref(info)), 0)
                    self.assertEqual((info.width, info.height), (e["width"], e["height"]))
                    self.assertEqual(info.compression_type, e["compression_type"])
                    self.assertAlmostEqual(info.skew_angle, e["skew_degrees"], places=9)
                    self.assertEqual(info.skewed, int(e["skew_degrees"] > 0.01))
                    # A chart with REF/ points only is georeferenced by a fit to them.
                    self.assertEqual(info.georeferenced, 1)
                    field = {name: lib.bsbchart_get_field(chart.handle, number).decode()
                             for name, number in self.FIELDS.items()}
                    self.assertEqual(field["name"], e["name"])
                    self.assertEqual(field["number"], e["number"])
                    self.assertEqual(float(field["scale"]), e["scale"])
                    self.assertEqual(field["datum"], e["datum"])
                    self.assertEqual(field["projection"], "MERCATOR")
                    self.assertEqual(int(field["edition"]), e["edition"])
                    palettes = {lib.bsbchart_palette_key(i).decode()[:3] for i in range(8)
                                if info.palettes & (1 << i)}
                    self.assertEqual(palettes, set(e["palettes"]))
                finally:
                    chart.close()


class Georeference(unittest.TestCase):
    def grid(self, e, steps=12):
        for j in range(steps + 1):
            for i in range(steps + 1):
                yield e["width"] * i / steps, e["height"] * j / steps

    def test_polynomials_agree_with_the_projection_within_a_tenth_of_a_pixel(self):
        worst_overall = 0.0
        for e in charts():
            if e["georeference"] != "polynomials":
                continue
            with self.subTest(chart=e["file"]):
                chart = Chart(e)
                try:
                    worst = 0.0
                    x, y = ctypes.c_double(), ctypes.c_double()
                    for column, row in self.grid(e):
                        # Pixel to world through PWX/ PWY/, back through the projection.
                        self.assertEqual(lib.bsbchart_pixel_to_world(chart.handle, column, row, ctypes.byref(x),
                                                                     ctypes.byref(y), None), 0)
                        back = chart.to_pixel(x.value, y.value)
                        worst = max(worst, math.hypot(back[0] - column, back[1] - row))
                        # World to pixel through WPX/ WPY/.
                        lon, lat = chart.to_world(column, row)
                        self.assertEqual(lib.bsbchart_world_to_pixel(chart.handle, lon, lat, ctypes.byref(x),
                                                                     ctypes.byref(y), None), 0)
                        worst = max(worst, math.hypot(x.value - column, y.value - row))
                    self.assertLess(worst, FIT_LIMIT)
                    self.assertLess(e["polynomial_fit_error_px"], FIT_LIMIT)
                    worst_overall = max(worst_overall, worst)
                finally:
                    chart.close()
        print("\nworst polynomial fit error: %.4f pixels" % worst_overall, file=sys.stderr)

    def test_reference_points_cutline_and_datum_shift_agree_with_the_projection(self):
        for e in charts():
            with self.subTest(chart=e["file"]):
                chart = Chart(e)
                chart.close()
                records = header_records(chart.path)
                refs = [[float(v) for v in line.split(",")[1:]] for line in records if line.startswith("REF/")]
                self.assertGreaterEqual(len(refs), 4)
                for column, row, lat, lon in refs:
                    x, y = chart.to_pixel(lon, lat)
                    self.assertLess(math.hypot(x - column, y - row), 0.001, (column, row))
                ply = [[float(v) for v in line.split(",")[1:]] for line in records if line.startswith("PLY/")]
                self.assertEqual(len(ply), len(e["cutline_latlon"]))
                for (lat, lon), (column, row) in zip(ply, e["cutline_pixels"]):
                    x, y = chart.to_pixel(lon, lat)
                    self.assertLess(math.hypot(x - column, y - row), 0.001)
                dtm = [line for line in records if line.startswith("DTM/")]
                self.assertEqual([float(v) for v in dtm[0][4:].split(",")],
                                 [e["datum_shift_arcsec"]["lat"], e["datum_shift_arcsec"]["lon"]])


class Pictures(unittest.TestCase):
    def test_overlapping_charts_agree_on_land_and_water(self):
        """Random positions where two charts overlap, away from the shore
        and from lettering: both show land, or both water."""
        land = colour_indices("land", "built-up")
        water = colour_indices("paper", "water 0-5 m", "water 5-10 m", "water 10-20 m")
        entries = catalogue["charts"]
        if LARGE:
            entries = [e for e in entries if e["file"] in ("carreg-large.kap", "carreg-overview.kap")]
        opened = [Chart(e) for e in entries]
        rng = random.Random(22)
        compared = {"land": 0, "water": 0}
        try:
            for a in range(len(opened)):
                for b in range(a + 1, len(opened)):
                    self.compare_pair(opened[a], opened[b], rng, land, water, compared)
        finally:
            for chart in opened:
                chart.close()
        print("\nland and water compared at %d and %d positions" % (compared["land"], compared["water"]),
              file=sys.stderr)
        self.assertGreaterEqual(compared["land"] + compared["water"], 40 if LARGE else 300)
        self.assertGreaterEqual(min(compared.values()), 10)

    def compare_pair(self, one, other, rng, land, water, compared):
        # The overlap of the two cutlines' boxes, in WGS84.
        def box(chart):
            points = [chart.pixel_to_wgs84(x, y) for x, y in chart.cutline]
            return (min(p[0] for p in points), min(p[1] for p in points),
                    max(p[0] for p in points), max(p[1] for p in points))
        b1, b2 = box(one), box(other)
        west, south = max(b1[0], b2[0]), max(b1[1], b2[1])
        east, north = min(b1[2], b2[2]), min(b1[3], b2[3])
        if west >= east or south >= north:
            return
        # Windows span three pixels of the coarser chart either side.
        metres = 3 * max(one.entry["projection"]["metres_per_pixel"], other.entry["projection"]["metres_per_pixel"])
        tries = 0
        taken = 0
        while taken < 60 and tries < 400:
            tries += 1
            lon, lat = rng.uniform(west, east), rng.uniform(south, north)
            if not all(chart.inside_cutline(*chart.wgs84_to_pixel(lon, lat), margin=20) for chart in (one, other)):
                continue
            kinds = [classify(chart, lon, lat, metres, land, water) for chart in (one, other)]
            if None in kinds:
                continue
            taken += 1
            self.assertEqual(kinds[0], kinds[1], "%s and %s at %.6f, %.6f" % (
                one.entry["file"], other.entry["file"], lon, lat))
            compared[kinds[0]] += 1

    def test_the_collar_outside_the_cutline_holds_only_lettering(self):
        lettering = colour_indices("paper", "black", "magenta")
        tints = colour_indices("land", "water 0-5 m", "water 5-10 m")
        rng = random.Random(7)
        for e in charts():
            with self.subTest(chart=e["file"]):
                chart = Chart(e)
                try:
                    outside, inside = [], set()
                    tries = 0
                    while len(outside) < 80 and tries < 6000:
                        tries += 1
                        column, row = rng.randrange(e["width"]), rng.randrange(e["height"])
                        centre = (column + 0.5, row + 0.5)
                        edge = min(segment_distance(*centre, chart.cutline[i], chart.cutline[(i + 1) % len(chart.cutline)])
                                   for i in range(len(chart.cutline)))
                        if edge < 12:
                            continue
                        index = chart.indices(column, row, column, row)[0][0]
                        if chart.inside_cutline(*centre):
                            inside.add(index)
                        else:
                            outside.append((index, column, row))
                    self.assertEqual(len(outside), 80)
                    for index, column, row in outside:
                        self.assertIn(index, lettering, (column, row))
                    # The ground shows inside: tints of land or shallow water.
                    self.assertTrue(inside & tints, inside)
                finally:
                    chart.close()


class SkewedWindows(unittest.TestCase):
    def test_the_skewed_chart_comes_back_upright_in_world_windows(self):
        """A world window of the turned approach chart shows land and water
        where the upright charts show them: its rows run east, its columns
        south."""
        land = colour_indices("land", "built-up")
        water = colour_indices("paper", "water 0-5 m", "water 5-10 m", "water 10-20 m")
        entries = catalogue["charts"]
        skewed = Chart(next(e for e in entries if e["skew_degrees"] > 0.01))
        upright = [Chart(e) for e in entries if e["skew_degrees"] == 0.0]
        try:
            lon, lat = skewed.pixel_to_wgs84(*skewed.entry["projection"]["pivot_pixel"])
            half_lon, half_lat = 0.024, 0.011
            corners = [(lon - half_lon, lat + half_lat), (lon + half_lon, lat + half_lat),
                       (lon + half_lon, lat - half_lat), (lon - half_lon, lat - half_lat)]
            self.assertTrue(all(skewed.inside_cutline(*skewed.wgs84_to_pixel(*c), margin=5) for c in corners))
            west, north, east, south = lon - half_lon, lat + half_lat, lon + half_lon, lat - half_lat
            # The window is asked for in the chart's own datum (WGS84 here).
            rows = skewed.world_window(west, north, east, south)
            height, width = len(rows), len(rows[0])
            rng = random.Random(3)
            compared = {"land": 0, "water": 0}
            for _ in range(400):
                i, j = rng.randrange(4, width - 4), rng.randrange(4, height - 4)
                here = kind_of([line[i - 3:i + 4] for line in rows[j - 3:j + 4]], land, water)
                if here is None:
                    continue
                at = (west + (i + 0.5) / width * (east - west), north - (j + 0.5) / height * (north - south))
                finest = min((c for c in upright if c.inside_cutline(*c.wgs84_to_pixel(*at), margin=20)),
                             key=lambda c: c.entry["projection"]["metres_per_pixel"], default=None)
                if finest is None:
                    continue
                metres = 5 * skewed.entry["projection"]["metres_per_pixel"]
                there = classify(finest, *at, metres, land, water)
                if there is None:
                    continue
                self.assertEqual(here, there, "output pixel %d, %d at %.6f, %.6f on %s" % (
                    i, j, *at, finest.entry["file"]))
                compared[here] += 1
            print("\nskewed world window: land and water compared at %d and %d positions"
                  % (compared["land"], compared["water"]), file=sys.stderr)
            self.assertGreaterEqual(min(compared.values()), 10)
        finally:
            for chart in [skewed, *upright]:
                chart.close()


class Generator(unittest.TestCase):
    def test_the_same_folder_comes_out_every_time(self):
        again = os.path.join(work, "again")
        subprocess.run([GENERATOR, again], check=True, capture_output=True)
        self.assertEqual(sorted(os.listdir(again)), sorted(os.listdir(folder)))
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f1, open(os.path.join(again, name), "rb") as f2:
                self.assertEqual(f1.read(), f2.read(), name)

    def test_usage(self):
        for args in [[], ["a", "b"], ["--large", "--harbour-sheets", "x"], ["--bogus", "x"]]:
            with self.subTest(args=args):
                result = subprocess.run([GENERATOR, *args], capture_output=True, encoding="utf-8")
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: bsbchart-samples", result.stderr)


if __name__ == "__main__":
    # With --large only what concerns the large chart runs: the folder's
    # make-up and the generator's output are checked once, without it.
    classes = [Metadata, Georeference, Pictures] + ([] if LARGE else [Portfolio, SkewedWindows, Generator])
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in classes)
    sys.exit(0 if unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful() else 1)
