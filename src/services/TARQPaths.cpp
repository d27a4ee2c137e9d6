#include "services/TARQPaths.h"

#include "core/PathResolver.h"

namespace tarq::services {

TARQPaths TARQPaths::defaultPaths() {
    return TARQPaths{PathResolver::Options::fromEnvironment().dataFolder};
}

void TARQPaths::prepare() const {
    for (const auto& folder : {root, artifacts(), skills(), scratch()})
        std::filesystem::create_directories(folder);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

} // namespace tarq::services
