#!/usr/bin/python3
"""Draws one picture of the chart portfolio, as the README shows it: the
overview with the other charts' cutlines on it, and each of the others
reduced beside it. The charts are read through the library's C interface
(stored colours, area averages).

    portfolio_picture.py LIBRARY FOLDER OUT.png
"""
import ctypes
import json
import math
import os
import struct
import sys

from PIL import Image, ImageDraw


class Rect(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32),
                ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


AREA_AVERAGE = 2


def reduced(lib, path, width, height, size):
    """The whole chart at `size` (w, h) pixels, 24-bit."""
    handle = ctypes.c_void_p()
    if lib.bsbchart_open(path.encode(), None, ctypes.byref(handle), None) != 0:
        raise SystemExit("cannot open " + path)
    bitmap = ctypes.c_void_p()
    try:
        status = lib.bsbchart_reduced_window(handle, Rect(0, 0, width - 1, height - 1), size[0], size[1], 0,
                                             AREA_AVERAGE, None, ctypes.byref(bitmap), None)
        if status != 0:
            raise SystemExit("cannot reduce %s: status %d" % (path, status))
        stride = (size[0] * 3 + 3) // 4 * 4
        data = ctypes.string_at(bitmap.value + 40, stride * size[1])
        return Image.frombuffer("RGB", size, data, "raw", "BGR", stride, 1).copy()
    finally:
        lib.bsbchart_free(bitmap)
        lib.bsbchart_close(handle)


def to_pixel(entry, lon, lat):
    """The projection charts.json states, from WGS84."""
    p = entry["projection"]
    lon -= entry["datum_shift_arcsec"]["lon"] / 3600.0
    lat -= entry["datum_shift_arcsec"]["lat"] / 3600.0
    k = p["sphere_radius_m"] * math.cos(math.radians(p["true_scale_latitude"])) / p["metres_per_pixel"]
    y = lambda phi: math.log(math.tan(math.pi / 4 + math.radians(phi) / 2))
    u = k * math.radians(lon - p["pivot_lonlat"][0])
    v = -k * (y(lat) - y(p["pivot_lonlat"][1]))
    t = p["skew_degrees"] * p["skew_radians_per_degree"]
    return (p["pivot_pixel"][0] + math.cos(t) * u - math.sin(t) * v,
            p["pivot_pixel"][1] + math.sin(t) * u + math.cos(t) * v)


def main():
    library, folder, out = sys.argv[1:4]
    lib = ctypes.CDLL(library)
    lib.bsbchart_open.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]
    lib.bsbchart_close.argtypes = [ctypes.c_void_p]
    lib.bsbchart_free.argtypes = [ctypes.c_void_p]
    lib.bsbchart_reduced_window.argtypes = [ctypes.c_void_p, Rect, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int32,
                                            ctypes.c_uint32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                            ctypes.c_void_p]
    with open(os.path.join(folder, "charts.json")) as f:
        charts = json.load(f)["charts"]
    overview, others = charts[0], charts[1:]

    big = 760
    scale = big / overview["width"]
    picture = reduced(lib, os.path.join(folder, overview["file"]), overview["width"], overview["height"],
                      (big, round(overview["height"] * scale)))
    draw = ImageDraw.Draw(picture)
    for entry in others:
        # Each cutline, from its chart's pixels to WGS84 to the overview's.
        def wgs84(column, row):
            p = entry["projection"]
            t = p["skew_degrees"] * p["skew_radians_per_degree"]
            k = p["sphere_radius_m"] * math.cos(math.radians(p["true_scale_latitude"])) / p["metres_per_pixel"]
            dc, dr = column - p["pivot_pixel"][0], row - p["pivot_pixel"][1]
            u, v = math.cos(t) * dc + math.sin(t) * dr, -math.sin(t) * dc + math.cos(t) * dr
            y0 = math.log(math.tan(math.pi / 4 + math.radians(p["pivot_lonlat"][1]) / 2))
            lat = math.degrees(2 * math.atan(math.exp(y0 - v / k)) - math.pi / 2)
            return (p["pivot_lonlat"][0] + math.degrees(u / k) + entry["datum_shift_arcsec"]["lon"] / 3600.0,
                    lat + entry["datum_shift_arcsec"]["lat"] / 3600.0)
        points = [tuple(c * scale for c in to_pixel(overview, *wgs84(x, y))) for x, y in entry["cutline_pixels"]]
        draw.polygon(points, outline=(200, 0, 0), width=2)
        draw.text((points[0][0] + 4, points[0][1] + 3), entry["number"], fill=(200, 0, 0))

    thumb = 300
    columns = 2
    rows = (len(others) + columns - 1) // columns
    sheet = Image.new("RGB", (big + 12 + columns * (thumb + 8), max(picture.height, rows * 250)), (255, 255, 255))
    sheet.paste(picture, (0, 0))
    for n, entry in enumerate(others):
        size = (thumb, round(entry["height"] * thumb / entry["width"]))
        image = reduced(lib, os.path.join(folder, entry["file"]), entry["width"], entry["height"], size)
        sheet.paste(image, (big + 12 + (n % columns) * (thumb + 8), (n // columns) * 250))
    sheet.save(out, optimize=True)


if __name__ == "__main__":
    main()
