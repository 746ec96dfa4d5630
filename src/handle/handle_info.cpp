// What an open chart tells about itself: size, pixel format, skew, CPH,
// palettes, descriptive fields and the header text.
#include <string.h>

#include "handle/chart_handle.h"
#include "header/records.h"
#include "raster/row_decoder.h"

// Delegates to PaletteKey; ChoosePalette and CheckWindowCall treat a null key as a palette number
// to refuse.
const char* bsbchart_palette_key(int32_t palette) {
    return bsb::PaletteKey(palette);
}

bsbchart_status bsbchart_get_info(const bsbchart* chart, bsbchart_info* info) {
    if (!chart || !info) return BSBCHART_E_ARGUMENT;
    // Zeroing first leaves every member not set below at zero.
    memset(info, 0, sizeof(*info));
    const bsb::ChartFacts& f = chart->facts;
    info->width = f.width;
    info->height = f.height;
    info->compression_type = f.compressionType;
    info->bits_per_pixel = bsb::BitsPerPixel(f.compressionType);
    info->has_skew = f.hasSkew ? 1 : 0;
    // Reported as skewed only when the header has a skew and IsSkewed judges its angle to count;
    // the raw angle is passed on either way.
    info->skewed = f.hasSkew && bsb::IsSkewed(f.skewAngle) ? 1 : 0;
    info->skew_angle = f.skewAngle;
    // A CPH assumed while fitting is not reported as the header's: has_cph is then 0 and cph 0.0.
    bool hasCph = f.hasCph && !chart->fit.cphAssumed;
    info->has_cph = hasCph ? 1 : 0;
    info->cph = hasCph ? f.cph : 0.0;
    // Set only when all four polynomial flags PWX, PWY, WPX and WPY hold.
    info->georeferenced = f.hasPwx && f.hasPwy && f.hasWpx && f.hasWpy ? 1 : 0;
    info->palettes = f.palettes;
    return BSBCHART_OK;
}

const char* bsbchart_get_field(const bsbchart* chart, int32_t field) {
    // A null chart or a field outside 0 … BSBCHART_FIELD_COUNT-1 gives null.
    if (!chart || field < 0 || field >= BSBCHART_FIELD_COUNT) return 0;
    return chart->fields[field];
}

const char* bsbchart_header_text(const bsbchart* chart, size_t* length) {
    // The length is optional; a null chart gives null text and length 0.
    if (length) *length = chart ? chart->header.textLength : 0;
    return chart ? chart->header.bytes : 0;
}

bsbchart_status bsbchart_get_palette(const bsbchart* chart, int32_t palette, uint32_t flags,
                                     uint8_t table[1024]) {
    // Builds a bare WindowFrame with only palettes, header text and a quiet reporter, so
    // FillFrameColours runs outside a window job; entries it leaves unfilled stay zero from the
    // memset, and a failure returns the reporter's status.
    bsb::PaletteChoice choice;
    if (!chart || !table || !bsb::ChoosePalette(palette, flags, BSBCHART_DOUBLED_COLOURS, &choice))
        return BSBCHART_E_ARGUMENT;
    memset(table, 0, bsb::kPaletteBytes);
    bsb::Reporter reporter = bsb::QuietReporter();
    bsb::WindowFrame frame = {};
    frame.palettes = chart->paletteTables;
    frame.text.chars = chart->header.bytes;
    frame.text.length = chart->header.textLength;
    frame.reporter = &reporter;
    if (!bsb::FillFrameColours(frame, choice, table, bsb::kPaletteEntries)) return (bsbchart_status)reporter.status;
    return BSBCHART_OK;
}
