#pragma once
// Small oriented clouds sampled from analytic surfaces for the reconstruction tests.

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/core/types.hpp>

namespace velkora::poisson::testing {

struct Cloud {
    std::vector<cv::Point3f> points, normals;
};

inline Cloud sphereCloud(int n, float radius = 1.f, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g;
    Cloud c;
    for (int i = 0; i < n; ++i) {
        cv::Point3f v(g(rng), g(rng), g(rng));
        v /= std::sqrt(v.dot(v));
        c.points.push_back(v * radius);
        c.normals.push_back(v);
    }
    return c;
}

}  // namespace velkora::poisson::testing
