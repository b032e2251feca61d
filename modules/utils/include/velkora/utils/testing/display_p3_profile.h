#pragma once
// Test and benchmark support: Display P3 as LittleCMS builds it (P3 primaries, D65
// white, the sRGB tone curve), the judge of our conversion from it. Include only
// where LittleCMS is linked.

#include <lcms2.h>

namespace velkora::testing {

// The caller closes it. Its description reads "Display P3", which the profile
// reader recognises once the profile is embedded in a JPEG.
inline cmsHPROFILE createDisplayP3Profile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Display P3");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    return profile;
}

}  // namespace velkora::testing
