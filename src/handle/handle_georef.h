// The handle's georeference beside its polynomials: the REF/, PLY/ and DTM/
// records read at open.
#ifndef BSBCHART_HANDLE_GEOREF_H
#define BSBCHART_HANDLE_GEOREF_H

#include "handle/chart_handle.h"

namespace bsb {

// Reads the records into the handle. False only when memory runs out.
bool ReadHandleGeoref(bsbchart* chart, Reporter* reporter);

void ReleaseHandleGeoref(bsbchart* chart);

}  // namespace bsb

#endif
