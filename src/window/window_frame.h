// What a window holds while it is cut, whether the chart was opened for the
// call or is held open by a handle.
// Release order: region, runs, bitmap (on failure only), compressed-row
// buffer, decoded-row buffer.
#ifndef BSBCHART_WINDOW_FRAME_H
#define BSBCHART_WINDOW_FRAME_H

#include <stdint.h>

#include "chartfile/chart_file.h"
#include "header/chart_facts.h"
#include "header/header_text.h"
#include "window/window_bitmap.h"

namespace bsb {

// Where a window's rows come from: the file opened for the call, its index
// entries read afresh for every row (the exported calls), or a handle's kept
// index table, its rows read several at a time through the shared port.
enum RowSourceKind { kRowsByIndexEntries, kRowsByKeptIndex };

struct RowSource {
    RowSourceKind kind;
    ChartFile* file;       // kRowsByIndexEntries
    const PortFile* port;  // kRowsByKeptIndex, with its index
    RowIndex index;
};

RowSource RowsByIndexEntries(ChartFile* file);
RowSource RowsByKeptIndex(const PortFile* port, const RowIndex& index);

struct RowPositions;
struct MapOverviews;

// A handle's colour tables: 256 entries of the stored values per palette
// the chart carries (NULL for one it lacks).
typedef const unsigned char* const* PaletteTables;

struct WindowFrame {
    Allocator memory;
    const ChartFacts* facts;  // NULL: each record read from the header text as needed
    PaletteTables palettes;   // NULL: read from the header text
    Reporter* reporter;
    HeaderText text;
    int compressionType;
    RowSource rows;
    bool exactColumns;  // exactly the pixels asked for, not whole bytes from the first one's
    unsigned char* region;
    unsigned char* runs;  // a row's runs, where a window looks pixels up in them
    WindowBitmap bitmap;
    unsigned char* encodedRow;
    unsigned char* decodedRow;
    RowPositions* positions;  // a handle's marks inside its rows, or NULL
    MapOverviews* overviews;  // a handle's reduced overviews, or NULL
    RowBatch batch;        // the handle's rows that encodedRow holds
    uint32_t readAheadTo;  // the last row number a read may bring in
};

// A window frame on a header already in memory, its blocks from `memory`.
void BeginWindowFrame(WindowFrame* window, const Allocator& memory, Reporter* reporter,
                      HeaderText text, int compressionType, RowSource rows);

// Releases the window's blocks; the bitmap only when `keepBitmap` is false.
// Returns the bitmap's block when it is kept.
char* EndWindowFrame(WindowFrame* window, bool keepBitmap);

}  // namespace bsb

#endif
