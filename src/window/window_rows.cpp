/*
 * Prepares a window's bitmap, colour table and row buffers, then fetches its rows. ReadRow takes a
 * compressed row either from the call's file or from the handle's index table, a batch at a time,
 * and decoded columns or runs are taken from that row. PrepareWindow must run before any read,
 * because reads use encodedRow and decodedRow, which are sized to the chart width. CopyWindowRows
 * sets how far reads may look ahead, then copies each decoded row into the bitmap, either as whole
 * bytes or shifted to start at the exact first pixel.
 */
#include "window/window_rows.h"

#include <string.h>

#include "header/records.h"
#include "raster/row_decoder.h"

namespace bsb {

// The exported calls take the RGB/ palette with doubling set, at index 0.
PaletteChoice ExportedPalette() {
    PaletteChoice palette = {"RGB/", true, 0};
    return palette;
}

bool FillColourTable(HeaderText text, PaletteChoice palette, unsigned char* table,
                     uint32_t entries, Reporter* reporter) {
    // The doubled RGB/ palette goes through ParsePalette, and every other choice through the
    // palette records. A missing RGB/ is an error, while any other missing palette fails quietly
    // under kStatusPalette.
    if (palette.doubled && strcmp(palette.key, "RGB/") == 0)
        return ParsePalette(text, table, entries, reporter);
    if (ApplyPaletteRecords(text, palette.key, palette.doubled, table, entries)) return true;
    if (strcmp(palette.key, "RGB/") == 0) return Fail(reporter, kErrorReadingRgb, "RGB/");
    return FailQuietly(reporter, kStatusPalette, palette.key);
}

bool FillFrameColours(const WindowFrame& frame, PaletteChoice palette, unsigned char* table,
                      uint32_t entries) {
    const unsigned char* kept = frame.palettes ? frame.palettes[palette.index] : 0;
    if (!kept) return FillColourTable(frame.text, palette, table, entries, frame.reporter);
    // Kept tables hold the stored values, so a doubled palette is doubled here; entries × 4 bytes
    // cover blue, green, red and reserved.
    for (uint32_t k = 0; k < entries * 4; ++k)
        table[k] = (unsigned char)(palette.doubled ? kept[k] * 2u : kept[k]);
    return true;
}

static bool AllocateRowBuffers(WindowFrame* frame, uint32_t width) {
    frame->encodedRow = (unsigned char*)AllocateUncleared(frame->memory, width);
    // decodedRow is tried only once encodedRow was had, so after a failure it stays NULL in the
    // zeroed frame; both buffers are chart-width bytes.
    if (frame->encodedRow)
        frame->decodedRow = (unsigned char*)AllocateUncleared(frame->memory, width);
    if (frame->decodedRow) return true;
    return Fail(frame->reporter, kCannotAllocateRow);
}

bool PrepareWindow(WindowFrame* frame, const RasterShape& shape, uint32_t width, uint32_t height,
                   int bpp, PaletteChoice palette) {
    return CreateWindowBitmap(frame->memory, width, height, bpp, &frame->bitmap, frame->reporter) &&
           FillFrameColours(*frame, palette, frame->bitmap.colourTable, ColourTableEntries(bpp)) &&
           AllocateRowBuffers(frame, (uint32_t)shape.width);
}

// A row of the handle's index table comes from the frame's batch when an
// earlier read brought it in; a window reading ahead brings in the rows
// after it with it.
static bool ReadIndexed(WindowFrame* frame, const unsigned char** bytes, uint32_t* capacity,
                        uint32_t rowNumber) {
    const RowSource& rows = frame->rows;
    RowBatch* batch = &frame->batch;
    // A row outside the batch drops the batch, so a failed read leaves nothing stale. The read
    // then runs from that row to readAheadTo, or covers just the row when readAheadTo lies behind
    // it: reading row 5 with readAheadTo 9 brings rows 5 … 9 into encodedRow.
    if (rowNumber < batch->first || rowNumber >= batch->end) {
        batch->end = 0;
        uint32_t last = rowNumber < frame->readAheadTo ? frame->readAheadTo : rowNumber;
        if (!ReadIndexedRows(*rows.port, rows.index, frame->encodedRow, capacity, rowNumber, last,
                             batch, frame->reporter))
            return false;
    }
    // Offsets are cumulative, so row n's bytes run from offsets[n - 1] to offsets[n]. With
    // offsets[first - 1] = 100 and offsets[n - 1] = 160, the row starts 60 bytes into the batch.
    const uint32_t* offsets = rows.index.offsets;
    *bytes = frame->encodedRow + (offsets[rowNumber - 1] - offsets[batch->first - 1]);
    *capacity = offsets[rowNumber] - offsets[rowNumber - 1];
    return true;
}

static bool ReadRow(WindowFrame* frame, const unsigned char** bytes, uint32_t* capacity,
                    uint32_t rowNumber) {
    const RowSource& rows = frame->rows;
    if (rows.kind == kRowsByKeptIndex) return ReadIndexed(frame, bytes, capacity, rowNumber);
    *bytes = frame->encodedRow;
    // capacity comes in as the chart width, the size of encodedRow.
    return ReadRasterRow(rows.file, frame->encodedRow, capacity, rowNumber, frame->reporter);
}

void ReadAheadTo(WindowFrame* frame, int32_t lastRow) {
    // readAheadTo holds 1-based row numbers, so a 0-based lastRow of 9 allows reads up to row
    // number 10.
    frame->readAheadTo = (uint32_t)lastRow + 1;
}

// A row that does not decode is reported with its number.
static bool DecodeFailed(WindowFrame* frame, int32_t row) {
    // Only the first failing row is recorded, and only when the decoder itself reported
    // kStatusRowDecode.
    if (frame->reporter->status == kStatusRowDecode && frame->reporter->row < 0)
        frame->reporter->row = row;
    return false;
}

bool ReadDecodedColumns(WindowFrame* frame, const RasterShape& shape, int32_t row,
                        uint32_t firstByte, uint32_t byteCount) {
    uint32_t capacity = (uint32_t)shape.width;
    uint32_t width = (uint32_t)shape.width;
    const unsigned char* bytes = 0;
    // Rows are 0-based here but 1-based for the file and index.
    if (!ReadRow(frame, &bytes, &capacity, (uint32_t)row + 1)) return false;
    if (DecodeRasterColumns(bytes, capacity, frame->decodedRow, &width,
                            shape.compressionType, firstByte, byteCount, frame->reporter))
        return true;
    return DecodeFailed(frame, row);
}

bool ReadRowRuns(WindowFrame* frame, const RasterShape& shape, int32_t row, RunReader* reader) {
    uint32_t capacity = (uint32_t)shape.width;
    const unsigned char* bytes = 0;
    if (!ReadRow(frame, &bytes, &capacity, (uint32_t)row + 1)) return false;
    if (BeginRuns(bytes, capacity, shape.compressionType, reader, frame->reporter))
        return true;
    return DecodeFailed(frame, row);
}

bool EndRowRuns(WindowFrame* frame, const RasterShape& shape, int32_t row, const RunReader& reader) {
    // A row whose runs do not check whole against the chart width is reported like a decode
    // failure.
    if (EndRuns(reader, (uint32_t)shape.width, frame->reporter)) return true;
    return DecodeFailed(frame, row);
}

// The chart bytes a window row takes: from the byte holding column `left`,
// and either as many as the window's pixels fill whole or, for exact
// columns, every byte up to the one holding its last column.
struct CopiedBytes {
    uint64_t from;
    uint64_t count;
    uint32_t shift;  // bits the row moves left: where column `left` starts in its byte
};

// Without exact columns, a row is copied as whole bytes from the byte holding `left`, as many as
// the window's bits fill: at 4 bpp, left 3 and width 5 give from 1 and count 2, and the last pixel
// is cut off. Exact columns take bytes up to the one holding the last pixel: (12 + 20 + 7) / 8 − 1
// = 3 bytes, with shift 4.
static CopiedBytes BytesOfWindow(const WindowBitmap& bitmap, int32_t left, bool exact) {
    uint64_t firstBit = (uint64_t)bitmap.bpp * (uint64_t)left;
    uint64_t bits = (uint64_t)bitmap.bpp * bitmap.width;
    CopiedBytes bytes = {firstBit / 8, bits / 8, 0};
    if (exact) {
        bytes.count = (firstBit + bits + 7) / 8 - bytes.from;
        bytes.shift = (uint32_t)(firstBit % 8);
    }
    return bytes;
}

// The window's pixels from `from` moved `shift` bits left, the bits past
// its last pixel cleared.
static void CopyExactRow(const unsigned char* from, const CopiedBytes& bytes, uint64_t bits,
                         unsigned char* out) {
    uint64_t whole = (bits + 7) / 8;
    if (bytes.shift == 0) {
        memcpy(out, from, (size_t)whole);
    } else {
        for (uint64_t k = 0; k < whole; ++k) {
            // The byte after the last copied one is taken as zero, so the shift never reads past
            // count bytes.
            uint32_t next = k + 1 < bytes.count ? from[k + 1] : 0;
            out[k] = (unsigned char)((from[k] << bytes.shift) | (next >> (8 - bytes.shift)));
        }
    }
    // With 20 bits, the third byte keeps only its top 4 bits: 0xFF00 >> 4 is 0x0FF0, which is 0xF0
    // as a byte.
    if (bits % 8) out[whole - 1] &= (unsigned char)(0xFF00u >> (bits % 8));
}

bool CopyWindowRows(WindowFrame* frame, const RasterShape& shape, int32_t left, int32_t top) {
    const WindowBitmap& bitmap = frame->bitmap;
    CopiedBytes bytes = BytesOfWindow(bitmap, left, frame->exactColumns);
    uint64_t bits = (uint64_t)bitmap.bpp * bitmap.width;
    unsigned char* from = frame->decodedRow + bytes.from;
    // decodedRow is allocated uncleared, so the copied span is cleared before any row is decoded
    // into it.
    memset(from, 0, (size_t)bytes.count);
    // This lets indexed reads bring in every window row in one batch.
    ReadAheadTo(frame, top + (int32_t)bitmap.height - 1);
    unsigned char* out = bitmap.pixels;
    for (uint32_t j = 0; j < bitmap.height; ++j, out += bitmap.stride) {
        if (!ReadDecodedColumns(frame, shape, top + (int32_t)j, (uint32_t)bytes.from,
                                (uint32_t)bytes.count))
            return false;
        if (frame->exactColumns) CopyExactRow(from, bytes, bits, out);
        else memcpy(out, from, (size_t)bytes.count);
    }
    return true;
}

}  // namespace bsb
