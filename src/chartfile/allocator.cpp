/*
 * Turns a host heap into an Allocator, and puts a size check and optional zero-filling in front of
 * every allocation, so no request wider than size_t reaches the callbacks.
 */
#include "chartfile/allocator.h"

#include <string.h>

#include "platform/platform.h"

namespace bsb {

static void* AllocateFromHeap(void* heap, uint64_t size) {
    return AllocateBlock(heap, size);
}

static void ReleaseToHeap(void* heap, void* block) {
    FreeBlock(heap, block);
}

Allocator HeapAllocator(void* heap) {
    Allocator allocator = {AllocateFromHeap, ReleaseToHeap, heap, true};
    return allocator;
}

void* Allocate(const Allocator& allocator, uint64_t size) {
    // A request larger than size_t can hold is refused as NULL, so the (size_t) cast of memset
    // below can never cut the size short.
    if (size > (uint64_t)(size_t)-1) return 0;
    void* block = allocator.allocate(allocator.context, size);
    // Only allocators that do not promise zeroed blocks pay for the memset; HeapAllocator sets
    // zeroed to true.
    if (block && !allocator.zeroed) memset(block, 0, (size_t)size);
    return block;
}

void* AllocateUncleared(const Allocator& allocator, uint64_t size) {
    if (size > (uint64_t)(size_t)-1) return 0;
    return allocator.allocate(allocator.context, size);
}

void Release(const Allocator& allocator, void* block) {
    if (block) allocator.release(allocator.context, block);
}

}  // namespace bsb
