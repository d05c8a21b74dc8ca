// Replaces the global operator new of the test process (modules loaded into
// it resolve to it too), to fail the n-th allocation made during a module
// call and to log the allocations a call makes.
#pragma once

#include <cstddef>
#include <vector>

#include "mex.h"

namespace allochook {

// The n-th (0-based) allocation made during a module call from now on throws
// std::bad_alloc. -1 disarms.
void failAt(long n);
// Whether the armed failure has fired since failAt.
bool fired();

struct Event {
    std::size_t bytes;
    std::size_t hostCallsBefore;  // host calls the module had made at that point
    const mxArray* slot0;         // what the first output slot held
};
// Starts a fresh log of the allocations made during module calls.
void startLog();
std::vector<Event> takeLog();

}  // namespace allochook
