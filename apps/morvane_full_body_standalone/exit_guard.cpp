/*
 * Runs a callable and turns whatever it throws into a logged line and a negative exit code. The
 * handlers are tried from top to bottom, so the specific kinds must stay above std::exception,
 * which would otherwise take them and give -3 for all.
 */
#include "exit_guard.h"

#include <stdexcept>
#include <string>

#include <glog/logging.h>

#include "velkora/core/check.h"

namespace velkora {

int runWithExitGuard(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::logic_error& e) {
        LOG(ERROR) << "Logic error: " << e.what();
        return -1;
    } catch (const std::runtime_error& e) {
        LOG(ERROR) << "Runtime error: " << e.what();
        return -2;
    } catch (const CheckFailure& e) {
        // What the check said; glog's own failure function throws one without a text.
        const std::string& text = e.message();
        // Trailing spaces are cut from the check's text. An empty or all-space text gives npos,
        // and what() is logged instead.
        const std::size_t end = text.find_last_not_of(' ');
        LOG(ERROR) << "Exception: " << (end == std::string::npos ? std::string(e.what()) : text.substr(0, end + 1));
        return -3;
    } catch (const std::exception& e) {
        LOG(ERROR) << "Exception: " << e.what();
        return -3;
    } catch (...) {
        LOG(ERROR) << "Unknown exception.";
        return -4;
    }
}

}  // namespace velkora
