/*
 * Checks how colours and facial landmarks are written to JSON, with the stress on values that JSON
 * integers or numbers cannot hold. Colours must come out as whole numbers from 0 to 255, and
 * landmarks as one flat array in which missing points are null.
 */
#include "velkora/morph/model_info.h"

#include <limits>

#include <gtest/gtest.h>

#include "velkora/core/check.h"

namespace velkora {
namespace {

TEST(ModelInfo, ColorsRoundClampAndDropNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round to the even neighbour: 127.5 gives 128 but 126.5 gives 126. Values outside the
    // range are clamped, so 255.6 ends at 255.
    struct Case {
        cv::Scalar color;
        int b, g, r;
    } cases[] = {{{-3.2, 255.6, 127.5}, 0, 255, 128}, {{126.5, 0, 1}, 126, 0, 1}, {{nan, nan, nan}, 0, 0, 0}};
    for (const Case& c : cases) {
        Json::Value v;
        colorToJson(v, c.color);
        EXPECT_EQ(v["blue"].asInt(), c.b);
        EXPECT_EQ(v["green"].asInt(), c.g);
        EXPECT_EQ(v["red"].asInt(), c.r);
        EXPECT_EQ(v.getMemberNames(), (std::vector<std::string>{"blue", "green", "red"}));
    }
}

TEST(ModelInfo, LandmarksWriteStrictJson) {
    std::vector<cv::Point3f> points(68, cv::Point3f(1.5f, -2.f, 3.25f));
    // Point 4 occupies entries 12 to 14 and point 5 entries 15 to 17. One non-finite coordinate
    // turns all three entries of its point into null.
    points[4].z = std::numeric_limits<float>::quiet_NaN();
    points[5].x = std::numeric_limits<float>::infinity();
    Json::Value info(Json::objectValue);
    landmarksToJson(info, points);
    const Json::Value& a = info["facial_landmarks_68"];
    ASSERT_EQ(a.size(), 204u);
    EXPECT_EQ(a[0].asDouble(), 1.5);
    for (int k = 12; k < 18; ++k) EXPECT_TRUE(a[k].isNull()) << k;

    // The written document reads back under the strictest settings.
    const std::string text = Json::FastWriter().write(info);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value back;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &back, &errors)) << errors;

    Json::Value untouched(Json::objectValue);
    // A wrong count must be refused before anything is written, so the object stays empty.
    EXPECT_THROW(landmarksToJson(untouched, std::vector<cv::Point3f>(67)), CheckFailure);
    EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace velkora
