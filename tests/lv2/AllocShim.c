/* An LD_PRELOAD library that counts heap calls and mutex locks made by an armed thread.
 * The real-time host arms it around connect_port and run; anything counted there is a
 * real-time fault of the plug-in. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stddef.h>
#include <string.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

static __thread int armed;
static atomic_long allocations;
static atomic_long locks;

void vrell_shim_arm(int on) {
    armed = on;
}
long vrell_shim_allocations(void) {
    return atomic_load(&allocations);
}
long vrell_shim_locks(void) {
    return atomic_load(&locks);
}

static void count(void) {
    if (armed) atomic_fetch_add(&allocations, 1);
}

void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t m, size_t n) {
    count();
    return __libc_calloc(m, n);
}
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (p) count();
    __libc_free(p);
}
void* memalign(size_t a, size_t n) {
    count();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
    count();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
    count();
    *out = __libc_memalign(a, n);
    return *out ? 0 : 12; /* ENOMEM */
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    static int (*real)(pthread_mutex_t*);
    if (!real) {
        /* dlsym returns an object pointer; copy its bits, as POSIX allows. */
        void* symbol = dlsym(RTLD_NEXT, "pthread_mutex_lock");
        memcpy(&real, &symbol, sizeof real);
    }
    if (armed) atomic_fetch_add(&locks, 1);
    return real(m);
}
