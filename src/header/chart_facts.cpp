/*
 * Parses a chart header once into a ChartFacts and serves each fact from it later. Only the raster
 * size must be present. The optional records are parsed with a quiet reporter, so their absence
 * costs nothing at read time. Each accessor returns the stored fact when present. Otherwise, for a
 * NULL facts or a record the chart lacks, it parses the header text itself with the caller's
 * reporter, which then reports the failure.
 */
#include "header/chart_facts.h"

#include <string.h>

#include "header/records.h"

namespace bsb {

const char* PaletteKey(int32_t palette) {
    static const char* const kKeys[kPaletteCount] = {"RGB/", "DAY/", "DSK/", "NGT/",
                                                     "NGR/", "GRY/", "PRC/", "PRG/"};
    // Any palette number outside 0 through kPaletteCount - 1 yields NULL.
    return palette >= 0 && palette < kPaletteCount ? kKeys[palette] : 0;
}

bool ReadChartFacts(const HeaderBlock& block, ChartFacts* facts, Reporter* reporter) {
    // Zeroing clears every has-flag and the palette bits, so a record not found below stays marked
    // absent.
    memset(facts, 0, sizeof(*facts));
    HeaderText text = {block.bytes, block.textLength};
    facts->compressionType = CompressionType(block);
    if (!ParseRasterSize(text, &facts->width, &facts->height, reporter)) return false;
    Reporter ignored = QuietReporter();
    facts->hasSkew = ParseSkewAngle(text, &facts->skewAngle, &ignored);
    // Forces the documented 0 when SK= is absent, whatever the parser left in the field.
    if (!facts->hasSkew) facts->skewAngle = 0.0;
    facts->hasCph = ParseCph(text, &facts->cph, &ignored);
    facts->hasPwx = ParsePolynomial(text, "PWX/", &facts->pwx, &ignored);
    facts->hasPwy = ParsePolynomial(text, "PWY/", &facts->pwy, &ignored);
    facts->hasWpx = ParsePolynomial(text, "WPX/", &facts->wpx, &ignored);
    facts->hasWpy = ParsePolynomial(text, "WPY/", &facts->wpy, &ignored);
    for (int32_t palette = 0; palette < kPaletteCount; ++palette)
        if (FindKey(text, PaletteKey(palette), 0) != kNotFound) facts->palettes |= 1u << palette;
    return true;
}

bool RasterSizeOf(const ChartFacts* facts, HeaderText text, int32_t* width, int32_t* height,
                  Reporter* reporter) {
    // No has-flag is checked, because a ChartFacts only exists after ReadChartFacts found a raster
    // size.
    if (!facts) return ParseRasterSize(text, width, height, reporter);
    *width = facts->width;
    *height = facts->height;
    return true;
}

bool SkewAngleOf(const ChartFacts* facts, HeaderText text, double* angle, Reporter* reporter) {
    if (!facts || !facts->hasSkew) return ParseSkewAngle(text, angle, reporter);
    *angle = facts->skewAngle;
    return true;
}

bool CphOf(const ChartFacts* facts, HeaderText text, double* cph, Reporter* reporter) {
    if (!facts || !facts->hasCph) return ParseCph(text, cph, reporter);
    *cph = facts->cph;
    return true;
}

// The fact that holds the polynomial under `key`, and whether it was read.
static const ChartPolynomial* KeptPolynomial(const ChartFacts& facts, const char* key) {
    // A key other than these four returns NULL, and PolynomialOf then parses it from the text.
    if (strcmp(key, "PWX/") == 0) return facts.hasPwx ? &facts.pwx : 0;
    if (strcmp(key, "PWY/") == 0) return facts.hasPwy ? &facts.pwy : 0;
    if (strcmp(key, "WPX/") == 0) return facts.hasWpx ? &facts.wpx : 0;
    if (strcmp(key, "WPY/") == 0) return facts.hasWpy ? &facts.wpy : 0;
    return 0;
}

bool PolynomialOf(const ChartFacts* facts, HeaderText text, const char* key,
                  ChartPolynomial* polynomial, Reporter* reporter) {
    const ChartPolynomial* kept = facts ? KeptPolynomial(*facts, key) : 0;
    if (!kept) return ParsePolynomial(text, key, polynomial, reporter);
    *polynomial = *kept;
    return true;
}

}  // namespace bsb
