// The catalogue's outline layer: every chart's coverage polygon as a GeoJSON
// FeatureCollection for a map to draw, with what a viewer shows beside it.
#ifndef BSBCHART_COMMAND_CATALOG_OUTLINES_H
#define BSBCHART_COMMAND_CATALOG_OUTLINES_H

#include <string>

#include "bsbchart_c.h"

namespace command {

// One Feature a chart, in the catalogue's order: a Polygon of one closed
// ring (longitudes running on across the antimeridian, as the catalogue
// gives them), "bbox" [west, south, east, north], and properties "index",
// "path", "name", "number", "edition", "scale" (null when absent),
// "metres_per_pixel", "width", "height".
std::string CatalogOutlinesGeoJson(const bsbchart_catalog* catalog);

}  // namespace command

#endif
