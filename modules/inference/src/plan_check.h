#pragma once
// Walks a graph's layer plan on shapes only, before anything runs, so that a file
// whose layers do not chain fails a check naming the layer instead of reading
// past a tensor.

#include <cstdint>
#include <string>

#include "velkora/inference/engine_layer.h"

namespace velkora::graph {

struct Planes {
    int64_t c, w, h;
};

class PlanCheck {
public:
    PlanCheck(const EngineNetwork& network, std::string networkName)
        : net_(network), name_(std::move(networkName)) {}

    Planes conv(size_t i, Planes in) const;
    Planes deformable(size_t i, Planes in) const;
    // Offset convolution i, deformable convolution i + 1, convolution i + 2.
    Planes block(size_t i, Planes in) const;
    // Offset convolution i and deformable convolution i + 1.
    Planes pair(size_t i, Planes in) const;
    // An inner product reading n values.
    int64_t dense(size_t i, int64_t n) const;
    // The source doubled with a border, followed by the bordered skip.
    Planes upConcat(Planes source, Planes skip) const;
    // Fails the check with the layer and the text unless `ok`.
    void require(bool ok, size_t i, const std::string& text) const;

    static Planes bordered(Planes p) { return {p.c, p.w + 2, p.h + 2}; }

private:
    const EngineLayer& layer(size_t i) const;
    Planes convolution(size_t i, Planes in, bool deformable) const;

    const EngineNetwork& net_;
    std::string name_;
};

}  // namespace velkora::graph
