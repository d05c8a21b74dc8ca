/*
 * Sends the process's plain and nothrow operator new forms through allocate, which fails or logs a
 * request only while a module call runs; the host's and the tests' own allocations pass straight
 * to malloc. Tests arm or start it just before a call and read the outcome just after. The state
 * is plain globals without locking.
 */
#include "alloc_hook.h"

#include <cstdlib>
#include <new>

#include "test_host.h"

namespace allochook {
namespace {

long g_failAt = -1;
bool g_fired = false;
// A fixed log: the hook itself must not allocate.
const std::size_t kMaxEvents = 256;
Event g_events[kMaxEvents];
std::size_t g_count = 0;
bool g_logging = false;

void* allocate(std::size_t bytes) {
    if (testhost::inModuleCall()) {
        // After failAt(2) the counter goes 2, 1, 0 over three requests and the third throws; the
        // reset to -1 lets later ones through.
        if (g_failAt >= 0 && g_failAt-- == 0) {
            g_failAt = -1;
            g_fired = true;
            throw std::bad_alloc();
        }
        if (g_logging && g_count < kMaxEvents)
            g_events[g_count++] = Event{bytes, testhost::hostCallsSoFar(), testhost::currentSlot0()};
    }
    // malloc(0) may return null, which would pass for a failure.
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void failAt(long n) {
    g_failAt = n;
    g_fired = false;
}
bool fired() { return g_fired; }

void startLog() {
    g_count = 0;
    g_logging = true;
}

std::vector<Event> takeLog() {
    // Stops logging first, as building the vector allocates through this hook.
    g_logging = false;
    return std::vector<Event>(g_events, g_events + g_count);
}

}  // namespace allochook

void* operator new(std::size_t n) { return allochook::allocate(n); }
void* operator new[](std::size_t n) { return allochook::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allochook::allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allochook::allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
