#pragma once

#include "browser/BrowserURLPolicy.h"

#include "core/Coding.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace tarq::browser {

// The one configuration of the process's private browsers.
struct BrowserConfiguration {
    int viewportWidth = 1280;
    int viewportHeight = 800;
    bool persistentDataStore = false; // false: memory only, one store per session
    std::string applicationName = "TARQAutomation/1.0"; // appended to the user agent
    double settleQuietSeconds = 0.2;

    bool operator==(const BrowserConfiguration&) const = default;
};

// Where a navigation wait ended.
struct NavigationOutcome {
    bool navigated = false;
    std::string url;
    std::string title;
    std::optional<int> httpStatus;
    std::optional<NavigationBlock> blocked;
    std::optional<std::string> error;
    bool timedOut = false;

    bool operator==(const NavigationOutcome&) const = default;
};

// A page dialog answered without showing anything.
struct BrowserDialog {
    std::string kind; // "alert", "confirm", "prompt", "fileChooser"
    std::string message;
    std::string response; // "dismissed" or "canceled"

    bool operator==(const BrowserDialog&) const = default;
};
TARQ_CODABLE(BrowserDialog, kind, message, response);

// A page program failed (it threw, its promise rejected, its answer was no
// JSON, or the page went away under it).
class PageScriptError : public std::runtime_error {
public:
    explicit PageScriptError(const std::string& underlying) : std::runtime_error(underlying) {}
    std::string underlying() const { return what(); }
};

struct SnapshotImage {
    std::string data; // PNG
    int width = 0;
    int height = 0;
};

struct DownloadedFile {
    std::string path;
    std::int64_t bytes = 0;
    std::string sha256;
    std::optional<std::string> mimeType;
    std::string suggestedFilename;
    std::optional<int> httpStatus;
    std::string finalURL;

    bool operator==(const DownloadedFile&) const = default;
};

// Why a download failed; thrown by BrowserSession::download.
class DownloadFailure : public std::runtime_error {
public:
    struct Blocked { NavigationBlock block; bool operator==(const Blocked&) const = default; };
    struct HTTPStatus { int status = 0; bool operator==(const HTTPStatus&) const = default; };
    struct TooLarge { std::int64_t bytes = 0; bool operator==(const TooLarge&) const = default; };
    struct Timeout { double seconds = 0; bool operator==(const Timeout&) const = default; };
    struct Canceled { bool operator==(const Canceled&) const = default; };
    struct Network { std::string message; bool operator==(const Network&) const = default; };
    using Case = std::variant<Blocked, HTTPStatus, TooLarge, Timeout, Canceled, Network>;

    explicit DownloadFailure(Case failure);
    const Case& failure() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    bool operator==(const DownloadFailure& other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

} // namespace tarq::browser
