// Locks on Windows: a critical section (Windows CE has them too) in a block
// of the process heap; flags by the interlocked operations, full barriers.
#include <windows.h>

#include "platform/platform.h"

namespace bsb {

void* CreatePortLock() {
    CRITICAL_SECTION* lock =
        (CRITICAL_SECTION*)HeapAlloc(GetProcessHeap(), 0, sizeof(CRITICAL_SECTION));
    if (lock) InitializeCriticalSection(lock);
    return lock;
}

void LockPort(void* lock) {
    EnterCriticalSection((CRITICAL_SECTION*)lock);
}

void UnlockPort(void* lock) {
    LeaveCriticalSection((CRITICAL_SECTION*)lock);
}

void DestroyPortLock(void* lock) {
    if (!lock) return;
    DeleteCriticalSection((CRITICAL_SECTION*)lock);
    HeapFree(GetProcessHeap(), 0, lock);
}

int32_t LoadPortFlag(const int32_t* flag) {
    return InterlockedCompareExchange((LONG volatile*)flag, 0, 0);
}

void StorePortFlag(int32_t* flag, int32_t value) {
    InterlockedExchange((LONG volatile*)flag, value);
}

bool ClaimPortFlag(int32_t* flag, int32_t expected, int32_t value) {
    return InterlockedCompareExchange((LONG volatile*)flag, value, expected) == expected;
}

}  // namespace bsb
