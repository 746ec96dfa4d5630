/* A C99 host of the C interface: writes a small chart of its own, then calls
 * every function the header declares and checks what comes back. Built with
 * -std=c99 -Wall -Wextra -Werror -pedantic by cc and by the mingw C
 * compiler. Prints each failed check; exits 0 when all pass. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "bsbchart_c.h"

static int g_checks = 0;
static int g_failures = 0;

/* A failure is counted and printed with its source line but does not stop the run, so later checks
   still report. */
static void Check(int condition, const char* what, int line) {
    ++g_checks;
    if (condition) return;
    ++g_failures;
    printf("line %d: %s\n", line, what);
}

/* #condition turns the checked expression into the printed message. */
#define CHECK(condition) Check((condition) ? 1 : 0, #condition, __LINE__)

/* 16 x 8 pixels at 4 bits (compression type 4): even rows colour 1 then 2,
 * odd rows 2 then 1, eight pixels each. Pixel (x, y) lies at world
 * (x / 8, 1 - y / 8). */
static const char kHeader[] =
    "VER/3.0\r\n"
    "CED/SE=3,RE=01,ED=01/02/2025\r\n"
    "BSB/NA=C PROGRAM CHART,NU=42,RA=16,8,DU=254\r\n"
    "KNP/SC=25000,GD=WGS84,PR=MERCATOR,PP=0.0,SK=0.0\r\n"
    "    UN=METERS,SD=MLLW\r\n"
    "CPH/0.0\r\n"
    "RGB/1,10,20,30\r\n"
    "RGB/2,40,50,60\r\n"
    "NGT/1,1,2,3\r\n"
    "NGT/2,4,5,6\r\n"
    "PWX/1,0.0,0.125,0.0\r\n"
    "PWY/1,1.0,0.0,-0.125\r\n"
    "WPX/1,0.0,8.0,0.0\r\n"
    "WPY/1,8.0,0.0,-8.0\r\n"
    "REF/1,8,4,0.5,1.0\r\n"
    "PLY/1,1.0,0.0\r\n"
    "DTM/36.0,-18.0\r\n";

enum { kWidth = 16, kHeight = 8, kRowBytes = 4 };

/* Writes value most significant byte first. */
static void PutBe32(unsigned char* out, uint32_t value) {
    out[0] = (unsigned char)(value >> 24);
    out[1] = (unsigned char)(value >> 16);
    out[2] = (unsigned char)(value >> 8);
    out[3] = (unsigned char)value;
}

/* Builds the whole chart in memory. After the header text come a zero byte and the byte 4, then
   eight rows, the row offset table and finally the table's own offset. */
static int WriteChart(const char* path) {
    unsigned char bytes[1024];
    size_t used = strlen(kHeader);
    uint32_t offsets[kHeight];
    uint32_t table;
    int y;
    FILE* file;
    memcpy(bytes, kHeader, used);
    bytes[used++] = 0;
    bytes[used++] = 4;
    for (y = 0; y < kHeight; ++y) {
        /* Even rows start with colour 1, odd rows with colour 2. */
        unsigned char first = y % 2 ? 2 : 1, second = y % 2 ? 1 : 2;
        /* Each offset points at the row's first byte, its row number. */
        offsets[y] = (uint32_t)used;
        /* Rows are numbered from 1: y = 0 is written as 1. */
        bytes[used++] = (unsigned char)(y + 1);           /* row number */
        /* The colour sits above the low three bits, and 7 there stands for the eight pixels of the
           comment above. Row 0's first run is 1 << 3 | 7 = 0x0F. */
        bytes[used++] = (unsigned char)(first << 3 | 7);  /* colour, 8 pixels */
        bytes[used++] = (unsigned char)(second << 3 | 7);
        /* A zero byte ends each row. */
        bytes[used++] = 0;
    }
    table = (uint32_t)used;
    /* The offsets are stored big-endian, one per row, followed by the offset of this table itself. */
    for (y = 0; y < kHeight; ++y, used += 4) PutBe32(bytes + used, offsets[y]);
    PutBe32(bytes + used, table);
    used += 4;
    file = fopen(path, "wb");
    if (!file) return 0;
    if (fwrite(bytes, 1, used, file) != used) {
        fclose(file);
        return 0;
    }
    /* fclose is checked too, since buffered data can fail to reach the file only there. */
    return fclose(file) == 0;
}

/* Reads the bitmap header's little-endian fields. */
static uint32_t Le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* An allocator that counts its live blocks. */
struct Counter {
    int live;
    int calls;
};

/* calls counts every attempt, while live counts only blocks handed out and is decremented on
   release. live returns to 0 only if every window's bitmap is released. */
static void* CountedAllocate(void* context, size_t size) {
    struct Counter* counter = (struct Counter*)context;
    void* block = malloc(size);
    counter->calls += 1;
    if (block) counter->live += 1;
    return block;
}

static void CountedRelease(void* context, void* block) {
    struct Counter* counter = (struct Counter*)context;
    counter->live -= 1;
    free(block);
}

static void CheckTexts(void) {
    bsbchart_error error;
    char text[64];
    size_t length;
    CHECK(strcmp(bsbchart_version(), "1.1.0") == 0);
    CHECK(strcmp(bsbchart_strerror(BSBCHART_OK), "success") == 0);
    CHECK(strcmp(bsbchart_strerror(BSBCHART_E_IN_USE), "chart in use") == 0);
    CHECK(strcmp(bsbchart_strerror(-5), "unknown status") == 0);
    CHECK(strcmp(bsbchart_palette_key(BSBCHART_PALETTE_NIGHT), "NGT/") == 0);
    CHECK(bsbchart_palette_key(BSBCHART_PALETTE_COUNT) == NULL);
    error.status = BSBCHART_E_ROW_DECODE;
    error.row = 5;
    error.record[0] = 0;
    error.system_error = 0;
    /* The returned length is that of the full message, here 28 characters for "row 5 does not
       decode: x.kap". */
    length = bsbchart_error_text(&error, "x.kap", text, sizeof text);
    CHECK(strcmp(text, "row 5 does not decode: x.kap") == 0);
    CHECK(length == strlen(text));
    /* With a 4-byte buffer, three characters and the terminator fit. A null path leaves out the ":
       path" tail, so the length counts only "row 5 does not decode". */
    length = bsbchart_error_text(&error, NULL, text, 4);
    CHECK(strcmp(text, "row") == 0 && length == strlen("row 5 does not decode"));
}

static void CheckOpenFailures(void) {
    bsbchart* chart = NULL;
    bsbchart_error error;
    char text[128];
    bsbchart_allocator allocator;
    CHECK(bsbchart_open("no-such-chart.kap", NULL, &chart, &error) == BSBCHART_E_NOT_FOUND);
    CHECK(chart == NULL);
    /* A failed open reports no row (-1) and an empty record key. */
    CHECK(error.status == BSBCHART_E_NOT_FOUND && error.row == -1 && error.record[0] == 0);
    bsbchart_error_text(&error, "no-such-chart.kap", text, sizeof text);
    CHECK(strcmp(text, "no such file: no-such-chart.kap") == 0);
    CHECK(bsbchart_open(NULL, NULL, &chart, NULL) == BSBCHART_E_ARGUMENT);
    CHECK(bsbchart_open("c_interface_program.kap", NULL, NULL, NULL) == BSBCHART_E_ARGUMENT);
    CHECK(bsbchart_heap_allocator(NULL, &allocator) == BSBCHART_E_ARGUMENT);
    /* Both calls must accept NULL without failing. */
    bsbchart_close(NULL);
    bsbchart_free(NULL);
}

static void CheckMetadata(const bsbchart* chart) {
    bsbchart_info info;
    size_t length = 0;
    const char* text;
    CHECK(bsbchart_get_info(chart, &info) == BSBCHART_OK);
    CHECK(info.width == kWidth && info.height == kHeight);
    CHECK(info.compression_type == 4 && info.bits_per_pixel == 4);
    CHECK(info.has_skew == 1 && info.skewed == 0 && info.skew_angle == 0.0);
    CHECK(info.has_cph == 1 && info.cph == 0.0 && info.georeferenced == 1);
    /* The palette set is a bit mask with one bit per palette number. This chart has RGB/ and NGT/
       records only. */
    CHECK(info.palettes == (1u << BSBCHART_PALETTE_RGB | 1u << BSBCHART_PALETTE_NIGHT));
    CHECK(strcmp(bsbchart_get_field(chart, BSBCHART_FIELD_NAME), "C PROGRAM CHART") == 0);
    CHECK(strcmp(bsbchart_get_field(chart, BSBCHART_FIELD_NUMBER), "42") == 0);
    CHECK(strcmp(bsbchart_get_field(chart, BSBCHART_FIELD_SCALE), "25000") == 0);
    CHECK(strcmp(bsbchart_get_field(chart, BSBCHART_FIELD_SOUNDING_DATUM), "MLLW") == 0);
    CHECK(strcmp(bsbchart_get_field(chart, BSBCHART_FIELD_EDITION_DATE), "01/02/2025") == 0);
    CHECK(bsbchart_get_field(chart, BSBCHART_FIELD_COUNT) == NULL);
    text = bsbchart_header_text(chart, &length);
    /* The header text is everything before the zero byte written after kHeader. */
    CHECK(text != NULL && length == strlen(kHeader) && strcmp(text, kHeader) == 0);
}

static void CheckPositions(const bsbchart* chart) {
    double x = 0, y = 0, column = 0, row = 0, west = 0, north = 0, east = 0, south = 0;
    bsbchart_error error;
    /* Pixel (8, 4) gives x = 0.125 × 8 = 1.0 and y = 1 − 0.125 × 4 = 0.5. WPX/ and WPY/ map (1.0,
       0.5) back to 8 × 1 = 8 and 8 − 8 × 0.5 = 4. */
    CHECK(bsbchart_pixel_to_world(chart, 8.0, 4.0, &x, &y, &error) == BSBCHART_OK);
    CHECK(x == 1.0 && y == 0.5);
    CHECK(bsbchart_world_to_pixel(chart, 1.0, 0.5, &column, &row, &error) == BSBCHART_OK);
    CHECK(column == 8.0 && row == 4.0);
    CHECK(bsbchart_world_extent(chart, &west, &north, &east, &south, &error) == BSBCHART_OK);
    /* East and south come from the last pixel, (15, 7), not from (16, 8). */
    CHECK(west == 0.0 && north == 1.0 && east == 15.0 / 8 && south == 1.0 - 7.0 / 8);
    /* A null output pointer is an argument error, and the error record is still filled. */
    CHECK(bsbchart_world_to_pixel(chart, 1.0, 0.5, NULL, &row, &error) == BSBCHART_E_ARGUMENT);
    CHECK(error.status == BSBCHART_E_ARGUMENT);
}

static int Near(double a, double b) {
    double d = a - b;
    /* Tolerance of 1e-9, since the shift's conversion from seconds to degrees need not be exact. */
    return d < 1e-9 && d > -1e-9;
}

/* The DTM/ shift: 36 seconds north, 18 seconds west. */
static void CheckGeoreference(const bsbchart* chart) {
    bsbchart_georef georef;
    bsbchart_ref_point point;
    bsbchart_polygon_vertex vertex;
    bsbchart_error error;
    double lon = 0, lat = 0, column = 0, row = 0, west = 0, north = 0, east = 0, south = 0;
    CHECK(bsbchart_get_georef(chart, &georef) == BSBCHART_OK);
    CHECK(georef.ref_count == 1 && georef.polygon_count == 1 && georef.has_datum_shift == 1);
    CHECK(georef.datum_shift_latitude == 36.0 && georef.datum_shift_longitude == -18.0);
    CHECK(georef.pixel_to_world_fit == 0 && georef.world_to_pixel_fit == 0);
    CHECK(strcmp(georef.datum, "WGS84") == 0 && georef.projection_parameter == 0.0);
    CHECK(bsbchart_get_ref_point(chart, 0, &point, &error) == BSBCHART_OK);
    /* From REF/1,8,4,0.5,1.0: point 1 at column 8, row 4, latitude 0.5. */
    CHECK(point.index == 1 && point.column == 8 && point.row == 4 && point.latitude == 0.5);
    /* Index 1 asks for a second point; the chart has only one. */
    CHECK(bsbchart_get_ref_point(chart, 1, &point, &error) == BSBCHART_E_ARGUMENT);
    CHECK(bsbchart_get_polygon_vertex(chart, 0, &vertex, &error) == BSBCHART_OK);
    CHECK(vertex.index == 1 && vertex.latitude == 1.0 && vertex.longitude == 0.0);
    CHECK(bsbchart_pixel_to_wgs84(chart, 8.0, 4.0, &lon, &lat, &error) == BSBCHART_OK);
    /* 36 seconds is 0.01° and -18 seconds is -0.005°, so world (1.0, 0.5) becomes (0.995, 0.51). */
    CHECK(Near(lon, 0.995) && Near(lat, 0.51));
    CHECK(bsbchart_wgs84_to_pixel(chart, 0.995, 0.51, &column, &row, &error) == BSBCHART_OK);
    CHECK(Near(column, 8.0) && Near(row, 4.0));
    CHECK(bsbchart_wgs84_extent(chart, &west, &north, &east, &south, &error) == BSBCHART_OK);
    /* West and north shift the same way. East and south equal the shifted coordinates of 2.0 and
       0.0. */
    CHECK(Near(west, -0.005) && Near(north, 1.01) && Near(east, 1.995) && Near(south, 0.01));
}

/* The window's header says width x height at `bpp`. */
static int HasShape(const void* bitmap, int32_t width, int32_t height, int bpp) {
    /* The header fields checked are the header size 40 at offset 0, the width at 4, the height
       negated at 8 and the bits per pixel at 14. */
    const unsigned char* b = (const unsigned char*)bitmap;
    return Le32(b) == 40 && (int32_t)Le32(b + 4) == width && (int32_t)Le32(b + 8) == -height &&
           (b[14] | b[15] << 8) == bpp;
}

static void CheckWindows(const bsbchart* chart) {
    void* bitmap = NULL;
    const unsigned char* b;
    bsbchart_error error;
    bsbchart_rect whole = {0, 0, kWidth - 1, kHeight - 1};
    /* Column kWidth is one past the last, so this window fails as outside. */
    bsbchart_rect outside = {0, 0, kWidth, kHeight - 1};
    struct Counter counter = {0, 0};
    bsbchart_allocator allocator;
    uint8_t table[1024];
    allocator.allocate = CountedAllocate;
    allocator.release = CountedRelease;
    allocator.context = &counter;

    CHECK(bsbchart_pixel_window(chart, whole, BSBCHART_PALETTE_RGB, BSBCHART_DOUBLED_COLOURS, NULL,
                                &bitmap, &error) == BSBCHART_OK);
    CHECK(bitmap != NULL && HasShape(bitmap, kWidth, kHeight, 4));
    if (bitmap) {
        b = (const unsigned char*)bitmap;
        /* Entry 1: blue, green, red doubled. */
        CHECK(b[44] == 60 && b[45] == 40 && b[46] == 20 && b[47] == 0);
        /* Row 0: colour 1 then 2; row 1: 2 then 1; 8 bytes a row. */
        CHECK(b[104] == 0x11 && b[107] == 0x11 && b[108] == 0x22 && b[111] == 0x22);
        CHECK(b[112] == 0x22 && b[119] == 0x11);
        bsbchart_free(bitmap);
    }
    CHECK(bsbchart_pixel_window(chart, outside, BSBCHART_PALETTE_RGB, 0, NULL, &bitmap, &error) ==
          BSBCHART_E_OUTSIDE);
    CHECK(bitmap == NULL && error.status == BSBCHART_E_OUTSIDE);

    /* Columns 0 ... 8, rows 0 ... 4; night colours as stored. */
    CHECK(bsbchart_world_window(chart, 0.0, 1.0, 1.0, 0.5, BSBCHART_PALETTE_NIGHT, 0, &allocator,
                                &bitmap, &error) == BSBCHART_OK);
    /* One live block shows the bitmap came from the supplied allocator, so it goes back through
       allocator.release. */
    CHECK(counter.live == 1 && bitmap != NULL && HasShape(bitmap, 9, 5, 4));
    if (bitmap) {
        b = (const unsigned char*)bitmap;
        CHECK(b[44] == 3 && b[45] == 2 && b[46] == 1);
        allocator.release(allocator.context, bitmap);
    }

    /* Every second pixel: source (2i + 1, 2j + 1). */
    CHECK(bsbchart_reduced_window(chart, whole, 8, 4, BSBCHART_PALETTE_RGB, BSBCHART_DOUBLED_COLOURS,
                                  &allocator, &bitmap, &error) == BSBCHART_OK);
    CHECK(bitmap != NULL && HasShape(bitmap, 8, 4, 4));
    if (bitmap) {
        b = (const unsigned char*)bitmap;
        /* Output row 0 samples source row 1, which starts with colour 2: source columns 1, 3, 5
           and 7 give 0x22 bytes, columns 9 … 15 give 0x11. */
        CHECK(b[104] == 0x22 && b[105] == 0x22 && b[106] == 0x11 && b[107] == 0x11);
        allocator.release(allocator.context, bitmap);
    }
    CHECK(bsbchart_reduced_world_window(chart, 0.0, 1.0, 1.875, 0.125, 4, 2, BSBCHART_PALETTE_RGB,
                                        BSBCHART_DOUBLED_COLOURS | BSBCHART_AREA_AVERAGE, &allocator,
                                        &bitmap, &error) == BSBCHART_OK);
    /* The area-averaging flag gives a 24-bit window instead of the chart's 4 bits. */
    CHECK(bitmap != NULL && HasShape(bitmap, 4, 2, 24));
    if (bitmap) allocator.release(allocator.context, bitmap);
    /* All three windows went through the counting allocator and were released. */
    CHECK(counter.live == 0 && counter.calls >= 3);

    CHECK(bsbchart_get_palette(chart, BSBCHART_PALETTE_NIGHT, 0, table) == BSBCHART_OK);
    /* Entries are 4 bytes with blue first: entry 1 is 3, 2, 1 and entry 2 starts with NGT/2's
       blue, 6. */
    CHECK(table[4] == 3 && table[5] == 2 && table[6] == 1 && table[8] == 6);
    /* The chart has no dusk records, so that palette fails. */
    CHECK(bsbchart_get_palette(chart, BSBCHART_PALETTE_DUSK, 0, table) == BSBCHART_E_PALETTE);

#if defined(_WIN32)
    {
        /* Any heap of the system's serves. */
        HANDLE heap = HeapCreate(0, 0, 0);
        CHECK(heap != NULL);
        CHECK(bsbchart_heap_allocator(heap, &allocator) == BSBCHART_OK);
        CHECK(bsbchart_pixel_window(chart, whole, BSBCHART_PALETTE_RGB, BSBCHART_DOUBLED_COLOURS,
                                    &allocator, &bitmap, NULL) == BSBCHART_OK);
        /* HeapFree succeeds only on a block from this heap, which shows the window was allocated
           there. */
        CHECK(bitmap != NULL && HeapFree(heap, 0, bitmap));
        HeapDestroy(heap);
    }
#endif
}

/* The catalogue from C: the chart as a list of one path, queried and
 * quilted into a tile of zoom 0 (transparent or not, a 256 x 256 bitmap). */
static void CheckCatalogue(const char* path) {
    const char* paths[1];
    bsbchart_catalog* catalog = NULL;
    bsbchart_error error;
    uint32_t found = 0, chart = 0;
    void* bitmap = NULL;
    paths[0] = path;
    CHECK(bsbchart_catalog_open_paths(paths, 1, NULL, &catalog, &error) == BSBCHART_OK);
    if (!catalog) return;
    /* The one path is either a catalogued chart or a failure. */
    CHECK(bsbchart_catalog_count(catalog) + bsbchart_catalog_failure_count(catalog) == 1);
    CHECK(bsbchart_catalog_set_open_limit(catalog, 1) == BSBCHART_OK);
    CHECK(bsbchart_catalog_charts_at(catalog, 0.5, 0.5, &chart, 1, &found) == BSBCHART_OK);
    CHECK(bsbchart_catalog_charts_in_tile(catalog, 0, 0, 0, &chart, 1, &found) == BSBCHART_OK);
    CHECK(bsbchart_catalog_tile(catalog, 0, 0, 0, 256, BSBCHART_PALETTE_RGB, 0, NULL, &bitmap, &error) ==
          BSBCHART_OK);
    CHECK(bitmap != NULL && HasShape(bitmap, 256, 256, 32));
    bsbchart_free(bitmap);
    bsbchart_catalog_close(catalog);
}

int main(void) {
    const char* path = "c_interface_program.kap";
    uint16_t wide[64];
    size_t i;
    bsbchart* chart = NULL;
    bsbchart* second = NULL;
    bsbchart_error error;

    /* The chart is written to the working directory, and every later call uses this relative path. */
    if (!WriteChart(path)) {
        printf("cannot write %s\n", path);
        return 1;
    }
    CheckTexts();
    CheckOpenFailures();
    CHECK(bsbchart_open(path, NULL, &chart, &error) == BSBCHART_OK);
    CHECK(error.status == BSBCHART_OK);
    /* Widens each ASCII character including the terminator, since the loop runs to strlen
       inclusive. */
    for (i = 0; i <= strlen(path); ++i) wide[i] = (uint16_t)path[i];
    /* A second handle on the same chart must open while the first is still open. */
    CHECK(bsbchart_open_utf16(wide, NULL, &second, &error) == BSBCHART_OK);
    if (chart) {
        CheckMetadata(chart);
        CheckPositions(chart);
        CheckGeoreference(chart);
        CheckWindows(chart);
    }
    CheckCatalogue(path);
    /* Both handles are closed even if an open failed, since close accepts NULL. */
    bsbchart_close(chart);
    bsbchart_close(second);
    remove(path);
    printf("c_interface_program: %d checks, %d failed\n", g_checks, g_failures);
    /* The exit status is 0 only when every check passed. */
    return g_failures == 0 ? 0 : 1;
}
