/*
 * Wraps the handle's allocator so that every allocation and release runs under the shared lock. It
 * also pairs a cache's block with a lock of its own, which is created after the block and
 * destroyed before the block is released.
 */
#include "window/shared_memory.h"

#include "platform/platform.h"

namespace bsb {

void* AllocateShared(const SharedMemory& shared, uint64_t size) {
    LockPort(shared.lock);
    void* block = Allocate(shared.memory, size);
    UnlockPort(shared.lock);
    return block;
}

void* AllocateSharedUncleared(const SharedMemory& shared, uint64_t size) {
    LockPort(shared.lock);
    void* block = AllocateUncleared(shared.memory, size);
    UnlockPort(shared.lock);
    return block;
}

void ReleaseShared(const SharedMemory& shared, void* block) {
    if (!block) return;
    LockPort(shared.lock);
    Release(shared.memory, block);
    UnlockPort(shared.lock);
}

void* AllocateGuarded(const SharedMemory& shared, uint64_t size, void** lock) {
    void* block = AllocateShared(shared, size);
    *lock = block ? CreatePortLock() : 0;
    if (*lock) return block;
    // A block whose lock could not be created is given back, so the caller gets NULL and nothing
    // is kept.
    ReleaseShared(shared, block);
    return 0;
}

void ReleaseGuarded(const SharedMemory& shared, void* block, void* lock) {
    DestroyPortLock(lock);
    ReleaseShared(shared, block);
}

}  // namespace bsb
