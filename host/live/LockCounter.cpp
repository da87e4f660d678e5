// The counting lock functions forward to the C library's own entry points (glibc's
// __pthread_* names), adding only a thread-local flag and a counter.
// Under a sanitizer the runtime intercepts these functions itself, so they are left alone there.
#include "host/live/LockCounter.h"

#include <atomic>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRELL_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VRELL_COUNT_LOCKS 0
#endif
#endif
#if !defined(VRELL_COUNT_LOCKS) && !(defined(__x86_64__) && defined(__GLIBC__))
#define VRELL_COUNT_LOCKS 0 // the C library's entry points are named for x86-64 glibc below
#endif
#ifndef VRELL_COUNT_LOCKS
#define VRELL_COUNT_LOCKS 1
#endif

namespace {
thread_local bool tCounting = false;
std::atomic<std::size_t> gCount{0};

[[maybe_unused]] inline void note() {
    if (tCounting) gCount.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace vrell::locks {
void begin() {
    gCount.store(0);
    tCounting = true;
}
std::size_t end() {
    tCounting = false;
    return gCount.load();
}
bool counted() {
    return VRELL_COUNT_LOCKS != 0;
}
} // namespace vrell::locks

#if VRELL_COUNT_LOCKS
// glibc keeps its own entry points under __pthread_* names, linkable by their version.
extern "C" {
int libcMutexLock(pthread_mutex_t*);
int libcMutexTrylock(pthread_mutex_t*);
int libcRwlockRdlock(pthread_rwlock_t*);
int libcRwlockWrlock(pthread_rwlock_t*);
__asm__(".symver libcMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver libcMutexTrylock,__pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver libcRwlockRdlock,__pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__(".symver libcRwlockWrlock,__pthread_rwlock_wrlock@GLIBC_2.2.5");

int pthread_mutex_lock(pthread_mutex_t* m) {
    note();
    return libcMutexLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note();
    return libcMutexTrylock(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    note();
    return libcRwlockRdlock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    note();
    return libcRwlockWrlock(l);
}
}
#endif
