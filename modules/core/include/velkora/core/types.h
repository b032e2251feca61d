#pragma once
// Enumerations of the core types. Each value is the index of its name in the
// table that follows it; converting a name searches the table from the start.

#include <string>

namespace velkora {

enum DeviceOrientation : int {
    ORIENTATION_UNKNOWN = 0,
    ORIENTATION_PORTRAIT = 1,
    ORIENTATION_PORTRAIT_UPSIDE_DOWN = 2,
    ORIENTATION_LANDSCAPE_LEFT = 3,
    ORIENTATION_LANDSCAPE_RIGHT = 4,
    ORIENTATION_FACE_UP = 5,
    ORIENTATION_FACE_DOWN = 6,
};
inline constexpr const char* orientationNames[] = {
    "unknown", "portrait", "portrait_upside_down", "landscape_left", "landscape_right", "face_up", "face_down",
};

enum ScanningType : int {
    SCANNING_UNKNOWN = 0,
    SCANNING_OBJECT = 1,
    SCANNING_FACE = 2,
    SCANNING_FULL_BODY = 3,
    SCANNING_ENVIRONMENT = 4,
};
inline constexpr const char* scanningTypeNames[] = {
    "unknown", "object_scanning", "face_scanning", "full_body_scanning", "environment_scanning",
};

enum PipelineType : int {
    PIPELINE_UNKNOWN = 0,
    PIPELINE_OBJECT = 1,
    PIPELINE_FACE = 2,
    PIPELINE_FULL_BODY = 3,
    PIPELINE_ENVIRONMENT = 4,
};
inline constexpr const char* pipelineNames[] = {
    "unknown_pipeline", "object_pipeline", "face_pipeline", "full_body_pipeline", "environment_pipeline",
};

// Values follow the table, not the identifiers' numeric order.
enum DeviceModel : int {
    DEVICE_UNKNOWN = 0,
    DEVICE_IPAD3_4 = 1,
    DEVICE_IPAD3_5 = 2,
    DEVICE_IPAD3_6 = 3,
    DEVICE_IPAD4_1 = 4,
    DEVICE_IPAD4_2 = 5,
    DEVICE_IPAD4_3 = 6,
    DEVICE_IPAD5_3 = 7,
    DEVICE_IPAD5_4 = 8,
    DEVICE_IPAD2_5 = 9,
    DEVICE_IPAD2_6 = 10,
    DEVICE_IPAD2_7 = 11,
    DEVICE_IPAD4_4 = 12,
    DEVICE_IPAD4_5 = 13,
    DEVICE_IPAD4_6 = 14,
    DEVICE_IPAD4_7 = 15,
    DEVICE_IPAD4_8 = 16,
    DEVICE_IPAD4_9 = 17,
    DEVICE_IPAD5_1 = 18,
    DEVICE_IPAD5_2 = 19,
    DEVICE_IPAD11_1 = 20,
    DEVICE_IPAD11_2 = 21,
    DEVICE_IPAD6_7 = 22,
    DEVICE_IPAD6_8 = 23,
    DEVICE_IPAD6_3 = 24,
    DEVICE_IPAD6_4 = 25,
    DEVICE_IPAD6_11 = 26,
    DEVICE_IPAD6_12 = 27,
    DEVICE_IPAD7_5 = 28,
    DEVICE_IPAD7_6 = 29,
    DEVICE_IPAD7_1 = 30,
    DEVICE_IPAD7_2 = 31,
    DEVICE_IPAD7_3 = 32,
    DEVICE_IPAD7_4 = 33,
    DEVICE_IPAD8_1 = 34,
    DEVICE_IPAD8_2 = 35,
    DEVICE_IPAD8_3 = 36,
    DEVICE_IPAD8_4 = 37,
    DEVICE_INTEL_REALSENSE = 38,
    DEVICE_INTEL_REALSENSE_D415 = 39,
    DEVICE_INTEL_REALSENSE_SR300 = 40,
    DEVICE_SAMSUNG_UNKNOWN_DEVICE = 41,
    DEVICE_TANGO_DEVICE = 42,
};
inline constexpr const char* deviceModelNames[] = {
    "unknown",
    "iPad3,4",
    "iPad3,5",
    "iPad3,6",
    "iPad4,1",
    "iPad4,2",
    "iPad4,3",
    "iPad5,3",
    "iPad5,4",
    "iPad2,5",
    "iPad2,6",
    "iPad2,7",
    "iPad4,4",
    "iPad4,5",
    "iPad4,6",
    "iPad4,7",
    "iPad4,8",
    "iPad4,9",
    "iPad5,1",
    "iPad5,2",
    "iPad11,1",
    "iPad11,2",
    "iPad6,7",
    "iPad6,8",
    "iPad6,3",
    "iPad6,4",
    "iPad6,11",
    "iPad6,12",
    "iPad7,5",
    "iPad7,6",
    "iPad7,1",
    "iPad7,2",
    "iPad7,3",
    "iPad7,4",
    "iPad8,1",
    "iPad8,2",
    "iPad8,3",
    "iPad8,4",
    "IntelRealSense",
    "IntelRealSense D415",
    "IntelRealSense SR300",
    "SamsungUnknownDevice",
    "TangoDevice",
};

enum PhysicalUnits : int {
    UNITS_UNKNOWN = 0,
    UNITS_METERS = 1,
    UNITS_MILLIMETERS = 2,
    UNITS_CENTIMETRES = 3,
    UNITS_INCHES = 4,
    UNITS_FOOT = 5,
};
inline constexpr const char* physicalUnitsNames[] = {
    "unknown", "meters", "millimeters", "centimetres", "inches", "foot",
};

enum Axis : int {
    AXIS_UNKNOWN = 0,
    AXIS_DEFAULT = 1,
    AXIS_X = 2,
    AXIS_Y = 3,
    AXIS_Z = 4,
};
inline constexpr const char* axisNames[] = {"unknown", "default", "X", "Y", "Z"};

// Index of the first entry equal to name (bytewise), or -1; for any of the
// name tables, those of other modules included.
template <int N>
int findName(const char* const (&table)[N], const std::string& name) {
    for (int i = 0; i < N; ++i)
        if (name == table[i]) return i;
    return -1;
}

// The table name of units; a value outside the table logs
// "invalid physical units: <value>" at ERROR and gives "".
std::string physicalUnitsToString(int units);
// The value named by name; an unknown name gives UNITS_UNKNOWN, silently.
PhysicalUnits physicalUnitsFromString(const std::string& name);

}  // namespace velkora
