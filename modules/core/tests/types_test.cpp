/*
 * Checks the name tables of the core enumerations and the conversion of physical units to and from
 * text. A template helper proves for a whole table that its names are distinct and lead back to
 * their own index. Literal expectations then pin chosen entries and sizes, since a round trip
 * alone would also pass on a table in the wrong order. The unit tests capture the log too, because
 * the two conversions differ in what they report on bad input.
 */
#include "velkora/core/types.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

// Every table: distinct names, so a name maps back to its own value.
template <int N>
void expectRoundTrip(const char* const (&table)[N], const char* what) {
    // N is deduced from the array itself, so a table that grows is covered without a change here.
    for (int i = 0; i < N; ++i) EXPECT_EQ(findName(table, table[i]), i) << what << " " << table[i];
    EXPECT_EQ(std::set<std::string>(std::begin(table), std::end(table)).size(), static_cast<size_t>(N)) << what;
}

TEST(Core_Types, TablesMatchTheirEnumerations) {
    expectRoundTrip(orientationNames, "orientation");
    expectRoundTrip(scanningTypeNames, "scanning");
    expectRoundTrip(pipelineNames, "pipeline");
    expectRoundTrip(deviceModelNames, "device");
    expectRoundTrip(physicalUnitsNames, "units");
    expectRoundTrip(axisNames, "axis");

    EXPECT_EQ(std::size(orientationNames), 7u);
    EXPECT_STREQ(orientationNames[ORIENTATION_LANDSCAPE_RIGHT], "landscape_right");
    EXPECT_STREQ(orientationNames[ORIENTATION_FACE_DOWN], "face_down");
    EXPECT_STREQ(scanningTypeNames[SCANNING_ENVIRONMENT], "environment_scanning");
    EXPECT_STREQ(pipelineNames[PIPELINE_UNKNOWN], "unknown_pipeline");
    EXPECT_STREQ(pipelineNames[PIPELINE_FULL_BODY], "full_body_pipeline");
    EXPECT_EQ(std::size(deviceModelNames), 43u);
    EXPECT_STREQ(deviceModelNames[DEVICE_IPAD2_5], "iPad2,5");
    // The number is pinned as well as the name: an enumerator inserted earlier, with its name
    // added to the table, would still pass the name check but shift this value.
    EXPECT_EQ(DEVICE_IPAD2_5, 9);
    EXPECT_EQ(DEVICE_IPAD11_1, 20);
    EXPECT_STREQ(deviceModelNames[DEVICE_INTEL_REALSENSE_D415], "IntelRealSense D415");
    EXPECT_STREQ(deviceModelNames[DEVICE_TANGO_DEVICE], "TangoDevice");
    EXPECT_STREQ(axisNames[AXIS_Z], "Z");

    // Each table is searched on its own.
    for (auto* table : {orientationNames, scanningTypeNames, deviceModelNames, physicalUnitsNames, axisNames})
        EXPECT_STREQ(table[0], "unknown");
}

TEST(Core_Types, PhysicalUnitsToString) {
    for (int v = 0; v <= 5; ++v) EXPECT_EQ(physicalUnitsFromString(physicalUnitsToString(v)), v);
    EXPECT_EQ(physicalUnitsToString(UNITS_CENTIMETRES), "centimetres");
    // The capture starts after the valid conversions, and 6 and -1 lie just outside the valid
    // range 0 to 5 on either side.
    testing::LogCapture log;
    EXPECT_EQ(physicalUnitsToString(6), "");
    EXPECT_EQ(physicalUnitsToString(-1), "");
    EXPECT_EQ(log.count(google::GLOG_ERROR, "invalid physical units: 6"), 1);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "invalid physical units: -1"), 1);
}

TEST(Core_Types, PhysicalUnitsFromStringMatchesExactlyOrGivesUnknown) {
    testing::LogCapture log;
    // The near misses cover another spelling, another case, a trailing space and an embedded NUL.
    // The explicit length 7 keeps that NUL in the string, so a comparison that stopped at it would
    // wrongly match "meters".
    const struct {
        std::string name;
        PhysicalUnits units;
    } cases[] = {
        {"foot", UNITS_FOOT},          {"meters", UNITS_METERS},   {"unknown", UNITS_UNKNOWN},
        {"centimeters", UNITS_UNKNOWN}, {"Meters", UNITS_UNKNOWN}, {"meters ", UNITS_UNKNOWN},
        {"", UNITS_UNKNOWN},            {std::string("meters\0", 7), UNITS_UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(physicalUnitsFromString(c.name), c.units) << c.name;
    // Unlike the conversion to text, an unmatched name is not logged.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace velkora
