#pragma once

#include "platform/CrossProcessSignal.h"

#include <expected>
#include <filesystem>
#include <string>

namespace tarq::platform {

// CrossProcessSignal over inotify. A signal is an empty file named after it in
// one private folder: posting opens it for writing and closes it, and each
// observation watches the folder for a closed-after-writing event on that name
// from a watcher thread of its own. Processes signal each other when they use
// the same folder (the data folder they share, for the real system).
class InotifySignal final : public CrossProcessSignal {
public:
    // `folder` should be private to the user (it is not checked here): anyone
    // who may write in it can post, though never read anything; an error
    // instead of a folder makes every post fail and every observe report it.
    explicit InotifySignal(std::expected<std::filesystem::path, std::string> folder);

    bool post(const std::string& name) override;
    std::expected<Observation, std::string> observe(const std::string& name,
                                                    std::function<void()> callback) override;

private:
    std::expected<std::filesystem::path, std::string> m_folder;
};

} // namespace tarq::platform
