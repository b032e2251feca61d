// Texture blending (512x512 working size) and inpainting (2048x2048, full-size pass) with our
// direct sparse solves, against Eigen's conjugate gradient on the same membrane systems.
// Each case runs in its own child process so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#include <opencv2/imgproc.hpp>

#include "velkora/morph/inpainting.h"
#include "velkora/faces/texture_blending.h"

namespace {

// The child sends this struct through a pipe as raw bytes, so it must stay free of pointers and
// owning members. All zeros is the value when no measurement arrived.
struct Measure {
    double seconds = 0;
    double peakMiB = 0;
};

// Runs fn in a child; returns its wall time and peak resident memory.
Measure inChild(const std::function<void()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The clock starts inside the child, so the cost of fork is left out of the time.
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        Measure m;
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        // Linux reports ru_maxrss in KiB: 204800 becomes 200 MiB.
        m.peakMiB = ru.ru_maxrss / 1024.0;
        if (write(fds[1], &m, sizeof m) != sizeof m) _exit(1);
        // _exit skips the exit handlers and the flush of stdio, so text still buffered by the
        // parent is not printed a second time.
        _exit(0);
    }
    // The parent must drop its own write end before reading: while it stays open, a child that
    // died without writing would leave the read waiting forever instead of seeing end of file.
    close(fds[1]);
    Measure m;
    if (read(fds[0], &m, sizeof m) != sizeof m) m = {};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return m;
}

// The seed fixes the noise, so each run works on the same picture. Size(0, 0) lets the blur derive
// its kernel from sigma 4.
cv::Mat texture(int side, uint64_t seed) {
    cv::Mat t(side, side, CV_8UC3);
    cv::RNG(seed).fill(t, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(t, t, cv::Size(0, 0), 4.0);
    return t;
}

// The same membrane system solved by conjugate gradient: free texels of `mask` with their
// free 4-neighbours, diagonal neighbours + extra, right-hand side of the given channel values.
void membraneByCg(const cv::Mat& mask, const cv::Mat& values, float extra) {
    const int W = mask.cols, H = mask.rows;
    // Free texels are numbered row by row and become the unknowns; -1 marks a fixed one.
    cv::Mat index(mask.size(), CV_32S, cv::Scalar(-1));
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (mask.at<uchar>(y, x)) index.at<int>(y, x) = n++;
    std::vector<Eigen::Triplet<float>> t;
    // A row has at most four neighbours and its diagonal, hence five entries.
    t.reserve(size_t(n) * 5);
    std::vector<Eigen::VectorXf> b(3, Eigen::VectorXf::Zero(n));
    const int off[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int j = index.at<int>(y, x);
            if (j < 0) continue;
            float diag = extra;
            for (const auto& o : off) {
                const int nx = x + o[0], ny = y + o[1];
                if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                const int k = index.at<int>(ny, nx);
                // A free neighbour becomes a matrix entry, a fixed one moves its known colour to
                // the right-hand side. With three free neighbours and one fixed at 100, the row
                // gets three entries of -1 and b = 100.
                const cv::Vec3b v = values.at<cv::Vec3b>(ny, nx);
                if (k >= 0)
                    t.emplace_back(j, k, -1.f);
                else
                    for (int c = 0; c < 3; ++c) b[c][j] += v[c];
                diag += 1.f;
            }
            // The diagonal counts neighbours inside the image, fixed or free: with extra 1, an
            // inner texel gets 5 and a corner 3.
            t.emplace_back(j, j, diag);
        }
    Eigen::SparseMatrix<float> A(n, n);
    A.setFromTriplets(t.begin(), t.end());
    Eigen::ConjugateGradient<Eigen::SparseMatrix<float>, Eigen::Lower | Eigen::Upper> cg;
    cg.setTolerance(1e-5f);
    cg.compute(A);
    // Writing to a volatile keeps the solves from being optimised away.
    volatile float sink = 0;
    for (int c = 0; c < 3; ++c) sink = sink + cg.solve(b[c])[0];
}

// Both ratios are reference over ours, so above 1 favours ours: 10 ms against 25 ms prints 2.50.
void print(const char* name, const Measure& ours, const Measure& ref) {
    std::printf("%s time: ours %.1f ms, eigen-cg %.1f ms, ratio %.2f\n", name, ours.seconds * 1e3, ref.seconds * 1e3,
                ref.seconds / ours.seconds);
    std::printf("%s peak memory: ours %.1f MiB, eigen-cg %.1f MiB, ratio %.2f\n", name, ours.peakMiB, ref.peakMiB,
                ref.peakMiB / ours.peakMiB);
}

}  // namespace

int main() {
    {
        const cv::Mat tex = texture(512, 1), templ = texture(512, 2);
        cv::Mat weights(512, 512, CV_32FC1);
        cv::RNG(3).fill(weights, cv::RNG::UNIFORM, 0.f, 0.9f);
        const Measure ours = inChild([&] {
            cv::Mat t = tex.clone();
            velkora::blendTextureWithTemplate(t, templ, weights, {512, 512}, 1.f, 1e-4f, false, false);
        });
        const Measure ref = inChild([&] { membraneByCg(cv::Mat(512, 512, CV_8UC1, cv::Scalar(255)), tex, 1.f); });
        print("blend 512x512", ours, ref);
    }
    {
        const cv::Mat tex = texture(2048, 4);
        cv::Mat mask = cv::Mat::zeros(2048, 2048, CV_8UC1);
        cv::RNG rng(5);
        // The upper bound of uniform is exclusive, so radii run from 10 to 59; disks may overlap
        // or be cut by the border.
        for (int i = 0; i < 400; ++i)
            cv::circle(mask, {rng.uniform(0, 2048), rng.uniform(0, 2048)}, rng.uniform(10, 60), cv::Scalar(255), -1);
        const Measure ours = inChild([&] {
            cv::Mat t = tex.clone();
            velkora::inpainting2D(t, mask, t.size(), nullptr, 1e-7f, cv::Scalar::all(0), false, false);
        });
        const Measure ref = inChild([&] { membraneByCg(mask, tex, 1e-7f); });
        print("inpaint 2048x2048", ours, ref);
    }
    return 0;
}
