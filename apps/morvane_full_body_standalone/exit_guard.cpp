#include "exit_guard.h"

#include <stdexcept>

#include <glog/logging.h>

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
    } catch (const std::exception& e) {
        LOG(ERROR) << "Exception: " << e.what();
        return -3;
    } catch (...) {
        LOG(ERROR) << "Unknown exception.";
        return -4;
    }
}

}  // namespace velkora
