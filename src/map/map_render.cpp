// Rendering a map view: each output pixel takes the chart pixel under its
// centre where it covers about one, else the average colour of the chart
// pixels whose centres lie in the box around its footprint. Output rows go
// in bands; a band's chart rows are read once each, as runs, and each run's
// colour is added to the band's boxes it overlaps, times the overlap.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "map/map_boxes.h"
#include "map/map_fit_boxes.h"
#include "map/map_nearest.h"
#include "map/map_overview.h"
#include "map/map_overview_rows.h"
#include "map/map_overview_use.h"
#include "map/map_pixel_boxes.h"
#include "map/map_row_boxes.h"
#include "map/map_rows.h"
#include "map/map_view.h"
#include "raster/row_decoder.h"
#include "window/row_positions.h"
#include "window/step_sums.h"

namespace bsb {

// Output pixels per band.
const uint32_t kBandPixels = 4096;

struct Band {
    double* corners;  // (width + 1) × (rows + 1) chart positions
    double* centres;  // width × rows chart positions of pixel centres
    Box* boxes;
    uint64_t* sums;   // blue, green, red, count per pixel
    uint64_t* order;  // first row << 32 | pixel, for the pixels with a box
    uint64_t* nearest;  // row << 32 | pixel, for the pixels that take one chart pixel
    uint32_t* active;
    RowRun* runs;       // one chart row's runs over the band's columns: the raster's width + 1
    uint64_t* prefix;   // a chart row's packed colour sums up to each column: kPrefixColumns + 1 at most
    const uint64_t* packed;  // each colour index's colour, packed
    double* crossings;  // the border's crossings of one output row's latitude
    unsigned char* indices;  // a chart row's colour indices, the raster's width
};

// Adds one chart row to its active boxes: each run's colour times its
// overlap with the box, the runs walked from the last box's.
static void AddRow(const RunVisit& row, const unsigned char* colours, const Band& band, uint32_t activeCount) {
    uint32_t at = 0;
    for (uint32_t k = 0; k < activeCount; ++k) {
        uint32_t p = band.active[k];
        const Box& b = band.boxes[p];
        uint64_t* sum = band.sums + 4 * (uint64_t)p;
        uint32_t c0 = (uint32_t)b.c0, c1 = (uint32_t)b.c1;
        sum[3] += c1 - c0;
        at = RunHolding(row, at, c0);
        for (uint32_t q = at; q < row.count && row.runs[q].start < c1; ++q) {
            uint32_t from = row.runs[q].start > c0 ? row.runs[q].start : c0;
            uint32_t to = row.runs[q + 1].start < c1 ? row.runs[q + 1].start : c1;
            const unsigned char* colour = colours + 4 * row.runs[q].colour;
            for (int i = 0; i < 3; ++i) sum[i] += (uint64_t)(to - from) * colour[i];
        }
    }
}

// Columns a row's packed sums may span: 255 a column keeps each 21-bit
// field of a sum over them below 2^21.
const uint32_t kPrefixColumns = 8192;

// The most columns a row's active box may have on average for the row to
// take its packed sums up to each column: a column costs one addition, a
// box walking its runs some dozens.
const uint32_t kPrefixColumnsPerBox = 16;

// AddRow through the row's packed colour sums up to each column, for rows
// whose boxes lie close (a skewed chart's band, whose boxes on one chart
// row come from several output rows and overlap): each box's sum the
// difference of its edges', with no search for its runs.
static void AddRowByPrefix(const RunVisit& row, const Band& band, uint32_t activeCount) {
    const uint32_t left = (uint32_t)row.left, end = (uint32_t)row.end;
    uint64_t* prefix = band.prefix;  // prefix[c - left]: the sums of columns left … c - 1
    uint64_t sum = 0;
    uint32_t c = left;
    prefix[0] = 0;
    for (uint32_t q = 0; q < row.count; ++q) {
        const uint64_t colour = band.packed[row.runs[q].colour];
        for (const uint32_t to = row.runs[q + 1].start; c < to; ++c) prefix[c + 1 - left] = sum += colour;
    }
    for (; c < end; ++c) prefix[c + 1 - left] = sum;
    for (uint32_t k = 0; k < activeCount; ++k) {
        uint32_t p = band.active[k];
        const Box& b = band.boxes[p];
        uint64_t* boxSum = band.sums + 4 * (uint64_t)p;
        const uint64_t inBox = prefix[(uint32_t)b.c1 - left] - prefix[(uint32_t)b.c0 - left];
        for (int i = 0; i < 3; ++i) boxSum[i] += PackedField(inBox, i);
        boxSum[3] += (uint32_t)(b.c1 - b.c0);
    }
}

// Widens columns *left … *end - 1 to take in box b's.
static inline void WidenColumns(const Box& b, uint64_t* left, uint64_t* end) {
    *left = (uint64_t)b.c0 < *left ? (uint64_t)b.c0 : *left;
    *end = (uint64_t)b.c1 > *end ? (uint64_t)b.c1 : *end;
}

// Sums the chart rows under the band's boxes, each row read once.
static bool SumBand(WindowFrame* frame, const RasterShape& shape, const Band& band, uint32_t pixels,
                    uint32_t count, const unsigned char* colours) {
    SortByRow(band.order, count, band.sums);
    memset(band.sums, 0, sizeof(uint64_t) * 4 * (uint64_t)pixels);
    int32_t lastRow = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const Box& b = band.boxes[(uint32_t)band.order[k]];
        if (b.r1 - 1 > lastRow) lastRow = b.r1 - 1;
    }
    RunVisit visit;
    memset(&visit, 0, sizeof(visit));
    visit.runs = band.runs;
    ReadAheadTo(frame, lastRow);
    uint32_t next = 0, activeCount = 0;
    int32_t row = count > 0 ? (int32_t)(band.order[0] >> 32) : 0;
    // Each chart row is read over its active boxes' columns alone (a skewed
    // chart's band holds many more).
    uint64_t left = (uint64_t)shape.width, end = 0;
    while (next < count || activeCount > 0) {
        if (activeCount == 0 && (int32_t)(band.order[next] >> 32) > row)
            row = (int32_t)(band.order[next] >> 32);
        while (next < count && (int32_t)(band.order[next] >> 32) == row) {
            const Box& b = band.boxes[(uint32_t)band.order[next]];
            WidenColumns(b, &left, &end);
            band.active[activeCount++] = (uint32_t)band.order[next++];
        }
        visit.left = left, visit.end = end;
        if (!ReadRuns(frame, shape, row, &visit)) return false;
        const uint64_t span = end > left ? end - left : 0;
        if (span <= kPrefixColumns && span <= kPrefixColumnsPerBox * (uint64_t)activeCount)
            AddRowByPrefix(visit, band, activeCount);
        else
            AddRow(visit, colours, band, activeCount);
        ++row;
        uint32_t kept = 0;
        left = (uint64_t)shape.width, end = 0;
        for (uint32_t k = 0; k < activeCount; ++k) {
            const Box& b = band.boxes[band.active[k]];
            if (b.r1 <= row) continue;
            WidenColumns(b, &left, &end);
            band.active[kept++] = band.active[k];
        }
        activeCount = kept;
    }
    return true;
}

// Averages row j of a band of `rows` output rows from j0, its boxes
// order[first … end - 1], at once where they span the same chart rows and
// follow each other along them, through the band's sums (free until the
// band's boxes are summed). False in *averaged, writing nothing, where they
// do not.
static bool AverageRowAtOnce(WindowFrame* frame, const RasterShape& shape, const Band& band, uint32_t first,
                             uint32_t end, uint32_t j0, uint32_t j, uint32_t rows, const unsigned char* colours,
                             bool* averaged) {
    *averaged = false;
    if (shape.width >= kWidestSummedRow) return true;
    const WindowBitmap& bitmap = frame->bitmap;
    RowBox* boxes = (RowBox*)band.sums;
    uint32_t count = end - first;
    const Box& head = band.boxes[(uint32_t)band.order[first]];
    uint32_t rowStart = j * bitmap.width;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t p = (uint32_t)band.order[first + k];
        const Box& b = band.boxes[p];
        if (b.r0 != head.r0 || b.r1 != head.r1) return true;
        RowBox box = {(uint32_t)b.c0, (uint32_t)b.c1, p - rowStart};
        boxes[k] = box;
    }
    uint64_t bytes = 4 * sizeof(uint64_t) * (uint64_t)rows * bitmap.width;
    RowBoxes row = {boxes, count, head.r0, head.r1, (unsigned char*)(boxes + count), 0, colours};
    row.scratchBytes = bytes - sizeof(RowBox) * count;
    if (!BoxesFollow(row)) return true;
    // The band's next rows read about as many chart rows each, on from these.
    uint64_t ahead = (uint64_t)head.r1 - 1 + (uint64_t)(head.r1 - head.r0) * (rows - 1 - j);
    int32_t lastRow = ahead < (uint64_t)shape.height ? (int32_t)ahead : shape.height - 1;
    if (!AverageRowBoxes(frame, shape, row, lastRow, bitmap.pixels + (uint64_t)(j0 + j) * bitmap.stride))
        return false;
    *averaged = true;
    return true;
}

// Writes the pixels that take one chart pixel, row << 32 | pixel in
// `keys`: each chart row read once, from the handle's mark before the
// leftmost column its pixels want up to the rightmost, into colour
// indices, and each pixel's colour taken from them.
static bool WriteNearest(WindowFrame* frame, const RasterShape& shape, const Band& band, uint32_t count,
                         const WindowBitmap& bitmap, uint32_t j0, IndexVisit* visit) {
    SortByRow(band.nearest, count, band.sums);
    if (count > 0) ReadAheadTo(frame, (int32_t)(band.nearest[count - 1] >> 32));
    visit->indices = band.indices;
    for (uint32_t first = 0, next = 0; first < count; first = next) {
        int32_t row = (int32_t)(band.nearest[first] >> 32);
        uint64_t left = (uint64_t)shape.width, end = 0;
        for (next = first; next < count && (int32_t)(band.nearest[next] >> 32) == row; ++next) {
            uint64_t c = (uint64_t)band.boxes[(uint32_t)band.nearest[next]].c0;
            left = c < left ? c : left;
            end = c + 1 > end ? c + 1 : end;
        }
        visit->left = left, visit->end = end;
        if (!ReadIndices(frame, shape, row, visit)) return false;
        for (uint32_t k = first; k < next; ++k) {
            uint32_t p = (uint32_t)band.nearest[k];
            unsigned char* out = bitmap.pixels + (uint64_t)(j0 + p / bitmap.width) * bitmap.stride +
                                 4 * (uint64_t)(p % bitmap.width);
            memcpy(out, visit->opaque + 4 * band.indices[(uint64_t)band.boxes[p].c0 - left], 4);
        }
    }
    return true;
}

// Brings chart row `row`'s colour indices of columns left … last into the
// band's indices, unless the last row read left them there.
static bool IndexRow(WindowFrame* frame, const RasterShape& shape, const Band& band, int32_t row, uint64_t left,
                     uint64_t last, IndexVisit* visit) {
    visit->indices = band.indices;
    return IndexRowSpan(frame, shape, row, left, last, visit);
}

// Writes output row j of a band, whose every pixel takes the nearest
// sample, straight from the chart row its pixels lie on; `columns` takes
// each pixel's chart column, -1 where it shows nothing. False in *written,
// writing nothing, where its pixels lie on several chart rows.
static bool WriteNearestRowAtOnce(WindowFrame* frame, const RasterShape& shape, const MapView& v,
                                  const MapGeoref& g, const Band& band, const double* centres,
                                  const RowBorder& border, uint32_t j, int32_t* columns, IndexVisit* visit,
                                  bool* written) {
    *written = false;
    int32_t row = -1, left = shape.width, last = -1;
    for (uint32_t i = 0; i < v.width; ++i) {
        double column = centres[2 * i], r = centres[2 * i + 1];
        columns[i] = -1;
        if (!(column >= 0.0 && column < shape.width && r >= 0.0 && r < shape.height)) continue;
        if (!InsideAt(v, g, border, i + 0.5, j + 0.5)) continue;
        if (row >= 0 && (int32_t)r != row) return true;
        row = (int32_t)r;
        columns[i] = (int32_t)column;
        left = columns[i] < left ? columns[i] : left;
        last = columns[i] > last ? columns[i] : last;
    }
    *written = true;
    if (row < 0) return true;
    if (!IndexRow(frame, shape, band, row, (uint64_t)left, (uint64_t)last, visit)) return false;
    const WindowBitmap& bitmap = frame->bitmap;
    unsigned char* out = bitmap.pixels + (uint64_t)j * bitmap.stride;
    for (uint32_t i = 0; i < v.width; ++i, out += 4)
        if (columns[i] >= 0) memcpy(out, visit->opaque + 4 * band.indices[(uint64_t)columns[i] - visit->left], 4);
    return true;
}

// Writes output row j's pixels that take one chart pixel, nearest[first …
// end - 1], straight away where they all lie on one chart row: from the
// indices the last such row left when they hold it, else reading it.
// False, writing nothing, where they lie on several rows or the row fails.
static bool WriteNearestRow(WindowFrame* frame, const RasterShape& shape, const Band& band, uint32_t first,
                            uint32_t end, uint32_t j, IndexVisit* visit, bool* written) {
    *written = false;
    int32_t row = (int32_t)(band.nearest[first] >> 32);
    uint64_t left = (uint64_t)shape.width, last = 0;
    for (uint32_t k = first; k < end; ++k) {
        if ((int32_t)(band.nearest[k] >> 32) != row) return true;
        uint64_t c = (uint64_t)band.boxes[(uint32_t)band.nearest[k]].c0;
        left = c < left ? c : left;
        last = c > last ? c : last;
    }
    if (!IndexRow(frame, shape, band, row, left, last, visit)) return false;
    const WindowBitmap& bitmap = frame->bitmap;
    unsigned char* out = bitmap.pixels + (uint64_t)j * bitmap.stride;
    uint32_t rowStart = (uint32_t)band.nearest[first] - (uint32_t)band.nearest[first] % bitmap.width;
    for (uint32_t k = first; k < end; ++k) {
        uint32_t p = (uint32_t)band.nearest[k];
        memcpy(out + 4 * (uint64_t)(p - rowStart),
               visit->opaque + 4 * band.indices[(uint64_t)band.boxes[p].c0 - visit->left], 4);
    }
    *written = true;
    return true;
}

static bool RenderBand(WindowFrame* frame, const RasterShape& shape, const MapView& v,
                       const MapGeoref& g, const Band& band, uint32_t j0, uint32_t rows,
                       IndexVisit* visit, OverviewUse* use) {
    uint32_t w = v.width;
    BandFit fit;
    bool fitted = FitUprightPositions(v, g, j0, rows, &fit);
    bool upright = false;
    if (fitted && !WriteUprightNearestFitted(frame, shape, v, g, fit, j0, rows, band.crossings, band.indices,
                                             band.corners, visit, &upright))
        return false;
    if (upright) return true;
    // A fitted band whose every pixel takes the nearest sample (a skewed
    // chart zoomed in) needs its centres alone.
    bool fittedNearest = fitted && FitTakesNearest(fit, w, rows);
    if (fittedNearest) {
        bool written = false;
        visit->indices = band.indices;
        if (!WriteFittedNearestBand(frame, shape, v, g, fit, j0, rows, band.crossings, band.sums,
                                    (uint64_t)((unsigned char*)band.crossings - (unsigned char*)band.sums), visit,
                                    &written))
            return false;
        if (written) return true;
    }
    if (!fitted) GridPositions(v, g, j0, rows, band.corners, band.centres);
    uint32_t count = 0, nearest = 0;
    for (uint32_t j = 0; j < rows; ++j) {
        RowBorder border = {band.crossings, 0, RowLatitude(v, j0 + j + 0.5)};
        if (!isnan(border.latitude))
            border.count = BorderCrossings(g, border.latitude - g.shiftLatitude, band.crossings);
        if (fittedNearest) {
            RowCubics centre = RowOf(fit, (2 * j + 1) / (2.0 * rows));
            NearestRowBoxes(v, g, shape, centre, band.crossings, border.count, band.boxes + (uint64_t)j * w);
        } else if (fitted) {
            FittedRow row = {&fit, rows, j, band.crossings, border.count};
            bool averaged = false;
            if (!AverageFittedRow(frame, shape, v, g, row, use->all, visit->colours, (unsigned char*)band.sums,
                                  32 * (uint64_t)rows * w, frame->bitmap.pixels + (uint64_t)(j0 + j) * frame->bitmap.stride, &averaged))
                return false;
            if (!averaged && !OverviewRow(frame, shape, v, g, row, (unsigned char*)band.sums, 32 * (uint64_t)rows * w,
                                           frame->bitmap.pixels + (uint64_t)(j0 + j) * frame->bitmap.stride, visit,
                                           use, &averaged))
                return false;
            // A row averaged at once keeps no boxes, for the band's passes over them.
            if (averaged) {
                memset(band.boxes + (uint64_t)j * w, 0, sizeof(Box) * w);
                continue;
            }
            UprightRowBoxes(v, g, shape, fit, rows, j, band.crossings, border.count, band.boxes + (uint64_t)j * w);
        }
        // A fitted row's boxes are built: its pixels that take one chart
        // pixel go with the others' boxes.
        uint32_t rowNearest = nearest;
        const double* corners = band.corners + 2 * (uint64_t)j * (w + 1);
        const double* centres = band.centres + 2 * (uint64_t)j * w;
        bool onlyNearest = !fitted && RowTakesNearest(corners, centres, w);
        bool written = false;
        if (onlyNearest && !WriteNearestRowAtOnce(frame, shape, v, g, band, centres, border, j0 + j,
                                                  (int32_t*)band.active, visit, &written))
            return false;
        // A row written at once keeps no boxes: none, for the band's passes over them.
        if (written) memset(band.boxes + (uint64_t)j * w, 0, sizeof(Box) * w);
        if (onlyNearest && !written) {
            for (uint32_t i = 0; i < w; ++i) {
                uint32_t p = j * w + i;
                band.boxes[p] = NearestBox(v, g, shape, centres + 2 * (uint64_t)i, border, i, j0 + j);
                if (band.boxes[p].c0 < band.boxes[p].c1) band.nearest[nearest++] = (uint64_t)band.boxes[p].r0 << 32 | p;
            }
        }
        uint32_t rowCount = count;
        LastEdges last = {NAN, NAN, NAN, 0, 0, 0};
        for (uint32_t i = 0; !onlyNearest && i < w; ++i) {
            uint32_t p = j * w + i;
            if (!fitted)
                band.boxes[p] = PixelBox(v, g, shape, corners, band.centres + 2 * (uint64_t)p, border, i, j0 + j, &last);
            if (band.boxes[p].c0 >= band.boxes[p].c1) continue;
            if (FromOverview(*use, band.boxes[p]) && !AskOverview(frame, shape, use, visit)) return false;
            const Box& b = band.boxes[p];
            if (FromOverview(*use, b)) continue;
            if (b.c1 - b.c0 == 1 && b.r1 - b.r0 == 1) band.nearest[nearest++] = (uint64_t)b.r0 << 32 | p;
            else band.order[count++] = (uint64_t)b.r0 << 32 | p;
        }
        bool averaged = false;
        if (count > rowCount && !AverageRowAtOnce(frame, shape, band, rowCount, count, j0, j, rows, visit->colours,
                                                  &averaged))
            return false;
        if (averaged) count = rowCount;
        if (nearest > rowNearest &&
            !WriteNearestRow(frame, shape, band, rowNearest, nearest, j0 + j, visit, &written))
            return false;
        if (written) nearest = rowNearest;
    }
    if (count > 0 && !SumBand(frame, shape, band, rows * w, count, visit->colours)) return false;
    if (count > 0) WriteBoxSums(band.sums, frame->bitmap, j0, rows);
    if (use->built) WriteOverviewPixels(*use->all, *use->built, band.boxes, frame->bitmap, j0, rows);
    return WriteNearest(frame, shape, band, nearest, frame->bitmap, j0, visit);
}

bool EmptyMapView(WindowFrame* frame, const MapView& view, PaletteChoice palette) {
    unsigned char colours[kPaletteBytes];
    return FillFrameColours(*frame, palette, colours, kPaletteEntries) &&
           CreateWindowBitmap(frame->memory, view.width, view.height, 32, &frame->bitmap, frame->reporter);
}

bool RenderMapView(WindowFrame* frame, const MapView& view, const MapGeoref& georef,
                   PaletteChoice palette) {
    RasterShape shape;
    shape.compressionType = frame->compressionType;
    unsigned char colours[kPaletteBytes];
    memset(colours, 0, sizeof(colours));
    if (!RasterSizeOf(frame->facts, frame->text, &shape.width, &shape.height, frame->reporter) ||
        !FillFrameColours(*frame, palette, colours, kPaletteEntries) ||
        !CreateWindowBitmap(frame->memory, view.width, view.height, 32, &frame->bitmap,
                            frame->reporter))
        return false;
    uint32_t w = view.width;
    uint32_t bandRows = kBandPixels / w > 0 ? kBandPixels / w : 1;
    frame->encodedRow = (unsigned char*)AllocateUncleared(frame->memory, (uint64_t)shape.width);
    if (frame->encodedRow)
        frame->decodedRow = (unsigned char*)AllocateUncleared(frame->memory, (uint64_t)shape.width);
    if (!frame->decodedRow) return Fail(frame->reporter, kCannotAllocateRow);
    // Bands that take the nearest sample of a view not turned need none of
    // the general bands' block.
    uint32_t done = 0;
    if (!RenderUprightNearest(frame, shape, view, georef, colours, bandRows, &done)) return false;
    if (done == view.height) return true;
    uint64_t pixels = (uint64_t)bandRows * w;
    const uint32_t prefixColumns = (uint32_t)shape.width < kPrefixColumns ? (uint32_t)shape.width : kPrefixColumns;
    uint64_t size = 16 * (uint64_t)(w + 1) * (bandRows + 1) + 16 * pixels + sizeof(Box) * pixels + 32 * pixels +
                    16 * pixels + 4 * pixels + sizeof(RowRun) * ((uint64_t)shape.width + 1) +
                    8 * (uint64_t)georef.polygonCount + 8 * ((uint64_t)prefixColumns + 1);
    // Every part of the block is written before it is read: none is cleared.
    unsigned char* block = (unsigned char*)AllocateUncleared(frame->memory, size);
    frame->region = block;
    if (!block) return Fail(frame->reporter, kCannotAllocateRow);
    Band band;
    band.sums = (uint64_t*)block;
    band.order = band.sums + 4 * pixels;
    band.nearest = band.order + pixels;
    band.prefix = band.nearest + pixels;
    band.corners = (double*)(band.prefix + prefixColumns + 1);
    band.centres = band.corners + 2 * (uint64_t)(w + 1) * (bandRows + 1);
    band.boxes = (Box*)(band.centres + 2 * pixels);
    band.crossings = (double*)(band.boxes + pixels);
    band.active = (uint32_t*)(band.crossings + georef.polygonCount);
    band.runs = (RowRun*)(band.active + pixels);
    uint64_t packed[kPaletteEntries];
    for (uint32_t k = 0; k < kPaletteEntries; ++k) packed[k] = PackedColour(colours + 4 * k);
    band.packed = packed;
    band.indices = frame->decodedRow;
    IndexVisit visit;
    memset(&visit, 0, sizeof(visit));
    visit.colours = colours;
    visit.indexedRow = -1;
    unsigned char opaque[kPaletteBytes];
    memcpy(opaque, colours, sizeof(opaque));
    for (uint32_t k = 0; k < kPaletteEntries; ++k) opaque[4 * k + 3] = 255;
    visit.opaque = opaque;
    OverviewUse use = {frame->overviews, 0, false, palette, colours};
    for (uint32_t j0 = done; j0 < view.height; j0 += bandRows) {
        uint32_t rows = view.height - j0 < bandRows ? view.height - j0 : bandRows;
        if (!RenderBand(frame, shape, view, georef, band, j0, rows, &visit, &use)) return false;
    }
    return true;
}

}  // namespace bsb
