#!/usr/bin/env python3
"""bsbchart serve as a chart plotter in a real browser: headless Chromium
driven by Selenium on the sample portfolio, with what the page shows held
against independent references: the library's own tiles of each chart
(viewer_reference), the projection the sample generator drew with
(charts.json), a great circle worked out here, and a second map client
(OpenLayers from npm) on the same tiles.

    viewer_test.py BSBCHART BSBCHART_SAMPLES VIEWER_REFERENCE OPENLAYERS_DIR

Screenshots are kept in the working directory's viewer-screenshots/ (the
build tree under make check). Fails, with the packages to install, when the
browser, its driver, Selenium or Pillow is missing.
"""
import functools
import http.server
import io
import json
import math
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import serve_process

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
INSTALL = "apt-get install chromium chromium-driver python3-selenium python3-pil"

missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.access(path, os.X_OK)]
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    missing.append("the Python module selenium")
try:
    from PIL import Image
except ImportError:
    missing.append("the Python module PIL")
if missing:
    print("viewer test: missing " + ", ".join(missing) + "; install them with: " + INSTALL)
    sys.exit(1)

COMMAND, GENERATOR, REFERENCE, OPENLAYERS = sys.argv[1:5]
del sys.argv[1:5]

WINDOW = (1000, 760)
SHOTS = os.path.abspath("viewer-screenshots")
USAGE = ("usage: bsbchart serve FOLDER|CHART... [--port N] [--bind ADDRESS] [--host NAME]... [--cache MB] "
         "[--nmea SOURCE] [--log]")
RGB, NIGHT = 0, 3
EARTH_RADIUS = 6371008.8  # the page's sphere; a nautical mile is 1852 m

work = charts = server = driver = base = feed = None
catalogue = None  # charts.json of the generator


# ---- own ship: the server connects to this test as to a marine gateway

class Feed:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.connection = None

    def send(self, *bodies):
        if self.connection is None:
            self.connection, _ = self.listener.accept()
        data = "".join(sentence(b) + "\r\n" for b in bodies)
        self.connection.sendall(data.encode("ascii"))


def sentence(body):
    checksum = 0
    for c in body:
        checksum ^= ord(c)
    return "$%s*%02X" % (body, checksum)


def nmea_angle(value, degree_digits, positive, negative):
    minutes = abs(value) * 60
    return "%0*d%07.4f" % (degree_digits, int(minutes // 60), minutes % 60), positive if value >= 0 else negative


def rmc(lat, lon, speed, course):
    la, ns = nmea_angle(lat, 2, "N", "S")
    lo, ew = nmea_angle(lon, 3, "E", "W")
    return "GPRMC,120000.00,A,%s,%s,%s,%s,%.1f,%.1f,131226,,,A" % (la, ns, lo, ew, speed, course)


# ---- setting up

def setUpModule():
    global work, charts, server, driver, base, feed, catalogue
    work = tempfile.mkdtemp(prefix="bsbchart-plotter-")
    charts = os.path.join(work, "charts")
    subprocess.run([GENERATOR, charts], check=True, capture_output=True)
    with open(os.path.join(charts, "charts.json")) as f:
        catalogue = json.load(f)
    # Files a folder may hold that are not charts, or not whole ones.
    with open(os.path.join(charts, "notes.KAP"), "w") as f:
        f.write("not a chart\n")
    with open(os.path.join(charts, "carreg-harbour.kap"), "rb") as f:
        head = f.read(3000)
    os.makedirs(os.path.join(charts, "broken"))
    with open(os.path.join(charts, "broken", "cut.kap"), "wb") as f:
        f.write(head)
    os.makedirs(SHOTS, exist_ok=True)
    feed = Feed()
    server, base = serve_process.start_server(COMMAND, charts, "--nmea", "tcp://127.0.0.1:%d" % feed.port)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + os.path.join(work, "profile"),
                     "--window-size=%d,%d" % WINDOW, "--force-device-scale-factor=1",
                     "--force-color-profile=srgb", "--hide-scrollbars"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(20)


def tearDownModule():
    if driver:
        driver.quit()
    if server:
        serve_process.stop_server(server)
    shutil.rmtree(work, ignore_errors=True)


# ---- references

def sheet(file_name):
    return next(c for c in catalogue["charts"] if c["file"] == file_name)


def cutline(file_name):
    """The chart's border on WGS84, as the generator drew it: (lon, lat) pairs."""
    c = sheet(file_name)
    shift = c["datum_shift_arcsec"]
    return [(lon + shift["lon"] / 3600, lat + shift["lat"] / 3600) for lat, lon in c["cutline_latlon"]]


def inside(polygon, lon, lat):
    result = False
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        if (y1 > lat) != (y2 > lat) and lon < (x2 - x1) * (lat - y1) / (y2 - y1) + x1:
            result = not result
    return result


def centroid(file_name):
    points = cutline(file_name)
    return sum(p[0] for p in points) / len(points), sum(p[1] for p in points) / len(points)


@functools.lru_cache(maxsize=None)
def library_tile(file_name, z, x, y, palette=RGB):
    """The library's own tile of one chart: 256 x 256 RGBA."""
    out = os.path.join(work, "tile.rgba")
    subprocess.run([REFERENCE, os.path.join(charts, file_name), "tile", str(z), str(x), str(y), str(palette), "0",
                    out], check=True, capture_output=True)
    with open(out, "rb") as f:
        return Image.frombytes("RGBA", (256, 256), f.read())


def great_circle(lat1, lon1, lat2, lon2):
    """Metres and initial bearing by the spherical law of cosines and vectors
    (not the page's haversine)."""
    def vector(lat, lon):
        la, lo = math.radians(lat), math.radians(lon)
        return (math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la))
    a, b = vector(lat1, lon1), vector(lat2, lon2)
    cross = (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])
    angle = math.atan2(math.sqrt(sum(c * c for c in cross)), sum(p * q for p, q in zip(a, b)))
    north = (-math.sin(math.radians(lat1)) * math.cos(math.radians(lon1)),
             -math.sin(math.radians(lat1)) * math.sin(math.radians(lon1)), math.cos(math.radians(lat1)))
    east = (-math.sin(math.radians(lon1)), math.cos(math.radians(lon1)), 0.0)
    to_b = [q - p * sum(x * y for x, y in zip(a, b)) for p, q in zip(a, b)]
    bearing = math.degrees(math.atan2(sum(x * y for x, y in zip(to_b, east)),
                                      sum(x * y for x, y in zip(to_b, north)))) % 360
    return angle * EARTH_RADIUS, bearing


# ---- the page

def fetch_json(path):
    with urllib.request.urlopen(base + path, timeout=20) as response:
        return json.loads(response.read())


def wait_for(condition, what, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


SETTLED = """
const p = window.plotter;
if (!p || !p.ready) return false;
if (p.map._animatingZoom || (p.map._panAnim && p.map._panAnim._inProgress)) return false;
const tiles = [...document.querySelectorAll('.leaflet-tile-container img')];
// Loaded and faded in.
return tiles.length > 0 && !p.tiles._loading &&
  tiles.every(t => t.complete && getComputedStyle(t).opacity === '1' && getComputedStyle(t.parentNode).opacity === '1');
"""


def settle():
    wait_for(lambda: driver.execute_script(SETTLED), "the tiles to load")
    driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")


def open_page(lat, lon, zoom, palette="day", graticule=False):
    driver.get("about:blank")
    driver.get("%s/#%.6f/%.6f/%d/%s" % (base, lat, lon, zoom, palette))
    wait_for(lambda: driver.execute_script("return window.plotter && window.plotter.ready"), "the page")
    if not graticule:
        driver.execute_script("plotter.map.removeLayer(plotter.graticule)")
    settle()


def screenshot(name):
    png = driver.get_screenshot_as_png()
    with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
        f.write(png)
    return Image.open(io.BytesIO(png)).convert("RGB")


def screen_point(lat, lon):
    """The whole viewport pixel nearest to a position (events take whole pixels)."""
    return tuple(round(v) for v in driver.execute_script(
        "const p = plotter.map.latLngToContainerPoint([arguments[0], arguments[1]]);"
        "const r = plotter.map.getContainer().getBoundingClientRect(); return [p.x + r.left, p.y + r.top];",
        lat, lon))


def position_at(x, y):
    """The position of a viewport point by the map's projection."""
    return tuple(driver.execute_script(
        "const r = plotter.map.getContainer().getBoundingClientRect();"
        "const ll = plotter.map.containerPointToLatLng([arguments[0] - r.left, arguments[1] - r.top]);"
        "return [ll.lat, ll.lng];", x, y))


def degrees_minutes(value, digits, positive, negative):
    """As a sailor reads it: 049° 36.000′ N (worked out here, not by the page)."""
    thousandths = round(abs(value) * 60000)
    return "%0*d° %06.3f′ %s" % (digits, thousandths // 60000, thousandths % 60000 / 1000,
                                 positive if value >= 0 else negative)


def shown_position(lat, lon):
    return degrees_minutes(lat, 2, "N", "S") + " " + degrees_minutes(lon, 3, "E", "W")


def normal(text):
    return " ".join(text.split())


def tile_of(lon, lat, z):
    n = 2 ** z
    x = (lon + 180) / 360 * n
    y = (1 - math.log(math.tan(math.radians(lat)) + 1 / math.cos(math.radians(lat))) / math.pi) / 2 * n
    return x, y


def agreement(shot, file_name, z, lon, lat, radius=300):
    """The share of sampled screen pixels around (lon, lat) that have the
    colour of the chart's own tile there, among those the chart covers."""
    fx, fy = tile_of(lon, lat, z)
    centre_x, centre_y = fx * 256, fy * 256
    rect = driver.execute_script("const r = plotter.map.getContainer().getBoundingClientRect();"
                                 "return [r.left, r.top, r.right, r.bottom];")
    same = total = 0
    for dy in range(-radius, radius + 1, 23):
        for dx in range(-radius, radius + 1, 29):
            gx, gy = int(centre_x + dx), int(centre_y + dy)
            r, g, b, a = library_tile(file_name, z, gx // 256, gy // 256).getpixel((gx % 256, gy % 256))
            shown = screen_colour(shot, z, gx, gy, rect)
            if a == 0 or shown is None:
                continue
            total += 1
            same += (r, g, b) == shown
    return same / total if total else 0.0


_origin_cache = {}


def screen_colour(shot, z, gx, gy, rect):
    key = (driver.current_url, z)
    if key not in _origin_cache:
        _origin_cache.clear()
        # The container point of global pixel (0, 0) at this zoom.
        _origin_cache[key] = driver.execute_script(
            "const m = plotter.map; const o = m.getPixelOrigin(); const p = m._getMapPanePos();"
            "return [p.x - o.x, p.y - o.y];")
    ox, oy = _origin_cache[key]
    x, y = rect[0] + ox + gx, rect[1] + oy + gy
    if not (rect[0] + 60 <= x < rect[2] - 10 and rect[1] + 10 <= y < rect[3] - 80):
        return None  # under the controls
    return shot.getpixel((int(x), int(y)))


def zoom():
    return driver.execute_script("return plotter.map.getZoom()")


def centre():
    return tuple(driver.execute_script("const c = plotter.map.getCenter(); return [c.lat, c.lng];"))


def text(element_id):
    return driver.find_element(By.ID, element_id).text


class QuiltTest(unittest.TestCase):
    """The map shows the library's tiles, the most detailed chart where it is needed."""

    def test_portfolio_matches_the_library_tiles(self):
        # At zoom 10 only the overview is drawn: the coastal charts are more
        # than 8 chart pixels to a screen pixel there and covered by it.
        lon, lat = centroid("carreg-overview.kap")
        open_page(lat, lon, 10)
        shot = screenshot("portfolio-z10")
        self.assertGreater(agreement(shot, "carreg-overview.kap", 10, lon, lat), 0.97)

    def test_harbour_zoom_brings_the_most_detailed_chart(self):
        lon, lat = centroid("carreg-harbour.kap")
        covering = [c["file"] for c in catalogue["charts"] if inside(cutline(c["file"]), lon, lat)]
        self.assertGreaterEqual(len(covering), 3, covering)
        # At zoom 11 the harbour plan (1 m a pixel) is far more detailed than
        # the screen and a coastal chart covers it; at 15 it is drawn on top.
        for z, expected in ((11, {"carreg-east.kap", "carreg-west.kap"}), (15, {"carreg-harbour.kap"})):
            open_page(lat, lon, z)
            shot = screenshot("harbour-z%d" % z)
            scores = {name: agreement(shot, name, z, lon, lat, radius=200) for name in covering}
            best = max(scores, key=scores.get)
            self.assertIn(best, expected, scores)
            self.assertGreater(scores[best], 0.97, scores)

    def test_outlines_on_and_off(self):
        lon, lat = centroid("carreg-overview.kap")
        open_page(lat, lon, 10)
        outline_paths = "return document.querySelectorAll('path[stroke=\"#c0287f\"]').length"
        self.assertEqual(driver.execute_script(outline_paths), 0)
        driver.find_element(By.ID, "outlines").click()
        wait_for(lambda: driver.execute_script(outline_paths) == 5, "five outlines")
        screenshot("outlines")
        # The harbour's outline passes through its cutline's first corner.
        corner_lon, corner_lat = cutline("carreg-harbour.kap")[0]
        bounds = driver.execute_script(
            "const l = plotter.outlines.getLayers().find(l => l.chartId === 'carreg-harbour');"
            "const b = l.getBounds(); return [b.getWest(), b.getSouth(), b.getEast(), b.getNorth()];")
        self.assertTrue(bounds[0] - 1e-9 <= corner_lon <= bounds[2] + 1e-9 and
                        bounds[1] - 1e-9 <= corner_lat <= bounds[3] + 1e-9, (bounds, corner_lon, corner_lat))
        driver.find_element(By.ID, "outlines").click()
        wait_for(lambda: driver.execute_script(outline_paths) == 0, "no outlines")

    def test_chart_list_and_files_left_out(self):
        listed = fetch_json("/api/charts")
        self.assertEqual(sorted(c["file"] for c in listed["charts"]), sorted(c["file"] for c in catalogue["charts"]))
        self.assertEqual(sorted(os.path.basename(f["path"]) for f in listed["failures"]), ["cut.kap", "notes.KAP"])
        open_page(49.57, -7.48, 10)
        entries = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#chart-list button")]
        self.assertEqual(len(entries), 5)
        self.assertTrue(entries[0].startswith("CARREG COAST — 1:250,000"), entries)
        self.assertIn("cut.kap", text("failures"))


class TileFileTest(unittest.TestCase):
    """Each tile the server sends decodes to the library's own tile."""

    def test_chart_tiles_decode_to_the_library_tiles(self):
        # Every zoom of one chart at its middle: zoomed out the tiles are
        # averaged (RGBA, more than 256 colours), zoomed in indexed.
        name = "carreg-approach.kap"
        info = fetch_json("/api/charts")
        chart = next(c for c in info["charts"] if c["file"] == name)
        lon, lat = centroid(name)
        kinds = set()
        for z in range(chart["minzoom"], chart["maxzoom"] + 1):
            fx, fy = tile_of(lon, lat, z)
            with urllib.request.urlopen(base + "/charts/%s/tiles/%d/%d/%d.png" % (chart["id"], z, fx, fy),
                                        timeout=30) as response:
                png = response.read()
            kinds.add(png[25])  # the header's colour type
            served = Image.open(io.BytesIO(png)).convert("RGBA")
            own = library_tile(name, z, int(fx), int(fy))
            differ = sum(1 for t, o in zip(served.getdata(), own.getdata()) if t != (o if o[3] else (0, 0, 0, 0)))
            self.assertEqual(differ, 0, "zoom %d" % z)
        self.assertEqual(kinds, {3, 6})  # indexed and RGBA both met


class ClickTest(unittest.TestCase):
    def test_click_lists_the_charts_there_most_detailed_first(self):
        lon, lat = centroid("carreg-harbour.kap")
        open_page(lat, lon, 13)
        x, y = screen_point(lat, lon)
        driver.execute_script("document.elementFromPoint(arguments[0], arguments[1]).dispatchEvent("
                              "new MouseEvent('click', {bubbles: true, clientX: arguments[0], clientY: arguments[1]}))",
                              x, y)
        wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#here-list button"), "the charts here")
        shown = [b.get_attribute("data-chart") for b in driver.find_elements(By.CSS_SELECTOR, "#here-list button")]
        clicked_lat, clicked_lon = position_at(x, y)
        expected = [c for c in catalogue["charts"] if inside(cutline(c["file"]), clicked_lon, clicked_lat)]
        self.assertEqual(sorted(shown), sorted(c["file"][:-4] for c in expected))
        scales = [sheet(name + ".kap")["scale"] for name in shown]
        self.assertEqual(scales, sorted(scales))
        first = driver.find_element(By.CSS_SELECTOR, "#here-list li:first-child button")
        self.assertIn("PORT CARREG HARBOUR — 1:10,000, edition", first.text)
        first.click()
        wait_for(lambda: "PORT CARREG HARBOUR" in text("details-name"), "the chart's details")
        settle()
        # Picked, the chart fills the view.
        west, south, east, north = next(c for c in fetch_json("/api/charts")["charts"]
                                        if c["id"] == "carreg-harbour")["bounds"]
        view = driver.execute_script("const b = plotter.map.getBounds();"
                                     "return [b.getWest(), b.getSouth(), b.getEast(), b.getNorth()];")
        self.assertTrue(view[0] <= west and view[1] <= south and view[2] >= east and view[3] >= north, view)
        self.assertLess(view[2] - view[0], 4 * (east - west), view)
        self.assertIn("Scale\n1:10,000", text("details"))
        screenshot("click-details")


class MeasureTest(unittest.TestCase):
    def test_distance_and_bearing_between_two_clicks(self):
        open_page(49.57, -7.45, 11)
        points = ((49.52, -7.62), (49.63, -7.30))
        driver.find_element(By.ID, "measure-button").click()
        for lat, lon in points:
            x, y = screen_point(lat, lon)
            driver.execute_script(
                "document.elementFromPoint(arguments[0], arguments[1]).dispatchEvent("
                "new MouseEvent('click', {bubbles: true, clientX: arguments[0], clientY: arguments[1]}))", x, y)
        result = wait_for(lambda: driver.execute_script("return plotter.lastMeasure"), "a measurement")
        ends = driver.execute_script("return plotter.measureLayer.getLayers().filter(l => l.getRadius)"
                                     ".map(l => [l.getLatLng().lat, l.getLatLng().lng])")
        for (lat, lon), (got_lat, got_lon) in zip(points, ends):
            self.assertAlmostEqual(got_lat, lat, delta=0.001)
            self.assertAlmostEqual(got_lon, lon, delta=0.001)
        metres, bearing = great_circle(*ends[0], *ends[1])
        self.assertAlmostEqual(result["metres"] / metres, 1, delta=0.001)
        self.assertAlmostEqual(result["miles"], metres / 1852, delta=metres / 1852 * 0.001)
        self.assertAlmostEqual(result["bearing"], bearing, delta=0.1)
        shown = text("measure-result")
        self.assertIn("%.2f NM" % (metres / 1852), shown)
        self.assertIn("%05.1f° T" % bearing, shown)
        screenshot("measure")


GOTO_TARGET = (49.5753333333, -7.4516666667)
GOTO_FORMS = (
    "49.5753333333 -7.4516666667",
    "49.5753333333, -7.4516666667",
    "49,5753333333 -7,4516666667",
    "N 49° 34.520' W 007° 27.100'",
    "49°34.520'N 7°27.100'W",
    "49°34,520'N 007°27,100'W",
    "49 34.52 N 7 27.1 W",
    "N49 34.52 W7 27.1",
    "W 7° 27.1' N 49° 34.52'",
    "49° 34′ 31.2″ N 7° 27′ 6″ W",
)


class GoToTest(unittest.TestCase):
    def test_each_accepted_form_goes_there(self):
        open_page(49.5, -7.6, 11)
        for form in GOTO_FORMS:
            with self.subTest(form=form):
                box = driver.find_element(By.ID, "goto-input")
                box.clear()
                box.send_keys(form)
                driver.find_element(By.ID, "goto-button").click()
                lat, lon = wait_for(lambda: centre() if abs(centre()[0] - GOTO_TARGET[0]) < 1e-5 else None,
                                    "the map to go to " + form, timeout=10)
                self.assertAlmostEqual(lon, GOTO_TARGET[1], delta=1e-5)
                self.assertNotIn("refused", driver.find_element(By.ID, "goto-message").get_attribute("class"))
                self.assertEqual(normal(text("goto-message")), shown_position(*GOTO_TARGET))
                driver.execute_script("plotter.map.setView([49.5, -7.6], 11, {animate: false})")

    def test_ambiguous_input_is_refused_with_a_message(self):
        open_page(49.5, -7.6, 11)
        for form in ("49 34.52 7", "49,5,7,4", "N 49 34.52 7 27.1 W", "49 34.52 N -7 27.1 W", "95 4", "harbour"):
            with self.subTest(form=form):
                box = driver.find_element(By.ID, "goto-input")
                box.clear()
                box.send_keys(form)
                driver.find_element(By.ID, "goto-button").click()
                wait_for(lambda: "refused" in driver.find_element(By.ID, "goto-message").get_attribute("class"),
                         "the refusal")
                self.assertTrue(text("goto-message"))
                lat, lon = centre()
                self.assertAlmostEqual(lat, 49.5, delta=1e-6)
                self.assertAlmostEqual(lon, -7.6, delta=1e-6)
        screenshot("goto-refused")

    def test_the_parser_table_in_node_and_page_agree(self):
        # The same file the page loads, run by Node where it is installed:
        # the parser does not lean on the browser.
        node = shutil.which("node")
        script = os.path.join(os.path.dirname(COMMAND), "viewer", "position.js")
        forms = list(GOTO_FORMS) + ["49 34.52 7"]
        page = driver.execute_script("return arguments[0].map(f => position.parsePosition(f))", forms)
        if node:
            out = subprocess.run([node, "-e", "const p = require(process.argv[1]);"
                                  "console.log(JSON.stringify(JSON.parse(process.argv[2]).map(p.parsePosition)))",
                                  script, json.dumps(forms)], capture_output=True, encoding="utf-8", check=True)
            self.assertEqual(json.loads(out.stdout), page)
        self.assertEqual([r["ok"] for r in page], [True] * len(GOTO_FORMS) + [False])


class ShipTest(unittest.TestCase):
    def ship(self):
        return driver.execute_script(
            "const m = plotter.shipMarker, e = m.getElement();"
            "return e ? {lat: m.getLatLng().lat, lon: m.getLatLng().lng, heading: e.dataset.heading,"
            " condition: document.getElementById('ship-status').dataset.condition,"
            " track: plotter.track.getLatLngs().map(p => [p.lat, p.lng])} : null")

    def test_own_ship_follows_the_feed_then_shows_no_fix(self):
        open_page(49.60, -7.50, 12)
        driver.find_element(By.ID, "follow").click()
        route = ((49.600, -7.500), (49.605, -7.495), (49.610, -7.490))
        for k, (lat, lon) in enumerate(route):
            feed.send(rmc(lat, lon, 6.0, 40.0), "HEHDT,%.1f,T" % (35.0 + k))
            wait_for(lambda: (lambda s: s and abs(s["lat"] - lat) < 1e-6 and abs(s["lon"] - lon) < 1e-6 and
                              float(s["heading"]) == 35.0 + k and s["condition"] == "fix")(self.ship()),
                     "the ship at point %d" % k)
        state = self.ship()
        self.assertEqual(len(state["track"]), 3)
        for (lat, lon), (got_lat, got_lon) in zip(route, state["track"]):
            self.assertAlmostEqual(got_lat, lat, delta=1e-6)
            self.assertAlmostEqual(got_lon, lon, delta=1e-6)
        # Follow mode keeps the ship in the middle.
        lat, lon = centre()
        pixel = 360 / (256 * 2 ** 12)
        self.assertAlmostEqual(lat, route[-1][0], delta=pixel)
        self.assertAlmostEqual(lon, route[-1][1], delta=pixel)
        transform = driver.execute_script("return plotter.shipMarker.getElement().querySelector('svg').style.transform")
        self.assertEqual(transform, "rotate(37deg)")
        self.assertIn("SOG 6.0 kn", text("ship-status"))
        self.assertIn("HDG 037°", text("ship-status"))
        screenshot("own-ship")
        # Garbage and bad checksums change nothing.
        feed.connection.sendall(b"$GPRMC,garbage*00\r\n" + b"x" * 5000 + b"\r\n" +
                                sentence(rmc(10.0, 10.0, 1, 1)).replace("*", "*F").encode() + b"\r\n")
        feed.send("GPRMC,120005.00,V,,,,,,,131226,,,N")
        wait_for(lambda: self.ship()["condition"] == "nofix", "no fix")
        self.assertIn("No fix", text("ship-status"))
        self.assertAlmostEqual(self.ship()["lat"], route[-1][0], delta=1e-6)
        screenshot("own-ship-no-fix")
        # Fixed again, then the feed goes quiet: stale, then no fix.
        feed.send(rmc(49.611, -7.489, 6.0, 40.0))
        wait_for(lambda: self.ship()["condition"] == "fix", "the fix again")
        wait_for(lambda: self.ship()["condition"] == "stale", "a stale feed", timeout=15)
        self.assertIn("Stale", text("ship-status"))
        wait_for(lambda: self.ship()["condition"] == "nofix", "no fix once the feed stops", timeout=30)
        driver.find_element(By.ID, "follow").click()


class LooksTest(unittest.TestCase):
    def brightness(self, shot):
        pixels = list(shot.resize((100, 76)).getdata())
        return sum(sum(p) for p in pixels) / (3 * len(pixels))

    def test_night_darkens_the_whole_page(self):
        lon, lat = centroid("carreg-harbour.kap")
        open_page(lat, lon, 13)
        day = self.brightness(screenshot("day"))
        Select(driver.find_element(By.ID, "palette-select")).select_by_value("night")
        wait_for(lambda: driver.execute_script(
            "return [...document.querySelectorAll('.leaflet-tile-container img')].some(i => i.src.includes('palette=ngt'))"),
            "night tiles")
        settle()
        shot = screenshot("night")
        self.assertLess(self.brightness(shot), day / 3)
        for selector in ("body", "#panel", "header#top", "footer#status"):
            colour = driver.execute_script("return getComputedStyle(document.querySelector(arguments[0]))"
                                           ".backgroundColor", selector)
            channels = [int(v) for v in colour[colour.index("(") + 1:colour.index(")")].split(",")[:3]]
            self.assertLess(max(channels), 30, (selector, colour))
        # Night tiles are the library's NGT/ colours.
        fx, fy = tile_of(lon, lat, 13)
        # (The approach chart is the most detailed one drawn there at zoom 13.)
        tile = fetch_png("/tiles/13/%d/%d.png?palette=ngt" % (fx, fy))
        own = library_tile("carreg-approach.kap", 13, int(fx), int(fy), NIGHT)
        opaque = [(t[:3], o[:3]) for t, o in zip(tile.getdata(), own.getdata()) if o[3] == 255]
        self.assertTrue(opaque)
        self.assertEqual(sum(1 for t, o in opaque if t == o), len(opaque))
        # The view, palette included, is in the address: a reload keeps it.
        url = driver.current_url
        self.assertTrue(url.endswith("/13/night"), url)
        driver.refresh()
        wait_for(lambda: driver.execute_script("return window.plotter && window.plotter.ready"), "the page")
        self.assertEqual(driver.execute_script("return plotter.state.palette"), "night")
        self.assertEqual(zoom(), 13)
        self.assertAlmostEqual(centre()[0], lat, delta=1e-4)
        Select(driver.find_element(By.ID, "palette-select")).select_by_value("day")

    def test_phone_layout(self):
        driver.set_window_size(390, 844)
        try:
            width = driver.execute_script("return window.innerWidth")
            open_page(49.60, -7.50, 12, graticule=True)
            self.assertTrue(driver.execute_script("return document.body.classList.contains('panel-closed')"))
            map_box = driver.execute_script("return plotter.map.getContainer().getBoundingClientRect().width")
            self.assertEqual(map_box, width)
            # Nothing sticks out sideways.
            self.assertLessEqual(driver.execute_script("return document.documentElement.scrollWidth"), width)
            screenshot("phone")
            driver.find_element(By.ID, "panel-toggle").click()
            panel = driver.execute_script("return document.getElementById('panel').getBoundingClientRect().toJSON()")
            self.assertGreater(panel["width"], 200)
            self.assertLessEqual(panel["right"], width)
            screenshot("phone-panel")
            driver.find_element(By.ID, "panel-toggle").click()
            # A long press (the browser's context menu event) gives the position there.
            x, y = screen_point(49.60, -7.50)
            lat, lon = position_at(x, y)
            driver.execute_script(
                "document.elementFromPoint(arguments[0], arguments[1]).dispatchEvent(new MouseEvent('contextmenu',"
                " {bubbles: true, cancelable: true, clientX: arguments[0], clientY: arguments[1]}))", x, y)
            shown = wait_for(lambda: [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".leaflet-popup-content")
                                      if e.text], "the position")
            self.assertEqual(normal(shown[0]), shown_position(lat, lon))
            screenshot("phone-position")
        finally:
            driver.set_window_size(*WINDOW)

    def test_scale_bar_and_graticule_for_the_latitude_in_view(self):
        open_page(49.60, -7.50, 12, graticule=True)
        metres_per_pixel = math.cos(math.radians(centre()[0])) * 2 * math.pi * 6378137 / (256 * 2 ** 12)
        for label, bar, unit in (("scale-nm", "scale-nm-bar", 1852), ("scale-m", "scale-m-bar", 1)):
            shown = text(label)
            number = float(shown.split()[0]) * (1000 if shown.endswith("km") else 1)
            pixels = driver.execute_script("return document.getElementById(arguments[0]).offsetWidth", bar) - 4
            self.assertAlmostEqual(pixels, number * unit / metres_per_pixel, delta=1.5)
        labels = [e.text for e in driver.find_elements(By.CSS_SELECTOR, ".graticule-label")]
        self.assertIn("49°36′N", labels)
        self.assertIn("7°30′W", labels)
        # The cursor position is worked out in the page: no request per move.
        before = len(driver.execute_script("return performance.getEntriesByType('resource')"))
        x, y = screen_point(49.60, -7.50)
        driver.execute_script(
            "document.getElementById('map').dispatchEvent(new MouseEvent('mousemove',"
            " {bubbles: true, clientX: arguments[0], clientY: arguments[1]}))", x, y)
        self.assertEqual(normal(text("cursor-position")), shown_position(*position_at(x, y)))
        self.assertEqual(len(driver.execute_script("return performance.getEntriesByType('resource')")), before)
        screenshot("graticule")

    def test_page_loads_nothing_from_elsewhere(self):
        open_page(49.60, -7.50, 12)
        sources = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertTrue(sources)
        for source in sources:
            self.assertTrue(source.startswith(base + "/"), source)


def fetch_png(path):
    with urllib.request.urlopen(base + path, timeout=30) as response:
        return Image.open(io.BytesIO(response.read())).convert("RGBA")


class SecondClientTest(unittest.TestCase):
    """OpenLayers, from npm, shows the same tiles through the TileJSON document."""

    def test_openlayers_shows_the_same_tiles(self):
        page = os.path.join(work, "ol")
        os.makedirs(page)
        shutil.copy(os.path.join(OPENLAYERS, "dist", "ol.js"), page)
        shutil.copy(os.path.join(OPENLAYERS, "ol.css"), page)
        with open(os.path.join(page, "index.html"), "w") as f:
            f.write("""<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="ol.css">
<style>html, body, #map { margin: 0; width: 100%; height: 100%; }</style></head>
<body><div id="map"></div><script src="ol.js"></script><script src="client.js"></script></body></html>""")
        with open(os.path.join(page, "client.js"), "w") as f:
            f.write("""
const query = new URLSearchParams(location.search);
const source = new ol.source.TileJSON({url: query.get('tilejson'), transition: 0});
window.map = new ol.Map({target: 'map', layers: [new ol.layer.Tile({source})],
  view: new ol.View({center: ol.proj.fromLonLat([+query.get('lon'), +query.get('lat')]), zoom: +query.get('z')})});
// Drawn once the TileJSON document is read and every tile it names is in.
source.on('change', () => {
  if (source.getState() === 'ready') window.map.once('rendercomplete', () => { window.done = true; });
  if (source.getState() === 'error') window.done = 'error';
});
""")
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=page)
        static = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=static.serve_forever, daemon=True).start()
        try:
            # The view's centre on a whole pixel of zoom 10, so that the
            # tiles are drawn without resampling.
            width, height = driver.execute_script("return [innerWidth, innerHeight]")
            fx, fy = tile_of(*centroid("carreg-overview.kap"), 10)
            cx, cy = round(fx * 256) + width % 2 / 2, round(fy * 256) + height % 2 / 2
            lon = cx / (256 * 2 ** 10) * 360 - 180
            lat = math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * cy / (256 * 2 ** 10)))))
            driver.get("http://127.0.0.1:%d/index.html?tilejson=%s/tiles.json&lon=%r&lat=%r&z=10" %
                       (static.server_address[1], base, lon, lat))
            wait_for(lambda: driver.execute_script("return window.done"), "OpenLayers to draw")
            self.assertIs(driver.execute_script("return window.done"), True, driver.get_log("browser"))
            png = driver.get_screenshot_as_png()
            with open(os.path.join(SHOTS, "openlayers.png"), "wb") as f:
                f.write(png)
            shot = Image.open(io.BytesIO(png)).convert("RGB")
            # Global pixel (cx, cy) of zoom 10 lies at the viewport's middle.
            same = total = 0
            for dy in range(-200, 201, 23):
                for dx in range(-300, 301, 29):
                    gx, gy = int(cx + dx), int(cy + dy)
                    r, g, b, a = library_tile("carreg-overview.kap", 10, gx // 256, gy // 256).getpixel(
                        (gx % 256, gy % 256))
                    if a == 0:
                        continue
                    sx, sy = width / 2 + (gx + 0.5 - cx), height / 2 + (gy + 0.5 - cy)
                    total += 1
                    same += shot.getpixel((int(sx), int(sy))) == (r, g, b)
            self.assertGreater(total, 200)
            self.assertGreater(same / total, 0.95)
        finally:
            static.shutdown()
            static.server_close()


class CommandLineTest(unittest.TestCase):
    """Starting and stopping the server."""

    def test_usage_and_unusable_charts(self):
        harbour = os.path.join(charts, "carreg-harbour.kap")
        empty = os.path.join(work, "empty")
        os.makedirs(empty, exist_ok=True)
        none = os.path.join(work, "none.kap")
        for args, status, messages in (
                ([], 2, ["bsbchart: serve needs a FOLDER or at least one CHART file", USAGE]),
                ([harbour, "--port", "http"], 2,
                 ["bsbchart: --port takes a port number 0 ... 65535, not \"http\"", USAGE]),
                ([harbour, "--colour"], 2, ["bsbchart: unknown option \"--colour\" for serve", USAGE]),
                ([harbour, "--nmea"], 2, ["bsbchart: --nmea needs a value", USAGE]),
                ([harbour, "--nmea", "tcp://:10110"], 2,
                 ["bsbchart: --nmea tcp://HOST:PORT needs a host and a port from 1 to 65535"]),
                ([harbour, "--nmea", "http://x"], 2,
                 ["bsbchart: --nmea takes tcp://HOST:PORT, udp://:PORT or a file"]),
                ([empty], 1, ["bsbchart: no chart to serve"]),
                ([none], 1, ["bsbchart: left out: no such file: " + none, "bsbchart: no chart to serve"]),
                ([harbour, "--bind", "192.0.2.1"], 1, ["bsbchart: cannot listen on 192.0.2.1 port 0"])):
            result = subprocess.run([COMMAND, "serve", *args], capture_output=True, encoding="utf-8", timeout=20)
            self.assertEqual(result.returncode, status, args)
            self.assertEqual(result.stderr.splitlines(), messages, args)
            self.assertEqual(result.stdout, "")

    def test_help(self):
        own = subprocess.run([COMMAND, "serve", "--help"], capture_output=True, encoding="utf-8")
        self.assertEqual(own.returncode, 0)
        self.assertIn("--nmea SOURCE", own.stdout)
        topic = subprocess.run([COMMAND, "help", "serve"], capture_output=True, encoding="utf-8")
        self.assertEqual((topic.returncode, topic.stdout), (0, own.stdout))

    def test_a_bad_chart_is_left_out_and_the_log_and_no_cache(self):
        harbour = os.path.join(charts, "carreg-harbour.kap")
        broken = os.path.join(charts, "broken", "cut.kap")
        process, address = serve_process.start_server(COMMAND, harbour, broken, "--cache", "0", "--log")
        try:
            listed = json.loads(urllib.request.urlopen(address + "/api/charts").read())
            self.assertEqual([c["id"] for c in listed["charts"]], ["carreg-harbour"])
            self.assertEqual([f["path"] for f in listed["failures"]], [broken])
            lon, lat = centroid("carreg-harbour.kap")
            fx, fy = tile_of(lon, lat, 15)
            for _ in range(2):
                with urllib.request.urlopen(address + "/tiles/15/%d/%d.png" % (fx, fy)) as response:
                    self.assertEqual(response.headers["X-Tile-Cache"], "miss")
        finally:
            status, out, err = serve_process.stop_server(process)
        self.assertEqual(status, 0)
        self.assertIn("left out: ", err)
        log = out.splitlines()
        self.assertRegex(log[1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1 GET /api/charts 200 \d+$")
        self.assertRegex(log[2], r" GET /tiles/15/\d+/\d+\.png 200 \d+$")
        self.assertEqual(log[-1], "Stopped.")


if __name__ == "__main__":
    unittest.main(verbosity=2)
