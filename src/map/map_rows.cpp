// Reading a chart row for a map view, from the handle's row marks where it
// keeps them.
#include "map/map_rows.h"
#include "raster/row_decoder.h"
#include "window/row_positions.h"

namespace bsb {

// The runs ahead to a visit: by colour, or by first byte for edge sums.
template <typename Visit>
static inline void WalkRuns(RunReader* reader, Visit* visit) {
    VisitRuns(reader, *visit);
}

static inline void WalkRuns(RunReader* reader, EdgeVisit* visit) {
    visit->targets->stop = visit->stopAtEnd ? visit->end : UINT64_MAX;
    VisitRunBytes(reader, *visit);
}

static inline void WalkRuns(RunReader* reader, PackedEdgeVisit* visit) {
    visit->targets->stop = visit->stopAtEnd ? visit->end : UINT64_MAX;
    VisitRunBytes(reader, *visit);
}

// A row read whole is checked after its last run.
static inline void PassRestOfRow(RunReader* reader, bool stopAtEnd) {
    auto pass = [](uint32_t, uint64_t, uint64_t) { return true; };
    if (!stopAtEnd) VisitRunBytes(reader, pass);
}

template <int kShift>
static inline void WalkRuns(RunReader* reader, StepVisit<kShift>* visit) {
    VisitRunBytes(reader, *visit);
    PassRestOfRow(reader, visit->stopAtEnd);
}

static inline void WalkRuns(RunReader* reader, ColumnStepVisit* visit) {
    // The runs that start before `left` give the colour at `left` alone.
    const uint64_t* packed = visit->packed;
    const uint64_t left = visit->left;
    uint64_t colour = visit->colour;
    auto before = [packed, left, &colour](uint32_t first, uint64_t, uint64_t runEnd) {
        colour = packed[first];
        return runEnd < left;
    };
    if (reader->total < left) VisitRunBytes(reader, before);
    visit->colour = colour;
    if (reader->total < visit->end) VisitRunBytes(reader, *visit);
    PassRestOfRow(reader, visit->stopAtEnd);
}

// Reads chart row `row`'s runs into `visit`: from the handle's mark before
// column visit->left where it keeps the row's marks, up to visit->end; else
// the whole row, checked after its last run.
template <typename Visit>
static bool ReadRowInto(WindowFrame* frame, const RasterShape& shape, int32_t row, Visit* visit) {
    RunReader reader;
    bool marked = false;
    if (!ReadRowRunsFrom(frame, shape, row, visit->left, &reader, &marked)) return false;
    visit->position = reader.total;
    visit->last = 0;
    visit->stopAtEnd = marked;
    WalkRuns(&reader, visit);
    // Where the last run visited ends, which not every visit notes.
    visit->position = reader.total;
    if (!marked && !EndRowRuns(frame, shape, row, reader)) return false;
    // A row that decodes short keeps its last colour to the end.
    if (visit->position < visit->end) (*visit)(visit->last, visit->end);
    return true;
}

// A row's colour indices over the visit's columns.
bool ReadIndices(WindowFrame* frame, const RasterShape& shape, int32_t row, IndexVisit* visit) {
    visit->indexedRow = -1;
    if (!ReadRowInto(frame, shape, row, visit)) return false;
    visit->indexedRow = row;
    return true;
}

bool IndexRowSpan(WindowFrame* frame, const RasterShape& shape, int32_t row, uint64_t left, uint64_t last,
                  IndexVisit* visit) {
    if (visit->indexedRow == row && left >= visit->left && last < visit->end) return true;
    visit->left = left, visit->end = last + 1;
    return ReadIndices(frame, shape, row, visit);
}

// A row's runs over the visit's columns, closed at its end.
bool ReadRuns(WindowFrame* frame, const RasterShape& shape, int32_t row, RunVisit* visit) {
    visit->count = 0;
    if (!ReadRowInto(frame, shape, row, visit)) return false;
    visit->runs[visit->count].start = (uint32_t)visit->end;
    visit->runs[visit->count].colour = 0;
    return true;
}

// Adds a row's colour sums up to each of the visit's edges.
bool ReadEdgeSums(WindowFrame* frame, const RasterShape& shape, int32_t row, EdgeVisit* visit) {
    // A copy of its own, which the sums cannot alias, can stay in registers.
    EdgeVisit local = *visit;
    EdgeTargets targets = *visit->targets;
    local.targets = &targets;
    local.reach = targets.edge < targets.edgesEnd ? *targets.edge : UINT64_MAX;
    local.blueRedSum = 0, local.greenSum = 0;
    if (!ReadRowInto(frame, shape, row, &local)) return false;
    // Edges at the row's end take the whole row.
    for (; targets.edge < targets.edgesEnd; ++targets.edge, targets.sum += 3) {
        targets.sum[0] += (uint32_t)local.blueRedSum;
        targets.sum[1] += local.greenSum;
        targets.sum[2] += (uint32_t)(local.blueRedSum >> 32);
    }
    return true;
}

bool ReadPackedEdgeSums(WindowFrame* frame, const RasterShape& shape, int32_t row, PackedEdgeVisit* visit) {
    // A copy of its own, which the sums cannot alias, can stay in registers.
    PackedEdgeVisit local = *visit;
    PackedEdgeTargets targets = *visit->targets;
    local.targets = &targets;
    local.reach = targets.edge < targets.edgesEnd ? *targets.edge : UINT64_MAX;
    local.rowSum = 0;
    if (!ReadRowInto(frame, shape, row, &local)) return false;
    // Edges at the row's end take the whole row.
    for (; targets.edge < targets.edgesEnd; ++targets.edge) *targets.sum++ += local.rowSum;
    return true;
}

template <typename Visit>
bool ReadStepSums(WindowFrame* frame, const RasterShape& shape, int32_t row, Visit* visit) {
    // A copy of its own, which the sums cannot alias, can stay in registers.
    Visit local = *visit;
    local.colour = local.packed[0];
    if (!ReadRowInto(frame, shape, row, &local)) return false;
    local.words[2 * (uint64_t)local.boxes] += local.colour;
    return true;
}

// Blocks of 4 columns for boxes of 4 to 7, of 8 for boxes of 8 to 15, of
// 16 for wider ones; or a table of columns.
template bool ReadStepSums(WindowFrame*, const RasterShape&, int32_t, StepVisit<2>*);
template bool ReadStepSums(WindowFrame*, const RasterShape&, int32_t, StepVisit<3>*);
template bool ReadStepSums(WindowFrame*, const RasterShape&, int32_t, StepVisit<4>*);
template bool ReadStepSums(WindowFrame*, const RasterShape&, int32_t, ColumnStepVisit*);

// The run holding column c, searched from run `from` on where it starts
// at or before c (as the next box of a row does), else from the row's start.
uint32_t RunHolding(const RunVisit& row, uint32_t from, uint32_t c) {
    uint32_t low = 0, high = row.count;
    if (from < row.count && row.runs[from].start <= c) {
        low = from;
        uint32_t step = 1;
        while (low + step < row.count && row.runs[low + step].start <= c) low += step, step *= 2;
        high = low + step < row.count ? low + step : row.count;
    }
    while (high - low > 1) {
        uint32_t mid = (low + high) / 2;
        if (row.runs[mid].start <= c) low = mid;
        else high = mid;
    }
    return low;
}

}  // namespace bsb
