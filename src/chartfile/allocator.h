// Where a call's blocks come from: a host heap, or the allocate and release
// callbacks a host of the C interface passes.
#ifndef BSBCHART_ALLOCATOR_H
#define BSBCHART_ALLOCATOR_H

#include <stdint.h>

namespace bsb {

// 2^31 - 1: the largest block, bitmap side and file offset the library
// takes, so that each fits a signed 32-bit number on every platform.
const uint64_t kLargestSigned32 = 0x7FFFFFFF;

struct Allocator {
    void* (*allocate)(void* context, uint64_t size);
    void (*release)(void* context, void* block);
    void* context;
    bool zeroed;  // blocks come zero-filled
};

// Blocks of a host heap, zero-filled by the heap.
Allocator HeapAllocator(void* heap);

// A zero-filled block, or NULL.
void* Allocate(const Allocator& allocator, uint64_t size);

// A block as the allocator gives it, or NULL: a host's allocator may hand
// out pages that no one has touched, and they stay so (a row buffer of a
// very wide raster of which a call writes only a few bytes).
void* AllocateUncleared(const Allocator& allocator, uint64_t size);

// Releases a block; NULL is ignored.
void Release(const Allocator& allocator, void* block);

}  // namespace bsb

#endif
