// Marks inside a row's runs: where the run holding every so many pixels
// starts, so that a reader can start there instead of at the row's start.
#ifndef BSBCHART_ROW_MARKS_H
#define BSBCHART_ROW_MARKS_H

#include <stdint.h>

#include "raster/row_decoder.h"

namespace bsb {

// A run's start: its byte offset from the row's first run and the pixels
// before it.
struct RowMark {
    uint32_t offset;
    uint32_t total;
};

// Reads a row's runs whole from a reader just begun, recording in marks[k],
// for k = 0 … count - 1, the start of the run that holds pixel k << shift;
// where the row ends before that pixel, the mark before it is repeated.
// Returns the reader after the last run, for EndRuns.
RunReader MarkRuns(RunReader reader, uint32_t shift, RowMark* marks, uint32_t count);

// A reader just begun moved to `mark`; false, leaving it as it was, where
// the mark lies outside the row's runs.
bool StartAtMark(RunReader* reader, RowMark mark);

}  // namespace bsb

#endif
