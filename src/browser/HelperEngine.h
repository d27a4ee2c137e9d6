#pragma once

#include "browser/BrowserEngine.h"

#include <optional>
#include <string>

namespace tarq::browser {

// Views in helper processes (tarq-browser), one per session: GTK and WebKit
// never enter this process, a hung engine never blocks it, and a dead helper
// fails its session as a crashed content process does.
class HelperEngine final : public BrowserEngine {
public:
    // `helperPath` none: the tarq-browser that comes with the application
    // (platform::HelperFiles), looked for at each new view.
    explicit HelperEngine(std::optional<std::string> helperPath = std::nullopt);
    std::unique_ptr<EngineView> makeView(const BrowserConfiguration& configuration,
                                         EngineEvents& events) override;

    // The helper found as above; none when there is none. makeView then
    // fails as unsupported, naming where it looked.
    static std::optional<std::string> locateHelper();

private:
    std::optional<std::string> m_helperPath;
};

} // namespace tarq::browser
