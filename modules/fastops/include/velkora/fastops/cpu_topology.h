#pragma once
// Which logical processors of this process share a physical core: one pool worker
// runs per core, bound to that core's processors when the core has several.

#include <vector>

namespace velkora {

// The most workers a pool starts.
constexpr int kMaxPoolWorkers = 64;

struct LogicalCpu {
    int cpu = 0;       // processor number as the kernel counts it
    int package = -1;  // physical package id, -1 when unknown
    int core = -1;     // core id within the package, -1 when unknown
};

// Groups processors by (package, core) in order of first appearance; a processor
// with an unknown core is a core of its own. At most kMaxPoolWorkers cores are kept.
std::vector<std::vector<int>> groupCpusByCore(const std::vector<LogicalCpu>& cpus);

// The processors in this process's affinity mask with their sysfs core ids, grouped
// as above; one entry per processor when the topology cannot be read.
std::vector<std::vector<int>> detectCpuCores();

}  // namespace velkora
