#include "tests/support/ScopedVariable.h"

#include "tests/support/PrivateKeyring.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarq::test {

namespace {

// A name that is not here is added to the list, not set some other way.
constexpr std::array<std::string_view, 15> preparedNames{
    // The private servers of the fixtures.
    "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
    "XDG_RUNTIME_DIR",
    // What the sandbox hides from its children.
    "SSH_AUTH_SOCK",
    // Where the product finds its own, the user's and the system's folders.
    "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "TARQ_DATA_DIR", "PATH",
    "XDG_CACHE_HOME", "XDG_STATE_HOME",
    // Set in this process to show that children do not get it.
    "TARQ_NOT_FOR_CHILDREN"};

} // namespace

ScopedVariable::ScopedVariable(const std::string& name, const std::string& value) : m_name(name) {
    const char* previous = std::getenv(name.c_str());
    if (std::ranges::find(preparedNames, name) == preparedNames.end() || !previous)
        throw std::logic_error(name + " is not among the variables the tests' main prepares");
    m_previous = previous;
    ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    ::setenv(m_name.c_str(), m_previous.c_str(), 1);
}

void prepareVariables() {
    // Per-user state the product keeps outside every data folder (the folders
    // it used) goes to a folder of this run's own, never the home's.
    if (const char* state = std::getenv("XDG_STATE_HOME"); !state || *state != '/') {
        std::string folder = (std::filesystem::temp_directory_path() / "tarq-test-state.XXXXXX").string();
        if (::mkdtemp(folder.data())) {
            ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
            static const std::filesystem::path made(folder);
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(made, ignored);
            });
        }
    }
    for (const auto name : preparedNames) {
        const std::string text(name);
        if (!std::getenv(text.c_str()))
            ::setenv(text.c_str(), "", 1);
    }
    // Never the session bus of whoever runs the tests, and so never their
    // keyring: a test reaches a bus only through a fixture that starts one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, 1);
}

} // namespace tarq::test
