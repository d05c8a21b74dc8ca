// The registered fusion kinds: one line per kind.
#include <cstring>
#include <mutex>
#include <vector>

#include "penalties/kinds.h"
#include "penalties/penalty.h"

namespace {

// Built on first use, so a static initialiser in another file can already register a kind; callers
// hold lock() while they touch the list.
std::vector<const FusionKind*>& kinds() {
    static std::vector<const FusionKind*> list = {
        &chainFusion(),
        &allPairsFusion(),
        &groupFusion(),
    };
    return list;
}

std::mutex& lock() {
    static std::mutex m;
    return m;
}

}  // namespace

// Linear search by exact name; null when nothing matches.
const FusionKind* findFusionKind(const char* name) {
    std::lock_guard<std::mutex> hold(lock());
    for (const FusionKind* kind : kinds())
        if (std::strcmp(kind->name(), name) == 0) return kind;
    return nullptr;
}

std::string fusionKindNames() {
    std::lock_guard<std::mutex> hold(lock());
    const std::vector<const FusionKind*>& list = kinds();
    std::string names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Three names a, b, c come out as 'a', 'b' or 'c'.
        if (i > 0) names += i + 1 == list.size() ? " or " : ", ";
        names += std::string("'") + list[i]->name() + "'";
    }
    return names;
}

std::vector<const FusionKind*> fusionKindList() {
    std::lock_guard<std::mutex> hold(lock());
    // Returns a copy, so the caller can iterate after the lock is released.
    return kinds();
}

// Keeps only the address, so kind must outlive its use through the registry.
void registerFusionKind(const FusionKind& kind) {
    std::lock_guard<std::mutex> hold(lock());
    for (const FusionKind*& known : kinds())
        if (std::strcmp(known->name(), kind.name()) == 0) {
            // Replaces the entry in place through the reference, so names stay unique and the
            // order holds.
            known = &kind;
            return;
        }
    kinds().push_back(&kind);
}
