// The built-in fusion kinds (penalties/chain.cpp, all_pairs.cpp, group.cpp),
// as penalties/registry.cpp registers them. Callers find a kind by name
// (findFusionKind) or take chainFusion(), the default.
#pragma once

#include "penalties/penalty.h"

const FusionKind& allPairsFusion();
const FusionKind& groupFusion();
