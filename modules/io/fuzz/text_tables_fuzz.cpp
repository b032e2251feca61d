// libFuzzer target: the plain-file readers must refuse or read, never crash. The first
// byte picks the reader: a float table (the next two bytes give its rows and columns,
// which callers fix), a word list, or raw points (the next byte gives their count).
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "velkora/core/check.h"
#include "velkora/core/testing/fuzz_input.h"
#include "velkora/io/text_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkora::fuzz::quietLogs();
    if (size < 3) return 0;
    try {
        switch (data[0] % 3) {
            case 0: {
                std::istringstream in(std::string(reinterpret_cast<const char*>(data + 3), size - 3));
                velkora::readFloatMatrix(in, data[1] % 80, data[2] % 80);
                break;
            }
            case 1: {
                std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
                std::vector<std::string> words;
                velkora::readWords(in, words);
                break;
            }
            default: {
                std::istringstream in(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
                std::vector<cv::Point3f> points;
                velkora::readVertexArray(in, data[1], points);
            }
        }
    } catch (const velkora::CheckFailure&) {
    }
    return 0;
}
