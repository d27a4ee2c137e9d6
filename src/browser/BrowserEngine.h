#pragma once

#include "browser/BrowserTypes.h"

#include "core/JSONValue.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::browser {

// What the web view shows now.
struct EngineViewState {
    std::optional<std::string> url;
    std::string title;
    bool loading = false;
};

// A navigation the page or the session asks for. The engine decides whether it
// targets the main frame: the session's own load, a redirect of it while it is
// provisional, a new-window request, and a link or form navigation count as
// main frame.
struct NavigationRequest {
    std::string url;
    bool mainFrame = false;
    bool userNavigation = false; // a link or a form: a refusal is recorded
};

// The main frame's answer, before it is shown.
struct NavigationResponse {
    std::string url;
    std::optional<int> httpStatus; // none for an answer that is not HTTP
    std::string contentDisposition;
    bool canShow = true;
};

// What a view reports to its session; called on the engine's thread, one call
// at a time, possibly while a tool thread calls the view. Decisions are
// answered synchronously.
class EngineEvents {
public:
    virtual ~EngineEvents() = default;
    virtual bool decideNavigation(const NavigationRequest& request) = 0;
    virtual bool decideResponse(const NavigationResponse& response) = 0;
    virtual void provisionalStarted() = 0;
    virtual void committed() = 0;
    virtual void finished() = 0;
    // `counted` false for a load cancelled by a decision or by a newer load.
    virtual void failed(bool counted, const std::string& message) = 0;
    // The web content process (or the whole engine) ended.
    virtual void contentProcessEnded() = 0;
    // The URL changed without a navigation (a fragment, the history API).
    virtual void urlChanged() = 0;
    // kind "alert", "confirm", "prompt" or "fileChooser"; already answered.
    virtual void dialog(const std::string& kind, const std::string& message) = 0;
    // The page tried to start a download, which was cancelled.
    virtual void downloadRefused(const std::string& url) = 0;
};

// One never-shown web view with a private, memory-only data store. Callable
// from any thread.
class EngineView {
public:
    virtual ~EngineView() = default;
    virtual void load(const std::string& url) = 0;
    virtual void stopLoading() = 0;
    virtual EngineViewState state() const = 0;
    // Runs `body` as an async function in the world "tarqsys.automation" with
    // the members of `arguments` (an object) as named values. A string answer
    // comes back as text; any other answer as none. Throws PageScriptError
    // when the program fails, ToolError::canceled when `stop` fires first.
    virtual std::optional<std::string> evaluate(const std::string& body, const JSONValue& arguments,
                                                std::stop_token stop) = 0;
    // The visible page as PNG, exactly the viewport's size, over white.
    // ToolError::io when the page cannot be rendered.
    virtual std::string snapshotPNG(std::stop_token stop) = 0;
    // The store's cookies as Netscape cookie-file lines.
    virtual std::vector<std::string> cookies(std::stop_token stop) = 0;
    virtual std::string userAgent() const = 0;
    // Detaches the events and lets the view go; no event arrives afterwards.
    virtual void close() = 0;
};

class BrowserEngine {
public:
    virtual ~BrowserEngine() = default;
    // ToolError::unsupported when no view can be made here (no display).
    virtual std::unique_ptr<EngineView> makeView(const BrowserConfiguration& configuration,
                                                 EngineEvents& events) = 0;
};

// The sentence browser.open fails with where no display is available.
inline constexpr const char* kNoDisplayMessage =
    "The TARQ browser needs a graphical session (an X11 or Wayland display), and this process has none.";

} // namespace tarq::browser
