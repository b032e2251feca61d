#pragma once
// The body measurements of a request, as the parameter reader fills them.

namespace velkora {

struct BodyShapeParameters {
    // 0 auto, 1 male, 2 female, 3 non-binary.
    int gender = 0;
    // Metres; 0 when not given.
    float height = 0.f;
    // As given; 0 when not given.
    float weight = 0.f;
    float chest = 0.f;
    float waist = 0.f;
    float hips = 0.f;
};

}  // namespace velkora
