/*
 * Builds the sample portfolio's sheets and the header text of each chart. Sheets frames every plan
 * in kPlans with Frame, then alters the second to fifth sheets by their position in the vector, so
 * kPlans' order matters; the large sheet is appended only on request. FitGeoreference fits a
 * sheet's four polynomials to its Projection and measures their worst miss. HeaderText combines
 * the sheet, that fit, Palette, the colour functions of AlternatePalettes and ReferencePoints into
 * the header records.
 */
#include "portfolio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "chart_geometry.h"
#include "coast.h"

namespace samples {
namespace portfolio {

namespace {

// Collar widths in pixels outside the neat line.
constexpr double kSideMargin = 48.0;
// Together, the top and bottom margins take 270 pixels from the height; for example, 1800 leaves a
// neat height of 1530.
constexpr double kTopMargin = 100.0;
constexpr double kBottomMargin = 170.0;

std::array<int, 3> DayColour(const PaletteEntry& e) { return e.rgb; }

std::array<int, 3> DuskColour(const PaletteEntry& e) {
    std::array<int, 3> c{};
    // Integer scaling by 11/20 truncates: 255 becomes 2805 / 20 = 140.
    for (int k = 0; k < 3; ++k) c[k] = e.rgb[k] * 11 / 20;
    return c;
}

// Night: dark ground, linework turned light so that it still shows.
std::array<int, 3> NightColour(const PaletteEntry& e) {
    // Black and paper are swapped to light grey and near black; every other entry keeps a fifth of
    // each channel, so 255 becomes 51.
    if (e.index == kBlack) return {130, 130, 130};
    if (e.index == kPaper) return {20, 20, 24};
    std::array<int, 3> c{};
    for (int k = 0; k < 3; ++k) c[k] = e.rgb[k] / 5;
    return c;
}

// Night red: the night colours seen through a red filter.
std::array<int, 3> NightRedColour(const PaletteEntry& e) {
    const std::array<int, 3> n = NightColour(e);
    // The brightest night channel goes to red, and green and blue are zero.
    return {std::max({n[0], n[1], n[2]}), 0, 0};
}

std::array<int, 3> GreyColour(const PaletteEntry& e) {
    // The weights total 100, so white stays 255, and kLand (246, 224, 160) gives 22356 / 100 = 223
    // after truncation.
    const int grey = (e.rgb[0] * 30 + e.rgb[1] * 59 + e.rgb[2] * 11) / 100;
    return {grey, grey, grey};
}

PixelPoint Offset(PixelPoint p, double dx, double dy) { return {p.column + dx, p.row + dy}; }

// A point of the neat rectangle at fractions of its width and height.
PixelPoint InNeatArea(const Sheet& s, double fx, double fy) {
    // For example, a 2400 x 1800 sheet at (0.16, 0.78) gives column 48 + 0.16 x 2304 = 416.64 and
    // row 100 + 0.78 x 1530 = 1293.4.
    return {kSideMargin + fx * (s.width - 2.0 * kSideMargin), kTopMargin + fy * (s.height - kTopMargin - kBottomMargin)};
}

// What tells one sheet from another before its particulars.
struct SheetPlan {
    const char* fileName;
    const char* name;
    const char* number;
    const char* title;
    int width, height;
    double scale;
    int drawingUnits;
    coast::Metres centre;  // of the neat area
    int compressionType;
    int edition;
    const char* editionDate;
    double graticuleMinutes;
    double roseAcross, roseDown;  // the rose's place in the neat area, as fractions
};

// A sheet with a rectangular cutline inside its collar.
Sheet Frame(const SheetPlan& plan) {
    Sheet s;
    s.fileName = plan.fileName;
    s.name = plan.name;
    s.number = plan.number;
    s.title = plan.title;
    s.width = plan.width;
    s.height = plan.height;
    s.projection.scale = plan.scale;
    s.projection.drawingUnits = plan.drawingUnits;
    s.projection.trueScaleLat = 49.5;
    const double left = kSideMargin, top = kTopMargin, right = s.width - kSideMargin, bottom = s.height - kBottomMargin;
    // The pivot is the middle of the neat rectangle, so the plan's centre is placed there.
    s.projection.pivot = {(left + right) / 2.0, (top + bottom) / 2.0};
    s.projection.pivotWorld = coast::ToLonLat(plan.centre);
    s.compressionType = plan.compressionType;
    s.edition = plan.edition;
    s.editionDate = plan.editionDate;
    s.graticuleMinutes = plan.graticuleMinutes;
    s.cutline = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    s.notesAt = {left, bottom + 36.0};
    s.scaleBarAt = {right - 560.0, bottom + 74.0};
    s.rose = InNeatArea(s, plan.roseAcross, plan.roseDown);
    // Of the shown plans, only the large one, 10 240 pixels wide, passes 4000.
    s.roseRadius = s.width > 4000 ? 160.0 : 110.0;
    return s;
}

// Sheets changes entries 1 to 4 by index as the west, east, approach and harbour sheets, so
// reordering this table changes which sheet gets which treatment.
const SheetPlan kPlans[] = {
    {"carreg-overview.kap", "CARREG COAST", "BSBC 100", "CARREG COAST AND APPROACHES", 2400, 1800, 250000.0, 254,
     {1000.0, -3000.0}, 7, 4, "03/14/2024", 5.0, 0.16, 0.78},
    {"carreg-west.kap", "TRWYN DU TO PORT CARREG", "BSBC 201", "TRWYN DU TO PORT CARREG", 2200, 1700, 80000.0, 254,
     {-8000.0, 1000.0}, 4, 2, "09/02/1998", 2.0, 0.86, 0.8},
    {"carreg-east.kap", "PORT CARREG TO YNYS FACH", "BSBC 202", "PORT CARREG TO YNYS FACH", 2200, 1700, 80000.0, 254,
     {7000.0, 1500.0}, 4, 1, "06/21/1987", 2.0, 0.74, 0.72},
    {"carreg-approach.kap", "APPROACHES TO PORT CARREG", "BSBC 301", "APPROACHES TO PORT CARREG", 1800, 1400,
     25000.0, 200, {-250.0, 3800.0}, 7, 3, "11/30/2022", 0.5, 0.86, 0.76},
    {"carreg-harbour.kap", "PORT CARREG HARBOUR", "BSBC 401", "PORT CARREG HARBOUR", 1700, 1300, 10000.0, 254,
     {350.0, 6000.0}, 4, 5, "05/08/2024", 0.25, 0.86, 0.8},
};

const SheetPlan kLargePlan = {"carreg-large.kap", "CARREG COAST LARGE SHEET", "BSBC 900", "CARREG COAST - LARGE SHEET",
                              10240, 8000, 50000.0, 254, {1000.0, -3000.0}, 4, 1, "01/15/2025", 2.0, 0.16, 0.78};

// Fixed-point text with the given number of decimals; with 0 decimals, 416.64 becomes "417".
std::string Number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

const std::vector<PaletteEntry>& Palette() {
    // Built on the first call and shared afterwards. The entries run in index order, 1 to 14, with
    // every Ink but kInkCount once; this is the order of the RGB/ records and of each alternate
    // block.
    static const std::vector<PaletteEntry> palette = {
        {kPaper, {255, 255, 255}},   {kBlack, {0, 0, 0}},         {kLand, {246, 224, 160}},
        {kBuiltUp, {214, 180, 112}}, {kDrying, {172, 204, 140}},  {kShallow, {140, 196, 236}},
        {kMedium, {190, 224, 248}},  {kContour, {80, 124, 186}},  {kGrey, {128, 128, 128}},
        {kMagenta, {204, 40, 160}},  {kRed, {226, 26, 26}},       {kGreen, {16, 156, 64}},
        {kYellow, {255, 218, 20}},   {kDeep, {226, 240, 252}},
    };
    return palette;
}

const std::vector<AlternatePalette>& AlternatePalettes() {
    // HeaderText writes one block per entry in this order, each key followed by a colour index.
    static const std::vector<AlternatePalette> palettes = {
        {"DAY/", DayColour}, {"DSK/", DuskColour}, {"NGT/", NightColour},
        {"NGR/", NightRedColour}, {"GRY/", GreyColour}};
    return palettes;
}

std::vector<Sheet> Sheets(bool large) {
    std::vector<Sheet> sheets;
    for (const SheetPlan& plan : kPlans) sheets.push_back(Frame(plan));

    // An older chart on European Datum 1950: its positions lie 2.9 seconds
    // north and 4.6 seconds east of WGS 84's.
    Sheet& west = sheets[1];
    west.datum = "EUROPEAN 1950";
    west.datumTitle = "EUROPEAN DATUM 1950";
    west.shiftLatSeconds = -2.9;
    west.shiftLonSeconds = -4.6;
    // The framed pivot position is treated as WGS 84 and moved into the chart's datum by adding
    // about 0.000806 degrees of latitude and 0.00128 degrees of longitude.
    west.projection.pivotWorld = FromWgs84(west, west.projection.pivotWorld);

    // An older chart with reference points only; its inland corner is left
    // out of the neat area, and the notes sit there.
    Sheet& east = sheets[2];
    // No PWX/, PWY/, WPX/ or WPY/ records are written for this sheet.
    east.polynomials = false;
    {
        const PixelPoint tl = east.cutline[0], tr = east.cutline[1], br = east.cutline[2], bl = east.cutline[3];
        // On a 2200 x 1700 sheet, the notch spans columns 1392 to 2152 and rows 100 to 430. The
        // six corners stay in clockwise order, and the notes go to (1416, 140) inside the notch.
        const double notchLeft = tr.column - 760.0, notchBottom = tl.row + 330.0;
        east.cutline = {tl, {notchLeft, tl.row}, {notchLeft, notchBottom}, {tr.column, notchBottom}, br, bl};
        east.notesAt = {notchLeft + 24.0, tl.row + 40.0};
    }

    Sheet& approach = sheets[3];
    // The header then reads SK=20 and TA=70.
    approach.projection.skewDegrees = 20.0;
    approach.scaleBarAt = Offset(approach.scaleBarAt, 60.0, 0.0);

    // The harbour plan's south-west corner is cut away along a diagonal.
    Sheet& harbour = sheets[4];
    {
        const PixelPoint tl = harbour.cutline[0], tr = harbour.cutline[1], br = harbour.cutline[2], bl = harbour.cutline[3];
        // On a 1700 x 1300 sheet, corner (48, 1130) is replaced by (468, 1130) and (48, 830),
        // giving five corners.
        harbour.cutline = {tl, tr, br, {bl.column + 420.0, bl.row}, {bl.column, bl.row - 300.0}};
    }

    // Appended last, so the indices used above are unaffected.
    if (large) sheets.push_back(Frame(kLargePlan));
    return sheets;
}

LonLat ToWgs84(const Sheet& s, LonLat p) {
    // Seconds become degrees by dividing by 3600. FromWgs84 subtracts the same amounts, so the two
    // functions undo each other.
    return {p.lon + s.shiftLonSeconds / 3600.0, p.lat + s.shiftLatSeconds / 3600.0};
}

LonLat FromWgs84(const Sheet& s, LonLat p) {
    return {p.lon - s.shiftLonSeconds / 3600.0, p.lat - s.shiftLatSeconds / 3600.0};
}

Georeference FitGeoreference(const Sheet& s) {
    Georeference g;
    const Projection& p = s.projection;
    std::vector<FitSample> lon, lat, column, row;
    // Steps of 24 give a 25 x 25 grid of 625 samples, from edge to edge of the whole image, collar
    // included.
    const int steps = 24;
    for (int j = 0; j <= steps; ++j) {
        for (int i = 0; i <= steps; ++i) {
            const PixelPoint px = {s.width * static_cast<double>(i) / steps, s.height * static_cast<double>(j) / steps};
            const LonLat w = ToWorld(p, px);
            // One grid gives all four fits: pixel to longitude, pixel to latitude, world to column
            // and world to row.
            lon.push_back({px.column, px.row, w.lon});
            lat.push_back({px.column, px.row, w.lat});
            column.push_back({w.lon, w.lat, px.column});
            row.push_back({w.lon, w.lat, px.row});
        }
    }
    g.pwx = FitPolynomial(lon);
    g.pwy = FitPolynomial(lat);
    g.wpx = FitPolynomial(column);
    g.wpy = FitPolynomial(row);
    // The worst miss on a finer grid, both ways, measured in pixels.
    const int fine = 60;
    // Checks a 61 x 61 grid in both directions. Forward, the pixel goes through PWX/PWY and back
    // through the projection; in reverse, the projection's world position goes through WPX/WPY.
    // The largest miss of either kind is kept.
    for (int j = 0; j <= fine; ++j) {
        for (int i = 0; i <= fine; ++i) {
            const PixelPoint px = {s.width * static_cast<double>(i) / fine, s.height * static_cast<double>(j) / fine};
            const LonLat fitted = {EvaluatePolynomial(g.pwx, px.column, px.row),
                                   EvaluatePolynomial(g.pwy, px.column, px.row)};
            const PixelPoint back = ToPixel(p, fitted);
            g.worstErrorPixels = std::max(g.worstErrorPixels, std::hypot(back.column - px.column, back.row - px.row));
            const LonLat w = ToWorld(p, px);
            const double dc = EvaluatePolynomial(g.wpx, w.lon, w.lat) - px.column;
            const double dr = EvaluatePolynomial(g.wpy, w.lon, w.lat) - px.row;
            g.worstErrorPixels = std::max(g.worstErrorPixels, std::hypot(dc, dr));
        }
    }
    return g;
}

std::vector<std::pair<PixelPoint, LonLat>> ReferencePoints(const Sheet& s) {
    std::vector<std::pair<PixelPoint, LonLat>> points;
    // The cutline's corners and the middle of the neat area, on whole pixels.
    std::vector<PixelPoint> at = s.cutline;
    at.push_back(s.projection.pivot);
    for (PixelPoint p : at) {
        const PixelPoint whole = {std::round(p.column), std::round(p.row)};
        // The position is computed from the rounded pixel, so each pair agrees exactly with the
        // projection.
        points.push_back({whole, ToWorld(s.projection, whole)});
    }
    return points;
}

std::string HeaderText(const Sheet& s, const Georeference& g) {
    const std::string eol = "\r\n";
    const Projection& p = s.projection;
    // Gives "49.50" for every shown plan.
    const std::string pp = Number(p.trueScaleLat, 2);
    std::string t;
    t += "! Synthetic sample chart made by bsbchart-samples; not for navigation." + eol;
    t += "VER/3.0" + eol;
    t += "CED/SE=" + std::to_string(s.edition) + ",RE=01,ED=" + s.editionDate + eol;
    t += "BSB/NA=" + s.name + ",NU=" + s.number + ",RA=" + std::to_string(s.width) + "," +
         std::to_string(s.height) + ",DU=" + std::to_string(p.drawingUnits) + eol;
    t += "KNP/SC=" + Number(p.scale, 0) + ",GD=" + s.datum + ",PR=MERCATOR,PP=" + pp +
         ",PI=UNKNOWN,SP=UNKNOWN,SK=" + FormatDecimal(p.skewDegrees) + ",TA=" + FormatDecimal(90.0 - p.skewDegrees) + eol;
    // For the overview, DX and DY are 250000 x 0.0254 / 254 = 25.000; for the approach, at 200
    // units, they are 3.175.
    t += "    UN=METERS,SD=LOWEST ASTRONOMICAL TIDE,DX=" + Number(p.MetresPerPixel(), 3) + ",DY=" +
         Number(p.MetresPerPixel(), 3) + eol;
    t += "KNQ/P1=UNKNOWN,P2=" + pp + ",P3=NOT_APPLICABLE,P4=NOT_APPLICABLE,P5=NOT_APPLICABLE,P6=NOT_APPLICABLE" + eol;
    t += "    P7=NOT_APPLICABLE,GD=" + s.datum + ",VD=MEAN HIGH WATER SPRINGS" + eol;
    t += "CPH/0.0" + eol;
    t += "OST/1" + eol;
    t += "IFM/" + std::to_string(s.compressionType) + eol;
    // The lambda appends to t by reference.
    auto colour = [&](const std::string& key, int index, const std::array<int, 3>& c) {
        t += key + std::to_string(index) + "," + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
             std::to_string(c[2]) + eol;
    };
    for (const PaletteEntry& e : Palette()) colour("RGB/", e.index, e.rgb);
    // Five alternate blocks of 14 lines each follow the RGB/ block.
    for (const AlternatePalette& a : AlternatePalettes())
        for (const PaletteEntry& e : Palette()) colour(a.key, e.index, a.colour(e));
    int n = 1;
    // Numbered from 1, with latitude written before longitude.
    for (const auto& [pixel, world] : ReferencePoints(s))
        t += "REF/" + std::to_string(n++) + "," + Number(pixel.column, 0) + "," + Number(pixel.row, 0) + "," +
             FormatDecimal(world.lat) + "," + FormatDecimal(world.lon) + eol;
    n = 1;
    for (const PixelPoint& corner : s.cutline) {
        // Unlike REF/, these use the unrounded corners.
        const LonLat w = ToWorld(p, corner);
        t += "PLY/" + std::to_string(n++) + "," + FormatDecimal(w.lat) + "," + FormatDecimal(w.lon) + eol;
    }
    // Written for every sheet, as "0.00,0.00" when no shift is set.
    t += "DTM/" + Number(s.shiftLatSeconds, 2) + "," + Number(s.shiftLonSeconds, 2) + eol;
    // Only the east sheet sets polynomials to false, among the shown sheets.
    if (s.polynomials) {
        t += PolynomialRecord("PWX/", g.pwx) + eol;
        t += PolynomialRecord("PWY/", g.pwy) + eol;
        t += PolynomialRecord("WPX/", g.wpx) + eol;
        t += PolynomialRecord("WPY/", g.wpy) + eol;
    }
    return t;
}

}  // namespace portfolio
}  // namespace samples
