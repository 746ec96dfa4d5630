// The world rectangle a chart covers, shared by GetBsbBorder and handles.
#ifndef BSBCHART_WORLD_EXTENT_H
#define BSBCHART_WORLD_EXTENT_H

#include "header/chart_facts.h"
#include "header/header_text.h"
#include "report/reporter.h"

namespace bsb {

// West, east and the centre's x are written once PWX/ is read, the rest
// when PWY/ is read too. The records come from `facts` where it holds them.
// A rectangle or centre that is not finite fails as an unreadable PWX/ (its
// x) or PWY/ and is not written.
bool QueryWorldExtent(const ChartFacts* facts, HeaderText text, Reporter* reporter,
                      double* centerX, double* centerY, double* left, double* top, double* right,
                      double* bottom, int* skewed);

}  // namespace bsb

#endif
