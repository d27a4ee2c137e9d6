#include "services/StoreRecovery.h"

#include "persistence/TARQStore.h"

#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tarq::services {

namespace {

bool startsAsDatabase(const std::filesystem::path& file) {
    static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
    std::array<char, 16> head{};
    std::ifstream in(file, std::ios::binary);
    return in.read(head.data(), head.size()) && std::string_view(head.data(), head.size()) == kHeader;
}

bool isSetAside(const std::filesystem::path& file) {
    return file.filename().string().find(".corrupt-") != std::string::npos;
}

} // namespace

std::optional<std::filesystem::path> newestDatabaseBackup(const TARQPaths& paths) {
    std::optional<std::filesystem::path> newest;
    std::filesystem::file_time_type newestTime;
    const auto own = paths.database().filename().string();
    for (const auto& folder : {paths.root, paths.root / "backups"}) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto& file = it->path();
            std::error_code ignored;
            if (!it->is_regular_file(ignored) || isSetAside(file) ||
                (folder == paths.root && file.filename().string().starts_with(own)))
                continue;
            const auto time = it->last_write_time(ignored);
            if (ignored || (newest && time <= newestTime) || !startsAsDatabase(file))
                continue;
            newest = file;
            newestTime = time;
        }
    }
    return newest;
}

std::optional<StoreRecovery> storeRecovery(const persistence::TARQStore& store, const TARQPaths& paths) {
    if (!store.quarantinedFile() || !store.url())
        return std::nullopt;
    return StoreRecovery{*store.url(), *store.quarantinedFile(), store.recoveryCause().value_or(std::string()),
                         newestDatabaseBackup(paths)};
}

} // namespace tarq::services
