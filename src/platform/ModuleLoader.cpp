#include "platform/ModuleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace tarq::platform {

std::vector<std::string> ModuleLoader::candidates(const std::string& name) {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const auto folder = executable.parent_path();
    const auto file = name + ".so";
    return {(folder / "libexec" / "tarq" / file).string(),
            (folder.parent_path() / "libexec" / "tarq" / file).string()};
}

void* ModuleLoader::entry(const std::string& name, const char* entry) {
    const auto paths = candidates(name);
    for (const auto& path : paths) {
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        // Bound whole on opening: a missing symbol fails here, not mid-call.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw ModuleLoadError("The " + name + " module could not be loaded: " + ::dlerror());
        void* address = ::dlsym(handle, entry);
        if (!address)
            throw ModuleLoadError("The " + name + " module has no entry " + entry);
        return address;
    }
    std::string looked;
    for (const auto& path : paths)
        looked += (looked.empty() ? "" : " and ") + path;
    throw ModuleLoadError("The " + name + " module is not installed (looked for " +
                          (looked.empty() ? name + ".so" : looked) + ")");
}

} // namespace tarq::platform
