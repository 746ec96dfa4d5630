// Locks on Windows: a critical section (Windows CE has them too) in a block
// of the process heap.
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

}  // namespace bsb
