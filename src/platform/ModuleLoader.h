#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// Marks the one function a loadable module exports: every other symbol of a
// module is hidden.
#define TARQ_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

namespace tarq::platform {

// A module could not be opened, or lacks its entry. what() names the module
// and the dynamic loader's reason.
class ModuleLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The code that brings large libraries with it (libvips and its image
// libraries, Poppler with cairo and Pango, Tesseract with Leptonica) is built
// as shared modules opened on first use, so the application's start does not
// pay for binding libraries that most sessions never call. A module is
// "<name>.so", found where the other helpers are (HelperFiles), never through
// a search path. Each module's entry
// returns a table of functions that no exception leaves. Callable from any
// thread; an opened module stays until the process ends.
struct ModuleLoader {
    ModuleLoader() = delete;

    // The address of `entry` in the module `name` ("tarq-images"), opening it
    // on the first call. Throws ModuleLoadError.
    static void* entry(const std::string& name, const char* entry);
    // The paths looked at for the module, in order.
    static std::vector<std::string> candidates(const std::string& name);
};

// The table the entry `entry` of module `name` returns. Throws
// ModuleLoadError.
template <class Table> const Table& moduleTable(const std::string& name, const char* entry) {
    using Entry = const Table* (*)();
    return *reinterpret_cast<Entry>(ModuleLoader::entry(name, entry))();
}

} // namespace tarq::platform
