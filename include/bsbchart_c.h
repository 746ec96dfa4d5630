/* bsbchart C interface: an open-chart handle for chart plotters.
 *
 * Plain C (C99 and C++), exported under these names from the shared library
 * and the Windows DLL, so that any compiler or a foreign-function interface
 * (Python ctypes, C#, Rust) can load it by name.
 *
 * - Every function returns a bsbchart_status; BSBCHART_OK is 0. Functions
 *   that can fail for a reason with specifics (a row, a record, the system's
 *   error) also fill an optional bsbchart_error; bsbchart_error_text turns
 *   it into a short English text. Nothing is ever shown to the user or
 *   written to stderr by this interface.
 * - A handle reads the chart's header block and row index table once, at
 *   open, and keeps the file open until bsbchart_close. It takes a shared
 *   lock: any number of handles on one chart coexist, while the exclusive
 *   calls of bsbchart.h (GetBsbBorder, GetWindowBmp) on that chart fail
 *   while a handle is open, and the other way round.
 * - After open a handle holds no mutable state: any number of threads may
 *   use one handle at once for every query and window. Close it once, when
 *   no other call on it runs.
 * - Pixel rectangles are inclusive; world x is longitude, world y latitude,
 *   in the units of the chart's polynomials.
 * - The header is read once, at open, with these rules (the README's "What
 *   each call reads from the header" has the records each call needs):
 *   a key is found at its first occurrence anywhere in the header text,
 *   case-sensitive, even inside a comment line or another record; RA= and
 *   SK= are read wherever they stand, so NOS/ serves for BSB/ (the name,
 *   number and drawing units come from BSB/, else NOS/); a field ends at a
 *   comma or a line end (CR LF, LF or CR; CPH/ only at a line end), and a
 *   polynomial record continues on the next lines, a line end standing for
 *   a comma; a field is read from at most 499 characters, an SK= field of
 *   more than 19 is unreadable; a value that is not finite makes its record
 *   unreadable. Open needs only RA= and the row index: a compression type
 *   outside 1 ... 7 opens (info.compression_type shows it) and every window
 *   fails with BSBCHART_E_COMPRESSION.
 * - Windows are packed device-independent bitmaps in one block: a 40-byte
 *   BITMAPINFOHEADER (negative height: rows top first), the colour table
 *   (none at 24 bits per pixel), rows padded to 4 bytes. The block comes
 *   from the allocator the caller names (NULL: the library's own, released
 *   with bsbchart_free).
 */
#ifndef BSBCHART_C_H
#define BSBCHART_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(BSBCHART_BUILDING)
#define BSBCHART_C_API __declspec(dllexport)
#else
#define BSBCHART_C_API __declspec(dllimport)
#endif
#else
#define BSBCHART_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum bsbchart_status {
    BSBCHART_OK = 0,
    BSBCHART_E_ARGUMENT = 1,     /* NULL pointer, inverted or empty rectangle, bad size or flag */
    BSBCHART_E_PATH = 2,         /* path not valid UTF-8/UTF-16, or longer than the system allows */
    BSBCHART_E_NOT_FOUND = 3,    /* no such file */
    BSBCHART_E_PERMISSION = 4,   /* permission denied */
    BSBCHART_E_IN_USE = 5,       /* the chart is open exclusively elsewhere */
    BSBCHART_E_NOT_REGULAR = 6,  /* a directory, device or pipe */
    BSBCHART_E_OPEN = 7,         /* the system refused the open for another reason */
    BSBCHART_E_HEADER = 8,       /* header block missing or truncated */
    BSBCHART_E_RASTER_SIZE = 9,  /* RA= record missing or invalid */
    BSBCHART_E_RECORD = 10,      /* a needed record missing or unreadable: error->record */
    BSBCHART_E_COMPRESSION = 11, /* compression type outside 1 ... 7 */
    BSBCHART_E_ROW_READ = 12,    /* row error->row cannot be read */
    BSBCHART_E_ROW_DECODE = 13,  /* row error->row does not decode */
    BSBCHART_E_NO_MEMORY = 14,   /* allocation failed or over the heap's limit */
    BSBCHART_E_OUTSIDE = 15,     /* the window lies outside the chart */
    BSBCHART_E_PALETTE = 16      /* the chart carries no such palette (RGB/ included): error->record */
} bsbchart_status;

/* The specifics of a failure. Its size and fields are those of every
 * release: a bad argument and a window outside the chart name their cause in
 * the fields other statuses leave empty.
 * - BSBCHART_E_ARGUMENT: `record` names the argument that is wrong, `row`
 *   and `system_error` hold the numbers its reason takes ("" and -1, 0 where
 *   the call cannot say more): a NULL pointer by the parameter's name
 *   ("chart", "path", "bitmap", "x", "y", "column", "row", "west", "north",
 *   "east", "south"); "alloc", an allocator without a callback; "palette"
 *   (row: the palette); "flags" (row: the flags' bits); "width" or
 *   "height" (row: the size's 32 bits, system_error: the largest allowed);
 *   "columns" (row: left, system_error: right) or "rows" (top, bottom) of
 *   an inverted rectangle; "world", a world rectangle inverted or not a
 *   number; "pixel" or "xy", a position that is not finite; "box", area
 *   average boxes too large to sum.
 * - BSBCHART_E_OUTSIDE from a window: `record` "window", `row` and
 *   `system_error` the chart's width and height.
 * bsbchart_error_text turns these into texts such as "output width 0 is below
 * 1", "window columns 10 ... 5 are inverted (right before left)" or "window
 * outside the chart (720 x 540)". */
typedef struct bsbchart_error {
    int32_t status;       /* as returned */
    int32_t row;          /* 0-based chart row for the row statuses; the first number of a
                             named BSBCHART_E_ARGUMENT or BSBCHART_E_OUTSIDE (above); else -1 */
    char record[8];       /* the record's key for BSBCHART_E_RECORD (e.g. "WPX/") and the
                             missing palette's for BSBCHART_E_PALETTE ("RGB/", "NGT/", ...);
                             the argument's name for BSBCHART_E_ARGUMENT and "window" for
                             BSBCHART_E_OUTSIDE (above); else "" */
    int32_t system_error; /* errno or GetLastError() for open failures; the second number of a
                             named BSBCHART_E_ARGUMENT or BSBCHART_E_OUTSIDE; else 0; a path
                             over the library's 4096-unit limit gets the system's own
                             ENAMETOOLONG or ERROR_FILENAME_EXCED_RANGE, a path that is not
                             valid UTF-8/UTF-16 where one must be, 0 */
} bsbchart_error;

/* A short English text for a status, e.g. "no such file". Never NULL. */
BSBCHART_C_API const char* bsbchart_strerror(int32_t status);

/* Writes the text of `error` with its specifics, e.g. "row 17 does not
 * decode", "output height 0 is below 1" or "no such file: charts/a.kap"
 * (`path`, UTF-8, may be NULL), into
 * `text`, cut to `capacity` bytes with its NUL. Returns the full length
 * without the NUL; with `text` NULL (whatever `capacity`) it writes nothing
 * and returns that length, as snprintf does. */
BSBCHART_C_API size_t bsbchart_error_text(const bsbchart_error* error, const char* path,
                                          char* text, size_t capacity);

/* Where a window's blocks come from. Blocks need not be zero-filled. */
typedef struct bsbchart_allocator {
    void* (*allocate)(void* context, size_t size); /* NULL when out of memory */
    void (*release)(void* context, void* block);
    void* context;
} bsbchart_allocator;

/* Fills `allocator` so that it takes blocks from a host heap (one of
 * CreateChartHeap's, or on Windows any HeapCreate heap). The heap is used
 * without serialization: one thread at a time. */
BSBCHART_C_API bsbchart_status bsbchart_heap_allocator(void* heap, bsbchart_allocator* allocator);

/* Releases a block the library's own allocator gave (allocator NULL). */
BSBCHART_C_API void bsbchart_free(void* block);

typedef struct bsbchart bsbchart;

/* Opens a chart by path: on POSIX the bytes are the file's name as they
 * are; on Windows they are UTF-8. `allocator` (NULL: the library's own)
 * holds the handle's memory until close. */
BSBCHART_C_API bsbchart_status bsbchart_open(const char* path, const bsbchart_allocator* allocator,
                                             bsbchart** chart, bsbchart_error* error);

/* The same with a NUL-terminated UTF-16 path. */
BSBCHART_C_API bsbchart_status bsbchart_open_utf16(const uint16_t* path,
                                                   const bsbchart_allocator* allocator,
                                                   bsbchart** chart, bsbchart_error* error);

/* Closes the file and releases the handle. NULL is ignored. */
BSBCHART_C_API void bsbchart_close(bsbchart* chart);

/* Palettes a chart may carry: the RGB/ records and the alternates. */
typedef enum bsbchart_palette {
    BSBCHART_PALETTE_RGB = 0,   /* RGB/ */
    BSBCHART_PALETTE_DAY = 1,   /* DAY/ */
    BSBCHART_PALETTE_DUSK = 2,  /* DSK/ */
    BSBCHART_PALETTE_NIGHT = 3, /* NGT/ */
    BSBCHART_PALETTE_NIGHT_RED = 4, /* NGR/ */
    BSBCHART_PALETTE_GREY = 5,  /* GRY/ */
    BSBCHART_PALETTE_PRINT = 6, /* PRC/ */
    BSBCHART_PALETTE_PRINT_GREY = 7, /* PRG/ */
    BSBCHART_PALETTE_COUNT = 8
} bsbchart_palette;

/* The record key of a palette ("RGB/", "NGT/", ...); NULL when unknown. */
BSBCHART_C_API const char* bsbchart_palette_key(int32_t palette);

typedef struct bsbchart_info {
    int32_t width;            /* pixels, from RA= */
    int32_t height;
    int32_t compression_type; /* the header block's last byte */
    int32_t bits_per_pixel;   /* of indexed windows: 1, 4 or 8 */
    int32_t has_skew;         /* SK= present and readable: at most 19 characters, a finite angle */
    int32_t skewed;           /* skew angle above 0.01 degrees */
    double skew_angle;        /* degrees; 0 without SK= */
    int32_t has_cph;          /* CPH/ present with a finite value */
    double cph;               /* 0 without CPH/ */
    int32_t georeferenced;    /* PWX/, PWY/, WPX/ and WPY/ all present or fitted to REF/ points (each
                                 conversion needs only its two) */
    uint32_t palettes;        /* bit (1 << palette) for every palette the header carries */
} bsbchart_info;

BSBCHART_C_API bsbchart_status bsbchart_get_info(const bsbchart* chart, bsbchart_info* info);

/* Descriptive header fields. */
typedef enum bsbchart_field {
    BSBCHART_FIELD_NAME = 0,              /* BSB/NA= */
    BSBCHART_FIELD_NUMBER = 1,            /* BSB/NU= */
    BSBCHART_FIELD_SCALE = 2,             /* KNP/SC= */
    BSBCHART_FIELD_DATUM = 3,             /* KNP/GD= geodetic datum */
    BSBCHART_FIELD_PROJECTION = 4,        /* KNP/PR= */
    BSBCHART_FIELD_PROJECTION_PARAMETER = 5, /* KNP/PP= */
    BSBCHART_FIELD_DEPTH_UNITS = 6,       /* KNP/UN= */
    BSBCHART_FIELD_SOUNDING_DATUM = 7,    /* KNP/SD= */
    BSBCHART_FIELD_DRAWING_UNITS = 8,     /* BSB/DU= */
    BSBCHART_FIELD_EDITION = 9,           /* CED/SE= */
    BSBCHART_FIELD_EDITION_DATE = 10,     /* CED/ED= */
    BSBCHART_FIELD_RASTER_EDITION = 11,   /* CED/RE= */
    BSBCHART_FIELD_COUNT = 12
} bsbchart_field;

/* The field's text (NUL-terminated, valid until close), or NULL when the
 * header does not carry it. */
BSBCHART_C_API const char* bsbchart_get_field(const bsbchart* chart, int32_t field);

/* The header text itself, up to its NUL; `length` (may be NULL) receives
 * its length. Valid until close. */
BSBCHART_C_API const char* bsbchart_header_text(const bsbchart* chart, size_t* length);

/* Pixel (column, row, 0-based) to world (PWX/, PWY/, less CPH), and back
 * (WPX/, WPY/ of x + CPH), with the arithmetic of GetBsbBorder and
 * GetWindowBmp: the world -> pixel of a world window's corner is exactly the
 * pixel position that window used.
 * Both need CPH/ (BSBCHART_E_RECORD naming it when it is missing), neither
 * reads SK=.
 * Positions: integer (c, r) is the top-left corner of pixel (c, r), which
 * covers c <= column < c + 1; its centre is (c + 0.5, r + 0.5). World
 * windows truncate toward zero, so a position falls in the pixel whose
 * square holds it (and one between -1 and 0 in column or row 0). The
 * conversions are not exact inverses: pixel -> world -> pixel of column 100
 * can give 99.99999999998545, which truncates to pixel 99; convert a
 * pixel's centre, or round, to come back to it.
 * Never a NaN or an infinity: a position that is not finite is
 * BSBCHART_E_ARGUMENT; a CPH/ value or a coefficient the header gives as
 * infinite or NaN makes its record unreadable (BSBCHART_E_RECORD naming it);
 * a finite position the polynomials take beyond the largest double is
 * BSBCHART_E_OUTSIDE. The outputs are written only on success. */
BSBCHART_C_API bsbchart_status bsbchart_pixel_to_world(const bsbchart* chart, double column,
                                                       double row, double* x, double* y,
                                                       bsbchart_error* error);
BSBCHART_C_API bsbchart_status bsbchart_world_to_pixel(const bsbchart* chart, double x, double y,
                                                       double* column, double* row,
                                                       bsbchart_error* error);

/* The world rectangle the chart covers, as GetBsbBorder gives it (for a
 * skewed chart the bounding rectangle of its corners): the world positions
 * of (0, 0) and (width - 1, height - 1), the last pixel's top-left corner
 * rather than the raster's far edge. Needs RA=, SK=, CPH/,
 * PWX/ and PWY/; a rectangle (or its centre) that is not finite is
 * BSBCHART_E_RECORD naming PWX/ (west or east) or PWY/, and nothing is
 * written. */
BSBCHART_C_API bsbchart_status bsbchart_world_extent(const bsbchart* chart, double* west,
                                                     double* north, double* east, double* south,
                                                     bsbchart_error* error);

typedef struct bsbchart_rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} bsbchart_rect;

/* Flags of the window calls. */
#define BSBCHART_DOUBLED_COLOURS 1u /* colour values doubled modulo 256, as GetWindowBmp gives them */
#define BSBCHART_AREA_AVERAGE 2u    /* reduced windows: 24-bit area average instead of nearest sample */

/* A pixel window (at least 1 x 1, inside the chart) in the chart's own bits
 * per pixel, its colour table from `palette`: exactly the rectangle's pixels,
 * the bits past a row's last pixel 0. With BSBCHART_DOUBLED_COLOURS the bytes
 * are GetWindowBmp's for the same rectangle, whose rows copy whole bytes: at
 * 1 and 4 bits per pixel they start at the byte holding the left column (a
 * pixel or more early) and end with the last byte the width fills whole. */
BSBCHART_C_API bsbchart_status bsbchart_pixel_window(const bsbchart* chart, bsbchart_rect window,
                                                     int32_t palette, uint32_t flags,
                                                     const bsbchart_allocator* allocator,
                                                     void** bitmap, bsbchart_error* error);

/* The window covering a world rectangle (west <= east, south <= north):
 * clamped to an upright chart, resampled upright from a skewed one; its
 * pixels exact as a pixel window's, or GetWindowBmp's bytes with
 * BSBCHART_DOUBLED_COLOURS. */
BSBCHART_C_API bsbchart_status bsbchart_world_window(const bsbchart* chart, double west,
                                                     double north, double east, double south,
                                                     int32_t palette, uint32_t flags,
                                                     const bsbchart_allocator* allocator,
                                                     void** bitmap, bsbchart_error* error);

/* The pixel rectangle `source` scaled to width x height (each at least 1,
 * at most 8 times the source's).
 * Nearest sample: output pixel (i, j) is source pixel
 * (left + (2i + 1) * srcW / (2 width), top + (2j + 1) * srcH / (2 height)),
 * indexed like the chart (where a row decodes short and the row above was not
 * sampled, its tail is index 0). With BSBCHART_AREA_AVERAGE: a 24-bit bitmap, each
 * pixel the rounded average colour of the source pixels its box covers; where
 * the output is larger than the source (in either direction) the box is the
 * one source pixel the output pixel's centre falls in, as for nearest sample.
 * Memory: beside the bitmap and the two row buffers, a reduced window works
 * in one block of up to about 37 bytes an output column for nearest sample
 * (9 to 13 where the output is as wide as the source or more), 88 for an
 * area average, 32 (plus 8 an output row) for a skewed chart's world window,
 * which may also keep 9 bytes for each run of the longest row it samples.
 * Like the bitmap, no such block may pass 2^31 - 1 bytes: a wider output
 * fails with BSBCHART_E_NO_MEMORY before anything else is allocated or read. */
BSBCHART_C_API bsbchart_status bsbchart_reduced_window(const bsbchart* chart, bsbchart_rect source,
                                                       uint32_t width, uint32_t height,
                                                       int32_t palette, uint32_t flags,
                                                       const bsbchart_allocator* allocator,
                                                       void** bitmap, bsbchart_error* error);

/* A world rectangle at width x height. An upright chart: the pixel rectangle
 * the world window would cut, reduced as above. A skewed chart: resampled
 * upright by nearest sample along the rotated grid at the reduced scale
 * (BSBCHART_AREA_AVERAGE then gives the same samples as 24-bit colour); a
 * rectangle whose full-size window would be 2^31 pixels or more a side, or
 * whose corners the polynomials take to infinity, fails with
 * BSBCHART_E_NO_MEMORY as that window does. Every chart row a sample falls
 * on is read once: its bytes under the window are decoded where that costs
 * at most 8 times the rows' own bytes, else its samples are looked up among
 * its runs, so a window costs those rows' bytes and its output, not the
 * chart's width. */
BSBCHART_C_API bsbchart_status bsbchart_reduced_world_window(
    const bsbchart* chart, double west, double north, double east, double south, uint32_t width,
    uint32_t height, int32_t palette, uint32_t flags, const bsbchart_allocator* allocator,
    void** bitmap, bsbchart_error* error);

/* The colour table `palette` would give, 256 entries of blue, green, red,
 * reserved (entries the records do not name are 0). */
BSBCHART_C_API bsbchart_status bsbchart_get_palette(const bsbchart* chart, int32_t palette,
                                                    uint32_t flags, uint8_t table[1024]);

/* ---- Georeference: reference points, border polygon, datum shift, WGS84 ----
 *
 * Read at open with the rest of the header. REF/, PLY/ and DTM/ records
 * stand at the start of a line; a field ends at ',' or a line end (CR LF, LF
 * or CR), and a record continues on the next line when that line starts with
 * a space or tab. A record whose field is empty, not a decimal number (an
 * exponent needs its sign: 1.5e+03), not finite, or out of range (latitude
 * beyond +-90, longitude beyond +-360, an index that is not a whole 32-bit
 * number, a datum shift beyond 3600 seconds) makes every record of its key
 * unreadable, as do more than BSBCHART_MAX_REF_POINTS REF/ records or
 * BSBCHART_MAX_POLYGON_VERTICES PLY/ records: the chart still opens.
 *
 * A chart whose header has neither PWX/ nor PWY/ (or neither WPX/ nor WPY/)
 * but has REF/ points gets that pair fitted to them by least squares, and
 * every call of the handle (conversions, extents, world windows) uses it as
 * the header's own: 3 to 5 points give a linear fit (1, x, y), 6 to 9 a
 * quadratic (and x^2, xy, y^2), 10 or more a full cubic (and x^3, x^2 y,
 * x y^2, y^3), positions centred and scaled to [-1, 1] before solving; points
 * that do not determine an order (on a line, or on too few distinct rows
 * or columns) get the next lower one. Longitudes are taken within 180
 * degrees of the first point's, and the world x of a fitted pair is
 * longitude + CPH, as for the header's polynomials; a chart with both pairs
 * fitted needs no CPH/ (taken as 0; info.has_cph still says 0). A chart with neither
 * polynomials nor usable points fails the conversions with BSBCHART_E_RECORD
 * naming the missing polynomial, or REF/ when it has points that give no
 * fit. GetBsbBorder and GetWindowBmp never fit. */

#define BSBCHART_MAX_REF_POINTS 1024
#define BSBCHART_MAX_POLYGON_VERTICES 16384

/* "REF/index,column,row,latitude,longitude": a pixel position (column, row,
 * as the conversions take them) and its place on the chart's datum. */
typedef struct bsbchart_ref_point {
    int32_t index;
    double column;
    double row;
    double latitude;  /* degrees */
    double longitude; /* degrees, as the chart writes it (may lie beyond 180) */
} bsbchart_ref_point;

/* "PLY/index,latitude,longitude": a vertex of the border polygon, the part
 * of the raster that is chart rather than collar. */
typedef struct bsbchart_polygon_vertex {
    int32_t index;
    double latitude;
    double longitude;
} bsbchart_polygon_vertex;

typedef struct bsbchart_georef {
    uint32_t ref_count;             /* REF/ points, in header order */
    int32_t ref_status;             /* BSBCHART_OK, or BSBCHART_E_RECORD: unreadable or too many (count 0) */
    uint32_t polygon_count;         /* PLY/ vertices, in header order */
    int32_t polygon_status;         /* the same for PLY/ */
    int32_t has_datum_shift;        /* DTM/ present and readable */
    int32_t datum_shift_status;     /* BSBCHART_OK, or BSBCHART_E_RECORD for an unreadable DTM/ */
    double datum_shift_latitude;    /* seconds of arc, added to chart positions to get WGS84 */
    double datum_shift_longitude;   /* 0 without DTM/ */
    int32_t pixel_to_world_fit;     /* 1 ... 3: PWX/, PWY/ fitted to REF/ at that order; 0: the header's, or none */
    int32_t world_to_pixel_fit;     /* the same for WPX/, WPY/ */
    double fit_residual;            /* fitted WPX/, WPY/: largest distance in pixels of a REF/ point from its
                                       fitted pixel (0 when the points lie on the fitted polynomial) */
    const char* projection;         /* KNP/PR= as BSBCHART_FIELD_PROJECTION, NULL when absent */
    const char* datum;              /* KNP/GD= as BSBCHART_FIELD_DATUM, NULL when absent */
    int32_t has_projection_parameter; /* KNP/PP= present and a decimal number */
    double projection_parameter;    /* KNP/PP= (degrees), 0 otherwise */
} bsbchart_georef;

BSBCHART_C_API bsbchart_status bsbchart_get_georef(const bsbchart* chart, bsbchart_georef* georef);

/* Point or vertex `index` (0-based, in header order). BSBCHART_E_RECORD
 * naming REF/ or PLY/ when that key's records are unreadable, else
 * BSBCHART_E_ARGUMENT for an index at or past the count. */
BSBCHART_C_API bsbchart_status bsbchart_get_ref_point(const bsbchart* chart, uint32_t index,
                                                      bsbchart_ref_point* point,
                                                      bsbchart_error* error);
BSBCHART_C_API bsbchart_status bsbchart_get_polygon_vertex(const bsbchart* chart, uint32_t index,
                                                           bsbchart_polygon_vertex* vertex,
                                                           bsbchart_error* error);

/* Pixel position (as bsbchart_pixel_to_world) to WGS84 longitude and
 * latitude in degrees: the chart's position plus the DTM/ shift, the
 * longitude brought into (-180, 180]. Needs what bsbchart_pixel_to_world
 * needs; an unreadable DTM/ is BSBCHART_E_RECORD naming it (a chart without
 * DTM/ is taken as on WGS84). Outputs written only on success. */
BSBCHART_C_API bsbchart_status bsbchart_pixel_to_wgs84(const bsbchart* chart, double column,
                                                       double row, double* longitude,
                                                       double* latitude, bsbchart_error* error);

/* WGS84 longitude and latitude to a pixel position: less the DTM/ shift,
 * the longitude taken within 180 degrees of the chart's centre (where the
 * chart has PWX/ and PWY/), then as bsbchart_world_to_pixel. Any finite
 * longitude is taken (-170 and 190 name the same meridian). */
BSBCHART_C_API bsbchart_status bsbchart_wgs84_to_pixel(const bsbchart* chart, double longitude,
                                                       double latitude, double* column,
                                                       double* row, bsbchart_error* error);

/* The WGS84 rectangle the whole raster covers, from (0, 0) to (width,
 * height), its outline followed 64 steps an edge through PWX/ and PWY/ (so a
 * curved edge's bulge counts), plus the DTM/ shift: west in [-180, 180),
 * east in (-180, 180]; a chart across the antimeridian gives a west that
 * lies east of its east (west 179.5, east -179.97); one that goes all round
 * gives -180 ... 180. Needs CPH/, PWX/, PWY/ (not SK=); outputs written only
 * on success. */
BSBCHART_C_API bsbchart_status bsbchart_wgs84_extent(const bsbchart* chart, double* west,
                                                     double* north, double* east, double* south,
                                                     bsbchart_error* error);

/* Map views: the chart drawn on spherical Web Mercator (EPSG:3857) on
 * WGS84, as a base map, a GPS position and other charts lie.
 *
 * Output pixel (i, j) stands for one point of the Mercator plane: for a
 * tile, global pixel (x * size + i + 0.5, y * size + j + 0.5) of the world
 * of size * 2^z pixels (XYZ scheme, row 0 at the north). Its WGS84 position,
 * less the DTM/ shift, the longitude taken within 180 degrees of the chart's
 * centre, plus CPH, gives the chart position through WPX/ and WPY/ (or the
 * polynomials fitted to REF/); chart pixel k covers [k, k + 1). Where the
 * output pixel's footprint spans at most 1.5 chart pixels each way, it takes
 * the chart pixel under its centre; else the average colour (rounded) of
 * the chart pixels whose centres lie in the box around its footprint.
 *
 * The bitmap: one block, a BITMAPINFOHEADER (40 bytes, height negative:
 * rows top first, 32 bits per pixel, compression 0) and no colour table,
 * then the rows, 4 bytes a pixel: blue, green, red, alpha (straight), in the
 * chosen palette as stored (BSBCHART_DOUBLED_COLOURS: doubled). Alpha is 255
 * where the pixel's centre lies inside the raster and inside the PLY/
 * border polygon (when it has 3 vertices or more and is readable), 0
 * elsewhere with blue, green and red 0. A view that misses the chart is
 * BSBCHART_OK, fully transparent (beyond its bsbchart_wgs84_extent widened
 * by the extent's size each way, without drawing). Fails as bsbchart_wgs84_to_pixel does
 * on a chart it cannot place; BSBCHART_E_ARGUMENT for a zoom above 24, a
 * column or row at or past 2^z, a size other than 256 or 512, an unknown
 * palette or flag. */
BSBCHART_C_API bsbchart_status bsbchart_tile(const bsbchart* chart, uint32_t z, uint32_t x,
                                             uint32_t y, uint32_t size, int32_t palette,
                                             uint32_t flags, const bsbchart_allocator* allocator,
                                             void** bitmap, bsbchart_error* error);

/* A plotter's screen: centred on WGS84 `longitude`, `latitude` (within
 * 85 degrees of the equator), `metres_per_pixel` on the ground at the
 * centre, `rotation` the bearing in degrees shown up (0: north up), width
 * and height 1 ... 8192 pixels. A tile is the view of rotation 0 centred on
 * it. */
typedef struct bsbchart_view_spec {
    double longitude;
    double latitude;
    double metres_per_pixel;
    double rotation;
    uint32_t width;
    uint32_t height;
} bsbchart_view_spec;

BSBCHART_C_API bsbchart_status bsbchart_view(const bsbchart* chart, const bsbchart_view_spec* view,
                                             int32_t palette, uint32_t flags,
                                             const bsbchart_allocator* allocator, void** bitmap,
                                             bsbchart_error* error);

/* ---- The chart catalogue: a folder of charts as one map ------------------
 *
 * A catalogue reads each chart's header once and keeps what quilting needs;
 * it opens handles on demand and keeps a bounded number open (least recently
 * used first closed), shared by every thread: any number of threads may
 * query and render from one catalogue at once. Close it once, when no other
 * call on it runs. Charts are numbered 0 ... count - 1 in the order of their
 * paths (byte order of the UTF-8 path). */
typedef struct bsbchart_catalog bsbchart_catalog;

typedef struct bsbchart_catalog_chart {
    const char* path;       /* UTF-8, as found or given; valid while the catalogue is open */
    const char* name;       /* BSB/NA=, "" when absent */
    const char* number;     /* BSB/NU=, "" when absent */
    const char* edition;    /* CED/SE=, "" when absent */
    const char* edition_date; /* CED/ED=, "" when absent */
    double scale;           /* KNP/SC=, 0 when absent or unreadable */
    uint32_t width, height; /* raster size */
    double west, north, east, south; /* WGS84 bounding box of the coverage; west > east across 180 */
    double metres_per_pixel; /* ground resolution at the coverage's centre */
    uint32_t vertex_count;  /* coverage polygon: PLY/ (3 or more vertices), else the raster's outline */
} bsbchart_catalog_chart;

/* Every chart file (".kap", any case) under `folder`, recursively; or the
 * charts `paths[0 ... count - 1]` (UTF-8). Files that cannot be used are
 * listed as failures, not fatal: the catalogue opens when the folder can be
 * read, even with no chart in it (a folder that cannot be read fails as a
 * chart's open would: BSBCHART_E_NOT_FOUND, E_PERMISSION, E_NOT_REGULAR for
 * a file, E_OPEN). Subfolders are followed 16 deep; links to folders are
 * not. A chart whose pixels cannot be had from WGS84 positions is a failure
 * (BSBCHART_E_RECORD). `allocator` (NULL: the library's own) gives the
 * catalogue's memory and its handles' and must outlive it. */
BSBCHART_C_API bsbchart_status bsbchart_catalog_open(const char* folder,
                                                     const bsbchart_allocator* allocator,
                                                     bsbchart_catalog** catalog,
                                                     bsbchart_error* error);
BSBCHART_C_API bsbchart_status bsbchart_catalog_open_paths(const char* const* paths, uint32_t count,
                                                           const bsbchart_allocator* allocator,
                                                           bsbchart_catalog** catalog,
                                                           bsbchart_error* error);
BSBCHART_C_API void bsbchart_catalog_close(bsbchart_catalog* catalog);

/* The most handles kept open at once (default 64, at least 1: 0 is
 * BSBCHART_E_ARGUMENT). Idle handles past it are closed at once, the least
 * recently used first; a handle in use is closed when released. When the
 * system refuses an open (no file descriptor left), idle handles are closed
 * and the open tried again. */
BSBCHART_C_API bsbchart_status bsbchart_catalog_set_open_limit(bsbchart_catalog* catalog,
                                                               uint32_t limit);

BSBCHART_C_API uint32_t bsbchart_catalog_count(const bsbchart_catalog* catalog);
BSBCHART_C_API bsbchart_status bsbchart_catalog_chart_info(const bsbchart_catalog* catalog,
                                                           uint32_t index,
                                                           bsbchart_catalog_chart* chart);
/* Coverage polygon vertex `vertex` of chart `index`, WGS84. Longitudes
 * run on without a jump: the first in (-180, 180], each within 180 degrees
 * of the one before, so a chart across the antimeridian is one ring. */
BSBCHART_C_API bsbchart_status bsbchart_catalog_vertex(const bsbchart_catalog* catalog,
                                                       uint32_t index, uint32_t vertex,
                                                       double* longitude, double* latitude);

/* The files that could not be used: path and why. */
BSBCHART_C_API uint32_t bsbchart_catalog_failure_count(const bsbchart_catalog* catalog);
BSBCHART_C_API bsbchart_status bsbchart_catalog_failure(const bsbchart_catalog* catalog,
                                                        uint32_t index, const char** path,
                                                        bsbchart_error* why);

/* The charts whose coverage holds WGS84 `longitude`, `latitude`, most
 * detailed first; the charts a tile or a view touches, least detailed
 * first (the drawing order). Up to `capacity` indices into `charts`;
 * `*found` receives how many there are in all. */
BSBCHART_C_API bsbchart_status bsbchart_catalog_charts_at(const bsbchart_catalog* catalog,
                                                          double longitude, double latitude,
                                                          uint32_t* charts, uint32_t capacity,
                                                          uint32_t* found);
BSBCHART_C_API bsbchart_status bsbchart_catalog_charts_in_tile(const bsbchart_catalog* catalog,
                                                               uint32_t z, uint32_t x, uint32_t y,
                                                               uint32_t* charts, uint32_t capacity,
                                                               uint32_t* found);

/* The chart `index` as an open handle, for the single-chart calls: kept
 * open for the caller until bsbchart_catalog_release_chart. */
BSBCHART_C_API bsbchart_status bsbchart_catalog_acquire_chart(const bsbchart_catalog* catalog,
                                                              uint32_t index, const bsbchart** chart,
                                                              bsbchart_error* error);
BSBCHART_C_API void bsbchart_catalog_release_chart(const bsbchart_catalog* catalog,
                                                   const bsbchart* chart);

/* Quilted tiles and views: as bsbchart_tile and bsbchart_view, with every
 * chart that meets them drawn inside its coverage, least detailed first and
 * the most detailed on top; a chart of more than about 8 chart pixels per
 * output pixel is left out where a less detailed chart covers. A chart
 * without the palette asked for falls back to its RGB/ colours. A tile no
 * chart meets is BSBCHART_OK and fully transparent. A chart that fails to
 * draw fails the call with its status. Beside the result, the call's
 * scratch (one chart's bitmap at a time and 4 bytes a chart) comes from
 * `allocator`. */
BSBCHART_C_API bsbchart_status bsbchart_catalog_tile(const bsbchart_catalog* catalog, uint32_t z,
                                                     uint32_t x, uint32_t y, uint32_t size,
                                                     int32_t palette, uint32_t flags,
                                                     const bsbchart_allocator* allocator,
                                                     void** bitmap, bsbchart_error* error);
BSBCHART_C_API bsbchart_status bsbchart_catalog_view(const bsbchart_catalog* catalog,
                                                     const bsbchart_view_spec* view,
                                                     int32_t palette, uint32_t flags,
                                                     const bsbchart_allocator* allocator,
                                                     void** bitmap, bsbchart_error* error);

/* BSBCHART_VERSION_STRING of bsbchart_version.h, such as "1.1.0" */
BSBCHART_C_API const char* bsbchart_version(void);

#ifdef __cplusplus
}
#endif

#endif
