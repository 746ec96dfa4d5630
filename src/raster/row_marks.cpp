#include "raster/row_marks.h"

namespace bsb {

// Moves the reader over the runs that end at or before pixel `pixel`,
// stopping at the start of the run that holds it or at the row's end.
static RunReader StepTo(RunReader reader, uint64_t pixel) {
    reader = SkipRuns(reader, pixel);
    while (reader.state == 1 && reader.at < reader.end) {
        const unsigned char* at = reader.at;
        uint32_t first = *at++;
        uint64_t run = first & reader.lengthMask;
        if ((first & 0x80) && ReadLengthGroups(&at, reader.end, &run) != 1) break;
        uint64_t total = reader.total + run + 1;
        if (total > pixel) break;
        reader.at = at;
        reader.total = total;
    }
    return reader;
}

struct IgnoreRuns {
    bool operator()(uint32_t, uint64_t) { return true; }
};

RunReader MarkRuns(RunReader reader, uint32_t shift, RowMark* marks, uint32_t count) {
    const unsigned char* start = reader.at;
    RowMark last = {0, 0};
    for (uint32_t k = 0; k < count; ++k) {
        reader = StepTo(reader, (uint64_t)k << shift);
        if (reader.state == 1 && reader.at < reader.end && reader.total <= 0xFFFFFFFFu) {
            last.offset = (uint32_t)(reader.at - start);
            last.total = (uint32_t)reader.total;
        }
        marks[k] = last;
    }
    IgnoreRuns ignore;
    VisitRuns(&reader, ignore);
    return reader;
}

bool StartAtMark(RunReader* reader, RowMark mark) {
    if (reader->state != 1 || mark.offset >= (uint64_t)(reader->end - reader->at)) return false;
    reader->at += mark.offset;
    reader->total = mark.total;
    return true;
}

}  // namespace bsb
