// The handle's georeference beside its polynomials: the REF/, PLY/ and DTM/
// records read at open, and the polynomials fitted to the reference points
// where the header has none.
#ifndef BSBCHART_HANDLE_GEOREF_H
#define BSBCHART_HANDLE_GEOREF_H

#include "handle/chart_handle.h"

namespace bsb {

// Reads the records into the handle and fits what the header lacks. False
// only when memory runs out.
bool ReadHandleGeoref(bsbchart* chart, Reporter* reporter);

void ReleaseHandleGeoref(bsbchart* chart);

// "REF/" when the header lacks both records `keys` names and the chart's
// reference points gave no fit in their place; else NULL.
const char* UnfittedRecord(const bsbchart* chart, const char* const keys[2]);

}  // namespace bsb

#endif
