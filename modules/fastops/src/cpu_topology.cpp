/*
 * Lists the logical CPUs this thread may run on and groups those sharing a physical core, keeping
 * the order in which cores first appear. CPUs whose core is unknown each form a group of their
 * own.
 */
#include "velkora/fastops/cpu_topology.h"

#include <sched.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace velkora {
namespace {

int readSysfsInt(int cpu, const char* name) {
    std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/" + name);
    int value = -1;
    if (!(in >> value)) return -1;
    return value;
}

}  // namespace

std::vector<std::vector<int>> groupCpusByCore(const std::vector<LogicalCpu>& cpus) {
    std::vector<std::vector<int>> cores;
    // Keyed by package as well, since core ids can repeat across packages. CPUs 0, 1, 2 on cores
    // 0, 1, 0 of one package become {0, 2}, {1}.
    std::map<std::pair<int, int>, size_t> slotOf;
    for (const LogicalCpu& c : cpus) {
        if (c.core >= 0) {
            auto it = slotOf.find({c.package, c.core});
            if (it != slotOf.end()) {
                cores[it->second].push_back(c.cpu);
                continue;
            }
        }
        // Skips rather than stops, because later siblings of cores already listed must still join
        // them.
        if (cores.size() == size_t(kMaxPoolWorkers)) continue;  // no slot left
        if (c.core >= 0) slotOf[{c.package, c.core}] = cores.size();
        cores.push_back({c.cpu});
    }
    return cores;
}

std::vector<std::vector<int>> detectCpuCores() {
    std::vector<LogicalCpu> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &set)) continue;
            cpus.push_back({cpu, readSysfsInt(cpu, "physical_package_id"),
                            readSysfsInt(cpu, "core_id")});
        }
    }
    // Reached when the affinity call fails; a reported count of 0 still yields one CPU.
    if (cpus.empty()) {
        const unsigned n = std::thread::hardware_concurrency();
        for (unsigned i = 0; i < (n ? n : 1); ++i) cpus.push_back({int(i), -1, -1});
    }
    return groupCpusByCore(cpus);
}

}  // namespace velkora
