// A handle's allocator as the caches it fills during calls take it: calls
// on several threads may fill them at once, and a host's allocator need not
// be safe to call from two threads at a time, so every block is taken and
// released under one lock.
#ifndef BSBCHART_SHARED_MEMORY_H
#define BSBCHART_SHARED_MEMORY_H

#include <stdint.h>

#include "chartfile/allocator.h"

namespace bsb {

struct SharedMemory {
    Allocator memory;
    void* lock;
};

// A zero-filled block, or NULL.
void* AllocateShared(const SharedMemory& shared, uint64_t size);

// Releases a block; NULL is ignored.
void ReleaseShared(const SharedMemory& shared, void* block);

}  // namespace bsb

#endif
