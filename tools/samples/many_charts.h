// Many small charts for catalogue tests and benchmarks: a grid of little
// sheets on plain linear polynomials, neighbours overlapping, their scales
// in turn, so that any folder size can be made quickly.
#ifndef SAMPLES_MANY_CHARTS_H
#define SAMPLES_MANY_CHARTS_H

#include <string>

namespace samples {

// Writes `count` charts many-NNNNN.kap into `dir`; false on a write error.
bool WriteManyCharts(const std::string& dir, int count);

}  // namespace samples

#endif
