// Locks on POSIX systems: a pthread mutex in a block of the C library.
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

}  // namespace bsb
