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
// A block of whatever the allocator leaves in it, or NULL: for a cache
// that writes all of it before it is read.
void* AllocateSharedUncleared(const SharedMemory& shared, uint64_t size);

// Releases a block; NULL is ignored.
void ReleaseShared(const SharedMemory& shared, void* block);

// A zero-filled block for a cache and a lock of its own into *lock; NULL,
// with nothing kept, when either cannot be had.
void* AllocateGuarded(const SharedMemory& shared, uint64_t size, void** lock);

// Releases such a block and its lock; NULL is ignored.
void ReleaseGuarded(const SharedMemory& shared, void* block, void* lock);

}  // namespace bsb

#endif
