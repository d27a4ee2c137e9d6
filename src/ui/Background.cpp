#include "ui/Background.h"

#include <stdexcept>

namespace tarq::ui {

std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

} // namespace tarq::ui
