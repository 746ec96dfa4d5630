// Locks on POSIX systems: a pthread mutex in a block of the C library; flags
// by the compiler's atomic operations.
#include <pthread.h>
#include <stdlib.h>

#include "platform/platform.h"

namespace bsb {

void* CreatePortLock() {
    pthread_mutex_t* lock = (pthread_mutex_t*)malloc(sizeof(pthread_mutex_t));
    if (lock && pthread_mutex_init(lock, 0) != 0) {
        free(lock);
        return 0;
    }
    return lock;
}

void LockPort(void* lock) {
    pthread_mutex_lock((pthread_mutex_t*)lock);
}

void UnlockPort(void* lock) {
    pthread_mutex_unlock((pthread_mutex_t*)lock);
}

void DestroyPortLock(void* lock) {
    if (!lock) return;
    pthread_mutex_destroy((pthread_mutex_t*)lock);
    free(lock);
}

int32_t LoadPortFlag(const int32_t* flag) {
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

void StorePortFlag(int32_t* flag, int32_t value) {
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

bool ClaimPortFlag(int32_t* flag, int32_t expected, int32_t value) {
    return __atomic_compare_exchange_n(flag, &expected, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

}  // namespace bsb
