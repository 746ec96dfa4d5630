/*
 * Brackets each exported call: a Begin function zeroes the frame, opens the chart, reads the
 * header length and loads the header block, and EndCall undoes whatever the frame records as
 * acquired. Extent calls put the header in a private heap sized to the header length and destroy
 * that heap whole. Window calls allocate in the host's heap, then release the header block and end
 * the window frame. EndCall must follow every Begin, including a failed one, because the frame's
 * fields tell it what to release.
 */
#include "calls/call_frame.h"

#include <string.h>

namespace bsb {

// fileOpen is set before the length is read, so a failed length read still leaves EndCall to close
// the file.
static bool OpenAndReadLength(CallFrame* frame, const unsigned short* path, uint32_t* length) {
    if (!OpenChart(&frame->file, path, &frame->reporter)) return false;
    frame->fileOpen = true;
    return ReadHeaderLength(&frame->file, length, &frame->reporter);
}

static void BeginCall(CallFrame* frame) {
    // Zeroing leaves privateHeap null, window.memory.allocate null and fileOpen false, so EndCall
    // after an early failure releases nothing that was never acquired.
    memset(frame, 0, sizeof(*frame));
    frame->reporter = ShowingReporter();
}

bool BeginExtentCall(CallFrame* frame, const unsigned short* path) {
    BeginCall(frame);
    uint32_t length = 0;
    if (!OpenAndReadLength(frame, path, &length)) return false;
    frame->privateHeap = CreatePrivateHeap(length);
    if (!frame->privateHeap) return Fail(&frame->reporter, kCannotAllocateHeader);
    return LoadHeaderBlock(&frame->file, HeapAllocator(frame->privateHeap), length, &frame->header,
                           &frame->reporter);
}

bool BeginWindowCall(CallFrame* frame, const unsigned short* path, void* heap) {
    BeginCall(frame);
    // Failing before the chart is opened leaves the frame all zero, so EndCall does nothing.
    if (!heap) return Fail(&frame->reporter, kCreateHeapFirst);
    Allocator memory = HeapAllocator(heap);
    uint32_t length = 0;
    if (!OpenAndReadLength(frame, path, &length) ||
        !LoadHeaderBlock(&frame->file, memory, length, &frame->header, &frame->reporter)) {
        frame->window.memory = memory;  // for the header block's release
        return false;
    }
    BeginWindowFrame(&frame->window, memory, &frame->reporter, HeaderTextOf(*frame),
                     CompressionType(frame->header), RowsByIndexEntries(&frame->file));
    return true;
}

HeaderText HeaderTextOf(const CallFrame& frame) {
    HeaderText text = {frame.header.bytes, frame.header.textLength};
    return text;
}

// Checks privateHeap first, so an extent frame never reaches the window branch; the result is null
// unless a window frame returns its bitmap.
char* EndCall(CallFrame* frame, bool keepBitmap) {
    char* result = 0;
    if (frame->privateHeap) {
        DestroyPrivateHeap(frame->privateHeap);
    } else if (frame->window.memory.allocate) {
        Release(frame->window.memory, frame->header.bytes);
        result = EndWindowFrame(&frame->window, keepBitmap);
    }
    if (frame->fileOpen) CloseChartFile(&frame->file);
    return result;
}

}  // namespace bsb
