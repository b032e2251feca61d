// A batch of avatars of the demo photo as separate processes of the program, N at once
// on 8 cores (N = 1, 4, 8), each with the threads it chooses. The reference is what the
// cores allow: 60 x cores / the CPU seconds one avatar costs when it runs alone. A ratio
// near 1 means that avatars sharing the machine lose nothing to each other.
//
//   bench_batch [store]   (default: build/demo-store-full, written when missing)

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kCores = 8;

std::string binaryPath(const std::string& name) { return std::string(VELKORA_BINARY_DIR) + "/" + name; }

double secondsOf(const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); }

// Runs argv in a child on the first `cores` processors, its output to /dev/null.
pid_t spawn(const std::vector<std::string>& args, int cores) {
    std::fflush(nullptr);  // the child would write what is buffered a second time
    const pid_t pid = fork();
    if (pid != 0) return pid;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cores; ++i) CPU_SET(i, &set);
    sched_setaffinity(0, sizeof set, &set);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Waits for the child; false unless it exited 0. Adds its CPU seconds to cpu.
bool reap(pid_t pid, double& cpu) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    cpu += secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> avatarCommand(const std::string& store, int k) {
    const std::string demo = std::string(VELKORA_SOURCE_DIR) + "/scripts/demo/";
    return {VELKORA_PROGRAM,
            VELKORA_DEMO_PHOTO,
            binaryPath("bench-batch-" + std::to_string(k)),
            store,
            "-computationParams",
            demo + "computation.json",
            "-exportParams",
            demo + "export.json"};
}

// N avatars at once: the wall time of the batch and the CPU seconds of all, or < 0
// when one failed.
double runBatch(const std::string& store, int n, int cores, double& cpu) {
    cpu = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int k = 0; k < n; ++k) pids.push_back(spawn(avatarCommand(store, k), cores));
    bool ok = true;
    for (pid_t pid : pids) ok &= pid > 0 && reap(pid, cpu);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok ? wall : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "Usage: bench_batch [store]\n");
        return 1;
    }
    const std::string store = argc == 2 ? argv[1] : binaryPath("demo-store-full");
    if (access(store.c_str(), F_OK) != 0) {
        std::printf("writing the full-size demo store into %s\n", store.c_str());
        std::fflush(nullptr);
        double unused = 0;
        const pid_t pid = fork();
        if (pid == 0) {
            execl(VELKORA_DEMO_TOOL, VELKORA_DEMO_TOOL, store.c_str(), "--full-size", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!reap(pid, unused)) {
            std::fprintf(stderr, "the demo store could not be written\n");
            return 1;
        }
    }
    const int cores = std::min<int>(kCores, int(sysconf(_SC_NPROCESSORS_ONLN)));
    std::printf("cores: %d; store: %s\n", cores, store.c_str());
    std::fflush(stdout);

    // One avatar alone, best of three: its CPU seconds set what the cores allow.
    double alone = 1e30;
    for (int i = 0; i < 3; ++i) {
        double cpu = 0;
        if (runBatch(store, 1, cores, cpu) < 0) {
            std::fprintf(stderr, "an avatar of the batch failed\n");
            return 1;
        }
        alone = std::min(alone, cpu);
    }
    const double allowed = 60.0 * cores / alone;
    std::printf("one avatar alone: %.2f CPU seconds\n", alone);
    for (int n : {1, 4, 8}) {
        double cpu = 0;
        const double wall = runBatch(store, n, cores, cpu);
        if (wall < 0) {
            std::fprintf(stderr, "an avatar of the batch of %d failed\n", n);
            return 1;
        }
        const double perMinute = 60.0 * n / wall;
        std::printf("%d processes: ours %.1f avatars/min, cores allow %.1f avatars/min, ratio %.2f\n", n, perMinute,
                    allowed, perMinute / allowed);
        std::fflush(stdout);
    }
    return 0;
}
