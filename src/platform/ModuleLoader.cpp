#include "platform/ModuleLoader.h"

#include "platform/HelperFiles.h"

#include <dlfcn.h>

namespace tarq::platform {

std::vector<std::string> ModuleLoader::candidates(const std::string& name) {
    return HelperFiles::candidates(name + ".so");
}

void* ModuleLoader::entry(const std::string& name, const char* entry) {
    const std::string file = name + ".so";
    const auto path = HelperFiles::locate(file, false);
    if (!path)
        throw ModuleLoadError("The " + name + " module is not installed (looked for " +
                              HelperFiles::lookedAt(file) + ")");
    // Bound whole on opening: a missing symbol fails here, not mid-call.
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw ModuleLoadError("The " + name + " module could not be loaded: " + ::dlerror());
    void* address = ::dlsym(handle, entry);
    if (!address)
        throw ModuleLoadError("The " + name + " module has no entry " + entry);
    return address;
}

} // namespace tarq::platform
