// The C interface's statuses as short English texts.
#include "bsbchart_c.h"

#include <string.h>

// Indexed directly by status value, so entry n is the text for status n. bsbchart_strerror takes
// its bound from this table's size.
static const char* const kStatusTexts[] = {
    "success",
    "bad argument",
    "path not valid or too long",
    "no such file",
    "permission denied",
    "chart in use",
    "not a regular file",
    "cannot open file",
    "header missing or truncated",
    "raster size record missing or invalid",
    "record missing or unreadable",
    "compression type invalid",
    "row cannot be read",
    "row does not decode",
    "out of memory",
    "window outside the chart",
    "the chart has no such palette",
};

const char* bsbchart_strerror(int32_t status) {
    const int32_t count = (int32_t)(sizeof(kStatusTexts) / sizeof(kStatusTexts[0]));
    // Negative statuses and any past the table's end get the fallback text rather than an entry.
    return status >= 0 && status < count ? kStatusTexts[status] : "unknown status";
}

// Appends `text` to the output, cut to its capacity; counts every byte.
static void Append(char* out, size_t capacity, size_t* used, const char* text) {
    // Stores a character only while a byte is left for the terminator, yet advances *used for
    // every character, so the final count is the full length needed. With capacity 4 and "abcdef",
    // "abc" is stored and *used ends at 6.
    for (; *text; ++text, ++*used)
        if (*used + 1 < capacity) out[*used] = *text;
}

static void AppendDigits(char* out, size_t capacity, size_t* used, uint32_t magnitude, bool negative) {
    char digits[16];
    int n = 0;
    // Digits come out least significant first and are reversed below. The do loop emits "0" for a
    // zero magnitude. The ten digits of the largest uint32_t plus a sign fit the 16-byte buffers.
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative) digits[n++] = '-';
    char text[16];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = 0;
    Append(out, capacity, used, text);
}

static void AppendNumber(char* out, size_t capacity, size_t* used, int32_t value) {
    // Negating in unsigned arithmetic keeps INT32_MIN representable: 0u - 0x80000000 gives
    // magnitude 2147483648, printed after a minus.
    AppendDigits(out, capacity, used, value < 0 ? 0u - (uint32_t)value : (uint32_t)value, value < 0);
}

static void AppendUnsigned(char* out, size_t capacity, size_t* used, uint32_t value) {
    AppendDigits(out, capacity, used, value, false);
}

static bool Named(const char (&record)[8], const char* name) {
    // Compares at most the field's 8 bytes, so a key that fills the field without a terminator is
    // read within it. A shorter name matches only when the record ends where the name does, so
    // "xy" does not match "xyz".
    return strncmp(record, name, sizeof(record)) == 0;
}

// Arguments a call refuses when NULL.
static const char* const kPointers[] = {"chart", "path",  "bitmap", "x",    "y",    "column",
                                        "row",   "west",  "north",  "east", "south", "catalog"};

// A named bad argument or window outside the chart: which and why, with the
// numbers the reason takes. False when the name is not one of these.
static bool AppendReason(const bsbchart_error& error, char* out, size_t capacity, size_t* used) {
    const char(&name)[8] = error.record;
    // The row field carries the first number of several reasons. Read unsigned, 0 is the only
    // width or height below 1.
    uint32_t first = (uint32_t)error.row;
    // For a window outside the chart, row and system_error hold the two numbers shown: row 300 and
    // system_error 200 give "window outside the chart (300 x 200)".
    if (error.status == BSBCHART_E_OUTSIDE) {
        if (!Named(name, "window")) return false;
        Append(out, capacity, used, "window outside the chart (");
        AppendNumber(out, capacity, used, error.row);
        Append(out, capacity, used, " x ");
        AppendNumber(out, capacity, used, error.system_error);
        Append(out, capacity, used, ")");
        return true;
    }
    // Pointer names are tried first and yield "<name> is NULL", e.g. "bitmap is NULL".
    for (const char* pointer : kPointers) {
        if (!Named(name, pointer)) continue;
        Append(out, capacity, used, pointer);
        Append(out, capacity, used, " is NULL");
        return true;
    }
    if (Named(name, "width") || Named(name, "height")) {
        Append(out, capacity, used, Named(name, "width") ? "output width " : "output height ");
        AppendUnsigned(out, capacity, used, first);
        // Width 0 reads "output width 0 is below 1". Width 5000 with system_error 4000 reads
        // "output width 5000 is above 4000, 8 times the source's at most".
        Append(out, capacity, used, first < 1 ? " is below 1" : " is above ");
        if (first >= 1) AppendNumber(out, capacity, used, error.system_error);
        if (first >= 1) Append(out, capacity, used, ", 8 times the source's at most");
        return true;
    }
    if (Named(name, "columns") || Named(name, "rows")) {
        bool columns = Named(name, "columns");
        Append(out, capacity, used, columns ? "window columns " : "window rows ");
        AppendNumber(out, capacity, used, error.row);
        Append(out, capacity, used, " ... ");
        AppendNumber(out, capacity, used, error.system_error);
        Append(out, capacity, used, columns ? " are inverted (right before left)"
                                            : " are inverted (bottom above top)");
        return true;
    }
    if (Named(name, "index")) {
        Append(out, capacity, used, "chart ");
        AppendUnsigned(out, capacity, used, first);
        Append(out, capacity, used, " is past the catalogue's ");
        AppendNumber(out, capacity, used, error.system_error);
        Append(out, capacity, used, " charts");
        return true;
    }
    if (Named(name, "palette")) {
        Append(out, capacity, used, "palette ");
        AppendNumber(out, capacity, used, error.row);
        Append(out, capacity, used, " is unknown");
        return true;
    }
    static const struct {
        const char* name;
        const char* text;
    } kFixed[] = {
        {"alloc", "allocator without an allocate or a release function"},
        {"world", "world rectangle inverted or not a number (west <= east, south <= north)"},
        {"pixel", "pixel position not a finite number"},
        {"xy", "world position not a finite number"},
        {"box", "area average box of more than 2^55 pixels"},
    };
    for (const auto& fixed : kFixed) {
        if (!Named(name, fixed.name)) continue;
        Append(out, capacity, used, fixed.text);
        return true;
    }
    // A name that none of the cases above matches returns false, and the caller falls back to the
    // status's generic text.
    if (!Named(name, "flags")) return false;
    Append(out, capacity, used, "flags ");
    AppendUnsigned(out, capacity, used, first);
    Append(out, capacity, used, " hold one this call does not know");
    return true;
}

size_t bsbchart_error_text(const bsbchart_error* error, const char* path, char* text,
                           size_t capacity) {
    size_t used = 0;
    if (!text) capacity = 0;  // only the length needed, as snprintf
    int32_t status = error ? error->status : BSBCHART_E_ARGUMENT;
    // A NULL error becomes a bad argument, so error->row is dereferenced only under statuses a
    // NULL error cannot have. A negative row skips the row text. Row 12 failing to read gives "row
    // 12 cannot be read".
    if ((status == BSBCHART_E_ROW_READ || status == BSBCHART_E_ROW_DECODE) && error->row >= 0) {
        Append(text, capacity, &used, "row ");
        AppendNumber(text, capacity, &used, error->row);
        Append(text, capacity, &used, status == BSBCHART_E_ROW_READ ? " cannot be read"
                                                                    : " does not decode");
    } else if ((status == BSBCHART_E_RECORD || status == BSBCHART_E_PALETTE) && error->record[0]) {
        // The key may fill its field without a terminator.
        char record[sizeof(error->record) + 1] = {0};
        // Copies up to the field's size, stopping at a NUL, into a buffer one byte larger whose
        // zero fill supplies the terminator.
        for (size_t i = 0; i < sizeof(error->record) && error->record[i]; ++i) record[i] = error->record[i];
        bool palette = status == BSBCHART_E_PALETTE;
        Append(text, capacity, &used, palette ? "the chart has no " : "record ");
        Append(text, capacity, &used, record);
        Append(text, capacity, &used, palette ? " palette" : " missing or unreadable");
    } else if (!error || !(status == BSBCHART_E_ARGUMENT || status == BSBCHART_E_OUTSIDE) ||
               !AppendReason(*error, text, capacity, &used)) {
        // Reached for every other status, for a NULL error, or when AppendReason does not know the
        // record name.
        Append(text, capacity, &used, bsbchart_strerror(status));
    }
    // For any non-OK status, the path follows whichever text was chosen, as in "no such file: "
    // then the path.
    if (path && status != BSBCHART_OK) {
        Append(text, capacity, &used, ": ");
        Append(text, capacity, &used, path);
    }
    // Terminates after the text, or on the last byte when the text was cut. The return value still
    // counts the uncut length, so a result of at least capacity means the text was cut.
    if (capacity > 0) text[used < capacity ? used : capacity - 1] = 0;
    return used;
}
