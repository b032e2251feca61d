/*
 * Detects faces that repeat a neighbouring corner and takes a border edge graph apart into closed
 * loops. The loop search is a walk that uses up each edge it follows. It remembers the vertices it
 * left with a choice of edges, and on meeting one again it cuts off the walk since then as a loop.
 * The adjacency lists are reordered on the way.
 */
#include "velkora/mesh/border_loops.h"

#include <algorithm>

#include "velkora/core/check.h"

namespace velkora {

// The last corner is also compared with the first, so {4, 7, 4} counts as a repeat. A single
// corner is its own neighbour and gives true; an empty face gives false.
bool hasRepeatedConsecutiveIndex(const std::vector<size_t>& face) {
    const size_t n = face.size();
    for (size_t i = 0; i < n; ++i)
        if (face[i] == face[(i + 1) % n]) return true;
    return false;
}

void extractBorderLoops(std::vector<std::vector<size_t>>& adjacency, std::vector<std::vector<size_t>>& loops,
                        size_t minLength) {
    // The first active[v] entries of v's list are its edges not yet walked.
    std::vector<size_t> active(adjacency.size());
    for (size_t v = 0; v < adjacency.size(); ++v) active[v] = adjacency[v].size();

    auto lastIn = [](const std::vector<size_t>& list, size_t v) {
        for (size_t p = list.size(); p-- > 0;)
            if (list[p] == v) return p;
        return list.size();
    };

    std::vector<size_t> walk, junctions, loop;
    for (size_t s = 0; s < adjacency.size(); ++s) {
        // A loop needs one edge to leave by and another to return by.
        if (active[s] < 2) continue;
        walk.assign(1, s);
        junctions.clear();
        bool done = false;
        while (!walk.empty() && !done) {
            size_t cur = walk.back();

            // Back at a junction: the walk since its earlier visit is a closed loop.
            const size_t p = lastIn(junctions, cur);
            if (p < junctions.size()) {
                const size_t junction = junctions[p];
                loop.clear();
                loop.push_back(walk.back());
                walk.pop_back();
                while (!walk.empty() && walk.back() != junction) {
                    loop.push_back(walk.back());
                    walk.pop_back();
                }
                // A loop that is too short is dropped, yet its edges stay used up.
                if (loop.size() >= minLength) loops.push_back(loop);
                // Junctions reached after J[p] left the walk with the loop; resuming
                // at them would walk the loop's edges a second time.
                junctions.resize(p + 1);
                if (active[junction] == 0) {
                    if (p == 0) break;
                    junctions.pop_back();
                }
                cur = junction;
            }

            // Nothing left to follow here: go back to the latest junction with an unwalked edge,
            // or end this start if there is none.
            if (active[cur] == 0) {
                size_t q = junctions.size();
                while (q > 0 && active[junctions[q - 1]] == 0) --q;
                if (q == 0) {
                    done = true;
                    break;
                }
                --q;
                while (!walk.empty() && walk.back() != junctions[q]) walk.pop_back();
                cur = junctions[q];
                junctions.resize(q);
            }
            if (active[cur] >= 2) junctions.push_back(cur);

            --active[cur];
            const size_t next = adjacency[cur][active[cur]];
            VK_CHECK_LT(next, adjacency.size()) << "border graph lists a missing vertex at " << cur;
            walk.push_back(next);
            auto& list = adjacency[next];
            size_t k = 0;
            while (k < active[next] && list[k] != cur) ++k;
            VK_CHECK_LT(k, active[next]) << "border graph lists edge " << cur << "-" << next << " at one end only";
            --active[next];
            // The last active entry fills the gap, so the first active[next] entries remain the
            // unwalked ones.
            if (k != active[next]) list[k] = list[active[next]];
        }
    }
}

}  // namespace velkora
