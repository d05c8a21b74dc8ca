// Speed of the kernels against the literal reference and the memory floor.
//
// Every workload runs three things in one run: the literal reference
// (tests/reference), the project's kernel, and the memory floor (the same
// reads, or the same gathers and scatters, with no arithmetic). After the
// runs a table gives the median ns per entry of each, the ratios
// literal/project and project/floor, and whether each target is met.
// Before timing, each workload checks that project and literal give the same
// bits, so a fast wrong kernel cannot pass.
//
// Usage: fusedlayers_bench [google benchmark flags]   (see docs/performance.md)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prox/prox.h"
#include "reference/reference.h"
#include "screening/screening.h"

namespace {

enum class Kind { Screen, Prox };

struct Workload {
    std::string name;
    Kind kind;
    std::int32_t p, K;
    bool mostlyMarked;     // screening data: most entries marked (else most screened out)
    double minSpeedup;     // literal/project target, 0 when none is set
    double maxFloorRatio;  // project/floor target, 0 when none is set
};

const std::vector<Workload>& workloads() {
    static const std::vector<Workload> w = {
        {"screen K=4 sparse", Kind::Screen, 1500, 4, false, 3.0, 0},
        {"screen K=4 dense", Kind::Screen, 1500, 4, true, 3.0, 0},
        {"screen K=40 sparse", Kind::Screen, 300, 40, false, 25.0, 0},
        {"screen K=40 dense", Kind::Screen, 300, 40, true, 25.0, 0},
        {"screen K=200 sparse", Kind::Screen, 48, 200, false, 0, 0},
        {"screen K=200 dense", Kind::Screen, 48, 200, true, 0, 0},
        {"layerprox K=2", Kind::Prox, 2000, 2, false, 2.0, 2.0},
        {"layerprox K=3", Kind::Prox, 1500, 3, false, 1.5, 2.0},
        {"layerprox K=10", Kind::Prox, 700, 10, false, 0, 0},
        {"layerprox K=50", Kind::Prox, 300, 50, false, 1.3, 0},
    };
    return w;
}

constexpr double kScreenLambda1 = 0.1, kScreenLambda2 = 0.1;
constexpr double kProxLambda1 = 0.3, kProxLambda2 = 0.4;

std::uint64_t layerElems(std::int32_t p) { return static_cast<std::uint64_t>(p) * p; }

// Data of each workload, built on first use and kept, so that the runs of
// different workloads and variants can be interleaved (about 0.7 GB in all).
struct Data {
    std::vector<double> S, M;          // screening
    std::vector<double> X, Y, U, V;    // layerprox
    double entries = 0;                // pairs tested or solved per call
    double markedShare = 0;            // screening: share of pairs marked
    bool identical = false;            // project bits == literal bits
};

void buildScreen(Data& d, const Workload& w) {
    const std::int32_t p = w.p, K = w.K;
    const std::uint64_t f = layerElems(p);
    d.S.assign(f * K, 0.0);
    std::mt19937_64 rng(1000 + w.K * 2 + (w.mostlyMarked ? 1 : 0));
    std::normal_distribution<double> noise(0.0, 0.02);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Like sample covariances of K related classes: each entry has a common
    // level across layers plus noise. An edge of the graph has a clear level;
    // the rest sit near zero. Sparse graphs have few edges (the common case).
    const double edgeShare = w.mostlyMarked ? 0.85 : 0.04;
    for (std::int32_t c = 0; c < p; ++c)
        for (std::int32_t r = c + 1; r < p; ++r) {
            double level = noise(rng);
            if (unit(rng) < edgeShare) level = (unit(rng) < 0.5 ? -1 : 1) * (0.3 + 0.7 * unit(rng));
            for (std::int32_t l = 0; l < K; ++l) {
                const double v = level + noise(rng);
                d.S[r + static_cast<std::uint64_t>(p) * c + f * l] = v;
                d.S[c + static_cast<std::uint64_t>(p) * r + f * l] = v;
            }
        }
    d.entries = static_cast<double>(p) * (p - 1) / 2;
    std::vector<double> want(f, 0.0), got(f, 0.0);
    ref::screenPairs(d.S.data(), want.data(), p, K, kScreenLambda1, kScreenLambda2);
    screenPairs(d.S.data(), got.data(), p, K, kScreenLambda1, kScreenLambda2);
    d.identical = std::memcmp(want.data(), got.data(), f * sizeof(double)) == 0;
    double marked = 0;
    for (double m : want) marked += m;
    d.markedShare = marked / 2 / d.entries;
    d.M.assign(f, 0.0);
}

void buildProx(Data& d, const Workload& w) {
    const std::int32_t p = w.p, K = w.K;
    const std::uint64_t f = layerElems(p);
    std::mt19937_64 rng(2000 + w.K);
    std::normal_distribution<double> gauss(0.0, 1.0);
    d.Y.resize(f * K);
    for (auto& y : d.Y) y = gauss(rng);
    d.X.assign(f * K, 0.0);
    // Every pair below the diagonal, column by column: (u, v) = (column, row).
    d.U.clear();
    d.V.clear();
    for (std::int32_t c = 0; c < p; ++c)
        for (std::int32_t r = c + 1; r < p; ++r) {
            d.U.push_back(c);
            d.V.push_back(r);
        }
    d.entries = static_cast<double>(d.U.size());
    std::vector<double> want(f * K, 0.0), got(f * K, 0.0);
    ref::applyPairProx(want.data(), d.Y.data(), d.U.data(), d.V.data(), kProxLambda1, kProxLambda2,
                       p, K, d.U.size());
    applyPairProx(got.data(), d.Y.data(), d.U.data(), d.V.data(), kProxLambda1, kProxLambda2, p, K,
                  d.U.size());
    d.identical = std::memcmp(want.data(), got.data(), f * K * sizeof(double)) == 0;
}

Data& dataFor(int index) {
    static std::vector<std::unique_ptr<Data>> all(workloads().size());
    if (!all[index]) {
        all[index] = std::make_unique<Data>();
        const Workload& w = workloads()[index];
        if (w.kind == Kind::Screen)
            buildScreen(*all[index], w);
        else
            buildProx(*all[index], w);
    }
    return *all[index];
}

// Screening floor: every value the sweep may read (the lower triangle of every
// layer), read once, folded with bitwise or so the reads stay.
std::uint64_t screenFloor(const double* S, std::int32_t p, std::int32_t K) {
    const std::uint64_t f = layerElems(p);
    std::uint64_t acc = 0;
    for (std::int32_t i = 0; i + 1 < p; ++i)
        for (std::int32_t l = 0; l < K; ++l) {
            const double* col = S + static_cast<std::uint64_t>(i + 1 + p * i) + f * l;
            for (std::int32_t q = 0; q < p - 1 - i; ++q) {
                std::uint64_t b;
                std::memcpy(&b, col + q, sizeof b);
                acc |= b;
            }
        }
    return acc;
}

// Pair-sweep floor: the same positions, gathers and scatters and diagonal copy
// as the sweep, with the gathered values written back unchanged.
void proxFloor(double* X, const double* Y, const double* U, const double* V, std::int32_t p,
               std::int32_t K, std::uint64_t n) {
    const std::uint64_t f = layerElems(p);
    const double pd = static_cast<double>(p);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t g = static_cast<std::uint64_t>(pd * U[i] + V[i]);
        const std::uint64_t h = static_cast<std::uint64_t>(pd * V[i] + U[i]);
        for (std::int32_t k = 0; k < K; ++k) {
            const double v = Y[g + f * k];
            X[g + f * k] = v;
            X[h + f * k] = v;
        }
    }
    for (std::int32_t k = 0; k < K; ++k)
        for (std::int32_t l = 0; l < p; ++l) X[f * k + l * (static_cast<std::uint64_t>(p) + 1)] =
            Y[f * k + l * (static_cast<std::uint64_t>(p) + 1)];
}

enum Variant { Literal, Project, Floor, VariantCount };
const char* const kVariantNames[] = {"literal", "project", "floor"};

void runOne(benchmark::State& state, int index, Variant variant) {
    const Workload& w = workloads()[index];
    Data& d = dataFor(index);
    if (!d.identical) {
        state.SkipWithError("project and literal results differ");
        return;
    }
    const std::uint64_t n = d.U.size();
    for (auto _ : state) {
        if (w.kind == Kind::Screen) {
            switch (variant) {
                case Literal: ref::screenPairs(d.S.data(), d.M.data(), w.p, w.K, kScreenLambda1, kScreenLambda2); break;
                case Project: screenPairs(d.S.data(), d.M.data(), w.p, w.K, kScreenLambda1, kScreenLambda2); break;
                default: benchmark::DoNotOptimize(screenFloor(d.S.data(), w.p, w.K)); break;
            }
        } else {
            switch (variant) {
                case Literal: ref::applyPairProx(d.X.data(), d.Y.data(), d.U.data(), d.V.data(), kProxLambda1, kProxLambda2, w.p, w.K, n); break;
                case Project: applyPairProx(d.X.data(), d.Y.data(), d.U.data(), d.V.data(), kProxLambda1, kProxLambda2, w.p, w.K, n); break;
                default: proxFloor(d.X.data(), d.Y.data(), d.U.data(), d.V.data(), w.p, w.K, n); break;
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_entry"] = benchmark::Counter(
        d.entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Collects the median of each run next to the usual console output.
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medianNs;  // "workload/variant" -> ns per call
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // The median of the repetitions, or the one run when there is one.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (r.error_occurred || !(median || single)) continue;
            // Names are "workload/variant" plus the aggregate suffix.
            std::string name = r.run_name.function_name;
            medianNs[name] = r.GetAdjustedRealTime() * toNs(r.time_unit);
        }
    }

private:
    static double toNs(benchmark::TimeUnit u) {
        switch (u) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1.0;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Medians of five repetitions, run in shuffled order so that a burst of
    // load from elsewhere on the machine hits literal, project and floor
    // alike, unless the caller says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=5", aggr = "--benchmark_report_aggregates_only=true",
                minTime = "--benchmark_min_time=0.2",
                shuffle = "--benchmark_enable_random_interleaving=true";
    bool hasReps = false, hasMin = false, hasShuffle = false;
    for (int i = 1; i < argc; ++i) {
        hasReps |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        hasMin |= std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
        hasShuffle |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    if (!hasReps) args.push_back(&reps[0]);
    if (!hasMin) args.push_back(&minTime[0]);
    if (!hasShuffle) args.push_back(&shuffle[0]);
    args.push_back(&aggr[0]);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());

    const auto& ws = workloads();
    for (int i = 0; i < static_cast<int>(ws.size()); ++i)
        for (int v = 0; v < VariantCount; ++v)
            benchmark::RegisterBenchmark((ws[i].name + "/" + kVariantNames[v]).c_str(),
                                         [i, v](benchmark::State& s) { runOne(s, i, static_cast<Variant>(v)); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The table, from the medians of this run. lit/floor is the most any
    // kernel that reads all the data could gain over the literal code.
    std::printf("\n%-34s %9s %11s %11s %10s %9s %10s %9s  %s\n", "workload", "entries", "literal ns",
                "project ns", "floor ns", "lit/proj", "proj/floor", "lit/floor", "target");
    int missed = 0, shown = 0;
    for (int i = 0; i < static_cast<int>(ws.size()); ++i) {
        const Workload& w = ws[i];
        const auto get = [&](int v) {
            const auto it = reporter.medianNs.find(w.name + "/" + kVariantNames[v]);
            return it == reporter.medianNs.end() ? -1.0 : it->second;
        };
        const double lit = get(Literal), proj = get(Project), flo = get(Floor);
        if (lit < 0 || proj < 0 || flo < 0) continue;  // filtered out or failed
        ++shown;
        const Data& d = dataFor(i);
        const double e = d.entries;
        const double speedup = lit / proj, floorRatio = proj / flo;
        std::string target;
        bool met = true;
        char buf[96];
        if (w.minSpeedup > 0) {
            std::snprintf(buf, sizeof buf, "lit/proj>=%.1f", w.minSpeedup);
            target += buf;
            met &= speedup >= w.minSpeedup;
        }
        if (w.maxFloorRatio > 0) {
            std::snprintf(buf, sizeof buf, "%sproj/floor<=%.1f", target.empty() ? "" : " ", w.maxFloorRatio);
            target += buf;
            met &= floorRatio <= w.maxFloorRatio;
        }
        if (target.empty()) {
            target = "(none set)";
        } else {
            target += met ? "  met" : "  MISSED";
            missed += met ? 0 : 1;
            if (!met && w.minSpeedup > 0 && lit / flo < w.minSpeedup) target += " (beyond lit/floor)";
        }
        std::string label = w.name;
        if (w.kind == Kind::Screen) {
            std::snprintf(buf, sizeof buf, " (%.0f%% marked)", 100 * d.markedShare);
            label += buf;
        }
        std::printf("%-34s %9.0f %11.2f %11.2f %10.2f %9.2f %10.2f %9.2f  %s\n", label.c_str(), e,
                    lit / e, proj / e, flo / e, speedup, floorRatio, lit / flo, target.c_str());
    }
    if (shown)
        std::printf("\n%s\n", missed ? (std::to_string(missed) + " target(s) missed in this run.").c_str()
                                      : "Every target met in this run.");
    benchmark::Shutdown();
    return 0;
}
