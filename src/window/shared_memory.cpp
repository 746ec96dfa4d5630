#include "window/shared_memory.h"

#include "platform/platform.h"

namespace bsb {

void* AllocateShared(const SharedMemory& shared, uint64_t size) {
    LockPort(shared.lock);
    void* block = Allocate(shared.memory, size);
    UnlockPort(shared.lock);
    return block;
}

void ReleaseShared(const SharedMemory& shared, void* block) {
    if (!block) return;
    LockPort(shared.lock);
    Release(shared.memory, block);
    UnlockPort(shared.lock);
}

}  // namespace bsb
