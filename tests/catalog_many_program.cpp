// catalog_many_program FOLDER: opens the folder of many small charts, takes
// every chart's handle in turn, then quilts a tile over every fifth chart in
// a scattered order (each meeting several charts), so that handles are
// closed and reopened throughout. Run under a low open-file limit (ulimit -n
// 64, below the catalogue's default of 64 handles), it shows that the
// catalogue keeps within what the system allows. Prints "quilted N tiles"
// and exits 0.
#include <cmath>
#include <cstdio>

#include "bsbchart_c.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    bsbchart_catalog* catalog = nullptr;
    bsbchart_error error;
    if (bsbchart_catalog_open(argv[1], nullptr, &catalog, &error) != BSBCHART_OK) {
        std::fprintf(stderr, "cannot open the catalogue: status %d\n", error.status);
        return 1;
    }
    uint32_t count = bsbchart_catalog_count(catalog), failures = bsbchart_catalog_failure_count(catalog);
    if (count < 1000 || failures != 0) {
        std::fprintf(stderr, "%u charts, %u failures\n", count, failures);
        return 1;
    }
    const double kPi = 3.14159265358979323846;
    const uint32_t z = 12;
    for (uint32_t i = 0; i < count; ++i) {
        const bsbchart* chart = nullptr;
        bsbchart_info info;
        if (bsbchart_catalog_acquire_chart(catalog, i, &chart, &error) != BSBCHART_OK ||
            bsbchart_get_info(chart, &info) != BSBCHART_OK) {
            std::fprintf(stderr, "chart %u: status %d, system error %d\n", i, error.status, error.system_error);
            return 1;
        }
        bsbchart_catalog_release_chart(catalog, chart);
    }
    int quilted = 0;
    for (uint32_t k = 0; k < count; k += 5) {
            uint32_t i = (k * 7919u) % count;
            bsbchart_catalog_chart s;
            bsbchart_catalog_chart_info(catalog, i, &s);
            double n = std::ldexp(1.0, z), r = s.north * kPi / 180.0;
            uint32_t x = (uint32_t)((s.west + 180.0) / 360.0 * n);
            uint32_t y = (uint32_t)((1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / kPi) / 2.0 * n);
            void* bitmap = nullptr;
            if (bsbchart_catalog_tile(catalog, z, x, y, 256, 0, 0, nullptr, &bitmap, &error) != BSBCHART_OK) {
                std::fprintf(stderr, "tile over chart %u: status %d, system error %d\n", i, error.status,
                             error.system_error);
                return 1;
            }
            bsbchart_free(bitmap);
            ++quilted;
        }
    bsbchart_catalog_close(catalog);
    std::printf("quilted %d tiles\n", quilted);
    return 0;
}
