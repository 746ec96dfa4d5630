/*
 * Builds the catalogue's GeoJSON FeatureCollection by walking the charts by index and turning each
 * chart record into a Feature, with a Polygon ring read vertex by vertex from the catalogue.
 */
#include "catalog_outlines.h"

#include "json_text.h"

namespace command {

namespace {

Json Ring(const bsbchart_catalog* catalog, uint32_t index, uint32_t count) {
    Json ring = Json::array();
    for (uint32_t v = 0; v < count; ++v) {
        double lon = 0, lat = 0;
        // A vertex the catalogue fails to give is skipped, so the ring can hold fewer points than
        // vertex_count.
        if (bsbchart_catalog_vertex(catalog, index, v, &lon, &lat) == BSBCHART_OK) ring.push_back({lon, lat});
    }
    // A GeoJSON ring must close, so its first point is repeated at the end; a ring with no points
    // stays empty.
    if (!ring.empty()) ring.push_back(ring.front());
    return ring;
}

Json Feature(const bsbchart_catalog* catalog, uint32_t index, const bsbchart_catalog_chart& c) {
    Json properties = {{"index", index},
                       {"path", c.path},
                       {"name", c.name},
                       {"number", c.number},
                       {"edition", c.edition},
                       {"scale", c.scale > 0 ? Json(c.scale) : Json(nullptr)},
                       {"metres_per_pixel", c.metres_per_pixel},
                       {"width", c.width},
                       {"height", c.height}};
    Json geometry = {{"type", "Polygon"}, {"coordinates", Json::array({Ring(catalog, index, c.vertex_count)})}};
    return {{"type", "Feature"},
            {"bbox", {c.west, c.south, c.east, c.north}},
            {"geometry", geometry},
            {"properties", properties}};
}

}  // namespace

std::string CatalogOutlinesGeoJson(const bsbchart_catalog* catalog) {
    Json features = Json::array();
    for (uint32_t i = 0; i < bsbchart_catalog_count(catalog); ++i) {
        bsbchart_catalog_chart chart;
        // A chart whose record cannot be read gets no Feature, but the others keep their own
        // catalogue position in "index".
        if (bsbchart_catalog_chart_info(catalog, i, &chart) == BSBCHART_OK)
            features.push_back(Feature(catalog, i, chart));
    }
    return JsonText({{"type", "FeatureCollection"}, {"features", features}});
}

}  // namespace command
