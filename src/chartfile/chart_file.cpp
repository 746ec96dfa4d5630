/*
 * Reads a chart's physical layout through the platform file layer: opening by UTF-16 or byte path,
 * the big-endian trailer in the file's last four bytes, the index table it points to, the header
 * block, and the encoded raster rows. Every positioned read seeks by a signed 32-bit distance, so
 * offsets above kLargestSigned32 are refused before any cast. ReadRasterRow fetches the trailer
 * and both index entries afresh for each row. LoadRowIndex reads the table once, so that
 * ReadIndexedRows can read batches of rows by position on the port handle. Row failures are
 * reported with a 0-based row number.
 */
#include "chartfile/chart_file.h"

#include "text/utf.h"

namespace bsb {

// Offsets go to the platform's positioning as signed 32-bit distances, at
// most kLargestSigned32.

Status StatusOfOpenFailure(PortOpenFailure failure) {
    // Each platform open failure maps to its own status; any other value becomes the generic
    // kStatusOpen.
    switch (failure) {
    case kPortNoSuchFile: return kStatusNotFound;
    case kPortNoPermission: return kStatusPermission;
    case kPortInUse: return kStatusInUse;
    case kPortNotRegular: return kStatusNotRegular;
    case kPortBadPath: return kStatusPath;
    default: return kStatusOpen;
    }
}

// The path in the system's form, in `storage` when it has to be converted.
static const void* SystemPath(ChartPath path, unsigned short* wide, char* narrow) {
    // On a UTF-16 platform, a UTF-16 path passes through only when it is well formed, and a byte
    // path is converted into `wide`. Either failure yields NULL, which the caller reports as a bad
    // path.
    if (kPortPathsAreUtf16) {
        if (path.utf16) return IsWellFormedUtf16(path.utf16) ? path.utf16 : 0;
        return path.bytes && ConvertUtf8ToUtf16(path.bytes, wide, kPathCapacity) ? wide : 0;
    }
    // On a byte platform, the bytes go through as they are, and a UTF-16 path is converted to
    // UTF-8 into `narrow`.
    if (path.bytes) return path.bytes;
    return path.utf16 && ConvertUtf16ToUtf8(path.utf16, narrow, kPathCapacity, true) ? narrow : 0;
}

// Precondition: at least one of the two pointers is non-NULL; OpenPortChart calls this only when
// `named` holds.
static bool FitsCapacity(ChartPath path) {
    uint32_t length = 0;
    // At most kPathCapacity units are scanned, so an overlong path is never read past the limit; a
    // path of kPathCapacity - 1 units fits, with room left for its terminator.
    if (path.bytes) while (length < kPathCapacity && path.bytes[length]) ++length;
    else while (length < kPathCapacity && path.utf16[length]) ++length;
    return length < kPathCapacity;
}

bool OpenPortChart(ChartPath path, PortShare share, PortFile* file, Reporter* reporter) {
    unsigned short wide[kPathCapacity];
    char narrow[kPathCapacity];
    // A path with neither form keeps kPortBadPath and system error 0. A named path too long to fit
    // reports kPortNameTooLong, like a name the system refuses.
    bool named = path.utf16 || path.bytes;
    bool fits = named && FitsCapacity(path);
    const void* systemPath = fits ? SystemPath(path, wide, narrow) : 0;
    PortOpenFailure failure = kPortBadPath;
    int32_t systemError = named && !fits ? kPortNameTooLong : 0;
    // OpenPortFile fills failure and systemError only when it is reached; otherwise the defaults
    // set above are reported.
    if (systemPath && OpenPortFile(systemPath, share, file, &failure, &systemError)) return true;
    return FailCannotOpen(reporter, path.utf16, StatusOfOpenFailure(failure), systemError);
}

bool OpenChart(ChartFile* file, const unsigned short* path, Reporter* reporter) {
    ChartPath named = {path, 0};
    PortFile port;
    if (!OpenPortChart(named, kPortExclusive, &port, reporter)) return false;
    // The port is attached only after a successful open, so a failed OpenChart leaves `file`
    // untouched.
    AttachChartFile(file, port);
    return true;
}

void CloseChartFile(ChartFile* file) {
    ClosePortFile(file->port.handle);
}

static bool ReadExactly(ChartFile* file, void* destination, uint32_t count) {
    uint32_t delivered = 0;
    // A short read counts as failure: the call must succeed, and it must also deliver every
    // requested byte.
    return ReadChartFile(file, destination, count, &delivered) && delivered == count;
}

// The most significant byte comes first: bytes 00 00 01 02 assemble to 258.
static uint32_t AssembleBigEndian(const unsigned char* bytes) {
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) |
           (uint32_t)bytes[3];
}

bool ReadTrailer(ChartFile* file, uint32_t* value) {
    unsigned char bytes[4];
    // The trailer is reached by seeking -4 from the end; `value` is written only after the seek
    // and a full four-byte read both succeed.
    if (!SeekChartFile(file, -4, kFromEnd) || !ReadExactly(file, bytes, 4)) return false;
    *value = AssembleBigEndian(bytes);
    return true;
}

bool ReadBigEndian32(ChartFile* file, uint64_t offset, uint32_t* value) {
    unsigned char bytes[4];
    // The limit is checked before the (int32_t) cast, so an offset of 2^31 or more is refused
    // instead of wrapping to a negative distance.
    if (offset > kLargestSigned32) return false;
    if (!SeekChartFile(file, (int32_t)offset, kFromStart) || !ReadExactly(file, bytes, 4))
        return false;
    *value = AssembleBigEndian(bytes);
    return true;
}

bool ReadHeaderLength(ChartFile* file, uint32_t* length, Reporter* reporter) {
    uint32_t trailer = 0;
    uint32_t value = 0;
    // The word at the trailer's offset is the header length; a length of 0 or one beyond the
    // file's size is refused as an unreadable header.
    if (!ReadTrailer(file, &trailer) || !ReadBigEndian32(file, trailer, &value) || value == 0 ||
        (int64_t)value > file->port.size)
        return Fail(reporter, kErrorReadingHeader);
    *length = value;
    return true;
}

static uint32_t TextLength(const char* bytes, uint32_t size) {
    uint32_t length = 0;
    while (length < size && bytes[length] != 0) ++length;
    return length;
}

bool LoadHeaderBlock(ChartFile* file, const Allocator& allocator, uint32_t length,
                     HeaderBlock* block, Reporter* reporter) {
    // The block is exactly `length` bytes, so its text may end without a NUL; textLength bounds
    // the text instead.
    return LoadHeaderBytes(file, allocator, length, length, block, reporter);
}

bool LoadHeaderBytes(ChartFile* file, const Allocator& allocator, uint32_t length, uint64_t room,
                     HeaderBlock* block, Reporter* reporter) {
    // size and textLength are set before the NULL check, so the block is consistent even when
    // allocation fails. After a failed read, the block stays allocated for the caller to release.
    block->bytes = (char*)Allocate(allocator, room);
    block->size = length;
    block->textLength = 0;
    if (!block->bytes) return Fail(reporter, kCannotAllocateHeader);
    // The header starts at byte 0, so the seek goes to the start whatever was read before.
    if (!SeekChartFile(file, 0, kFromStart) || !ReadExactly(file, block->bytes, length))
        return Fail(reporter, kErrorReadingHeader);
    // Allocate zero-fills, so a room of length + 1 gives the text a NUL even when the header has
    // none. With room equal to length, TextLength stops at the block's end.
    block->textLength = TextLength(block->bytes, length);
    return true;
}

int CompressionType(const HeaderBlock& block) {
    // Precondition: size is at least 1, which ReadHeaderLength ensures by refusing 0. The byte is
    // taken as signed, so 0xFF gives -1.
    return (signed char)block.bytes[block.size - 1];
}

// The row's length from its two index entries: shorter than its buffer, or
// reported with the length it needs.
static bool CheckRowLength(uint32_t start, uint32_t end, uint32_t* capacity, uint32_t rowNumber,
                           Reporter* reporter) {
    // The subtraction is unsigned, so an end before start wraps to a huge length and is reported
    // as too long rather than read.
    uint32_t length = end - start;
    if (length > *capacity) {
        // The row is reported 0-based, so row 1 is reported as row 0.
        FailRow(reporter, kRowLongerThanExpected, (int64_t)rowNumber - 1);
        *capacity = length;
        return false;
    }
    return true;
}

// Each index lookup asks for the trailer afresh, as the format's readers
// always have: nothing of the layout is held between lookups, and the read
// cache serves the repeated trailer without a system call.
bool ReadRasterRow(ChartFile* file, unsigned char* buffer, uint32_t* capacity, uint32_t rowNumber,
                   Reporter* reporter) {
    uint32_t trailer = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    // Row n spans entries n - 1 and n of the table: with the trailer at 1000, row 3 reads 1008 and
    // 1012. Row 0 is refused before it could reach entry -1, and the offsets are summed in 64 bits
    // so a large row number cannot wrap.
    if (rowNumber == 0 || !ReadTrailer(file, &trailer) ||
        !ReadBigEndian32(file, (uint64_t)trailer + ((uint64_t)rowNumber - 1) * 4, &start) ||
        !ReadTrailer(file, &trailer) ||
        !ReadBigEndian32(file, (uint64_t)trailer + (uint64_t)rowNumber * 4, &end))
        return FailRow(reporter, kErrorReadingRow, (int64_t)rowNumber - 1);
    // A row that is too long leaves its needed length in *capacity, so the caller can grow the
    // buffer and read again.
    if (!CheckRowLength(start, end, capacity, rowNumber, reporter)) return false;
    uint32_t length = end - start;
    // start is checked against the signed limit before the cast, as in ReadBigEndian32.
    if ((uint64_t)start > kLargestSigned32 || !SeekChartFile(file, (int32_t)start, kFromStart) ||
        !ReadExactly(file, buffer, length))
        return FailRow(reporter, kErrorReadingRow, (int64_t)rowNumber - 1);
    *capacity = length;
    return true;
}

// Entry k lies at trailer + 4k; it is readable where ReadBigEndian32 could
// read it: below the positioning limit and inside the file.
static uint32_t EntriesInFile(const ChartFile& file, uint32_t trailer, uint32_t wanted) {
    // The readable end is the file's size, capped at kLargestSigned32 + 4, which is the end of a
    // word starting at the last offset the positioning reaches.
    uint64_t end = (uint64_t)file.port.size < kLargestSigned32 + 4 ? (uint64_t)file.port.size
                                                                  : kLargestSigned32 + 4;
    // A trailer with no whole word before that end yields no entries.
    if ((uint64_t)trailer + 4 > end) return 0;
    // With the trailer at 1000 in a 1010-byte file, (1010 - 1000) / 4 = 2 entries are available;
    // the partial word is dropped.
    uint64_t available = (end - trailer) / 4;
    return available < wanted ? (uint32_t)available : wanted;
}

bool LoadRowIndex(ChartFile* file, const Allocator& allocator, uint32_t rowCount, RowIndex* index,
                  Reporter* reporter) {
    uint32_t trailer = 0;
    if (!ReadTrailer(file, &trailer)) return Fail(reporter, kErrorReadingHeader);
    // rowCount + 1 entries cover every row's start plus the trailer word that ends the last row.
    // The count is cut to what the file holds rather than failing.
    uint32_t count = EntriesInFile(*file, trailer, rowCount + 1);
    // The extra four bytes keep the request non-zero even when count is 0.
    uint32_t* offsets = (uint32_t*)Allocate(allocator, (uint64_t)count * 4 + 4);
    if (!offsets) return Fail(reporter, kCannotAllocateHeader);
    // The table is stored in `index` before the reads, so after a failed read the caller still
    // holds the block.
    index->offsets = offsets;
    index->count = count;
    // Entries are read up to 1024 at a time through a stack buffer: 2500 entries take reads of
    // 1024, 1024 and 452.
    const uint32_t kChunk = 1024;
    unsigned char bytes[kChunk * 4];
    for (uint32_t first = 0; first < count; first += kChunk) {
        uint32_t n = count - first < kChunk ? count - first : kChunk;
        // EntriesInFile bounded count, so trailer + first * 4 stays at most kLargestSigned32 and
        // the cast does not wrap.
        if (!SeekChartFile(file, (int32_t)(trailer + (uint64_t)first * 4), kFromStart) ||
            !ReadExactly(file, bytes, n * 4))
            return Fail(reporter, kErrorReadingHeader);
        for (uint32_t k = 0; k < n; ++k) offsets[first + k] = AssembleBigEndian(bytes + 4 * k);
    }
    return true;
}

// The rows after `rowNumber`, up to `lastRow`, whose bytes follow it in the
// file and fit in the buffer with it: the row ending the batch.
static uint32_t LastRowThatFits(const RowIndex& index, uint32_t rowNumber, uint32_t lastRow,
                                uint32_t capacity) {
    // Precondition: 1 <= rowNumber < index.count, which ReadIndexedRows checks first.
    uint32_t start = index.offsets[rowNumber - 1];
    uint32_t last = rowNumber;
    // The next row joins only if its end entry exists, its start does not go back and lies within
    // the positioning limit, and the span from the first row's start to its end fits. With start
    // 100 and capacity 300, a row ending at 350 joins, and one ending at 450 ends the batch.
    while (last < lastRow && last + 1 < index.count) {
        uint32_t next = index.offsets[last + 1];
        bool follows = next >= index.offsets[last] && (uint64_t)index.offsets[last] <= kLargestSigned32;
        if (!follows || next - start > capacity) break;
        ++last;
    }
    return last;
}

bool ReadIndexedRows(const PortFile& file, const RowIndex& index, unsigned char* buffer,
                     uint32_t* capacity, uint32_t rowNumber, uint32_t lastRow, RowBatch* batch,
                     Reporter* reporter) {
    // The row needs an entry after it for its end, so rowNumber equal to count fails as an
    // unreadable row.
    if (rowNumber == 0 || rowNumber >= index.count)
        return FailRow(reporter, kErrorReadingRow, (int64_t)rowNumber - 1);
    uint32_t start = index.offsets[rowNumber - 1];
    uint32_t end = index.offsets[rowNumber];
    if (!CheckRowLength(start, end, capacity, rowNumber, reporter)) return false;
    uint32_t length = end - start;
    // capacity was just checked to hold the first row, so at worst the batch is that row alone.
    uint32_t last = LastRowThatFits(index, rowNumber, lastRow, *capacity);
    uint32_t delivered = 0;
    // The read names its offset on the port handle instead of seeking, which is what lets several
    // threads read at once. It asks for the whole batch, but only the first row must arrive whole.
    if ((uint64_t)start > kLargestSigned32 ||
        !ReadPortFile(file.handle, start, buffer, index.offsets[last] - start, &delivered) ||
        delivered < length)
        return FailRow(reporter, kErrorReadingRow, (int64_t)rowNumber - 1);
    while (index.offsets[last] - start > delivered) --last;
    // Rows past a short read's end were dropped just above, so every row from first to end - 1
    // lies whole in the buffer. *capacity reports only the first row's length.
    batch->first = rowNumber;
    batch->end = last + 1;
    *capacity = length;
    return true;
}

}  // namespace bsb
