#pragma once

#include "core/CaseUnion.h"
#include "core/Coding.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarq {

class PathResolver;

// One kind of access to one target: reading below a folder, running one
// program, connecting to one host, using one named secret. Tools state the
// capabilities each call needs; every grant holds exactly one; `covers` decides
// whether a granted capability allows a needed one. A plain value, any thread.
//
// Payloads are taken as given: file paths are expected in canonical form
// (PathResolver::canonical), hosts as host names with an optional leading "*."
// label. Equality compares case and payload byte for byte.
//
// Stored in two forms: the flat pair (kind(), scope()) that fromFlatForm turns
// back, and the JSON form, one member named after the case holding
// {"<label>": payload} ({} for the three cases without payload).
class Capability {
public:
    struct FileRead {
        static constexpr std::string_view caseName = "fileRead", kind = "file.read";
        std::string path;
        bool operator==(const FileRead&) const = default;
    };
    struct FileWrite {
        static constexpr std::string_view caseName = "fileWrite", kind = "file.write";
        std::string path;
        bool operator==(const FileWrite&) const = default;
    };
    // Deleting, or moving to the trash.
    struct FileDelete {
        static constexpr std::string_view caseName = "fileDelete", kind = "file.delete";
        std::string path;
        bool operator==(const FileDelete&) const = default;
    };
    // The program at exactly this path.
    struct ProcessExec {
        static constexpr std::string_view caseName = "processExec", kind = "process.exec";
        std::string executable;
        bool operator==(const ProcessExec&) const = default;
    };
    // A script in the named runtime ("python", "javascript").
    struct ScriptRuntime {
        static constexpr std::string_view caseName = "scriptRuntime", kind = "script.runtime";
        std::string name;
        bool operator==(const ScriptRuntime&) const = default;
    };
    // Scripting commands sent to the application.
    struct AppAutomation {
        static constexpr std::string_view caseName = "appAutomation", kind = "app.automation";
        std::string bundleID;
        bool operator==(const AppAutomation&) const = default;
    };
    // Reading and operating the application's interface.
    struct Accessibility {
        static constexpr std::string_view caseName = "accessibility", kind = "accessibility";
        std::string bundleID;
        bool operator==(const Accessibility&) const = default;
    };
    // `scope` says what is captured.
    struct ScreenCapture {
        static constexpr std::string_view caseName = "screenCapture", kind = "screen.capture";
        std::string scope;
        bool operator==(const ScreenCapture&) const = default;
    };
    struct Network {
        static constexpr std::string_view caseName = "network", kind = "network";
        std::string host;
        bool operator==(const Network&) const = default;
    };
    // Pages of the host in the private browser; never a network connection.
    struct Browser {
        static constexpr std::string_view caseName = "browser", kind = "browser";
        std::string host;
        bool operator==(const Browser&) const = default;
    };
    // The named secret; its value is never shown.
    struct Secret {
        static constexpr std::string_view caseName = "secret", kind = "secret";
        std::string reference;
        bool operator==(const Secret&) const = default;
    };
    struct ClipboardRead {
        static constexpr std::string_view caseName = "clipboardRead", kind = "clipboard.read";
        bool operator==(const ClipboardRead&) const = default;
    };
    struct ClipboardWrite {
        static constexpr std::string_view caseName = "clipboardWrite", kind = "clipboard.write";
        bool operator==(const ClipboardWrite&) const = default;
    };
    // Posting a local notification.
    struct Notify {
        static constexpr std::string_view caseName = "notify", kind = "notify";
        bool operator==(const Notify&) const = default;
    };
    // Sending something off this computer over the named channel.
    struct ExternalSend {
        static constexpr std::string_view caseName = "externalSend", kind = "external.send";
        std::string channel;
        bool operator==(const ExternalSend&) const = default;
    };
    // Opening or quitting the application.
    struct AppControl {
        static constexpr std::string_view caseName = "appControl", kind = "app.control";
        std::string bundleID;
        bool operator==(const AppControl&) const = default;
    };
    // The installed skill with this id.
    struct Skill {
        static constexpr std::string_view caseName = "skill", kind = "skill";
        std::string id;
        bool operator==(const Skill&) const = default;
    };

    // In declaration order; kinds and cases correspond one to one.
    using Case =
        std::variant<FileRead, FileWrite, FileDelete, ProcessExec, ScriptRuntime, AppAutomation,
                     Accessibility, ScreenCapture, Network, Browser, Secret, ClipboardRead,
                     ClipboardWrite, Notify, ExternalSend, AppControl, Skill>;

    Capability() = default; // fileRead of the empty path, which covers nothing
    template <CaseOf<Case> C>
    Capability(C&& capabilityCase) : m_case(std::forward<C>(capabilityCase)) {}
    explicit Capability(Case capabilityCase) : m_case(std::move(capabilityCase)) {}

    // The capability of a stored (kind, scope) pair. `kind` must be one of the
    // 17 kind texts exactly; `scope` becomes the payload unchanged and is
    // ignored by the cases without payload. Absent for any other kind.
    static std::optional<Capability> fromFlatForm(std::string_view kind, std::string_view scope);

    const Case& value() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    template <class T> bool is() const noexcept { return std::holds_alternative<T>(m_case); }

    // "file.read", "network", ...
    std::string_view kind() const noexcept;
    // The payload; empty for clipboardRead, clipboardWrite and notify.
    std::string_view scope() const noexcept;
    // "kind → scope", or the bare kind when the scope is empty (also a payload
    // case with an empty payload). Part of stored data: workflows digest it.
    std::string displayString() const;

    // Whether this capability, held by a grant, allows `needed`:
    // - different kinds never cover each other;
    // - file kinds: both paths absolute, and the needed path is the granted
    //   one or lies below it at a "/" boundary (one trailing "/" of the grant
    //   is ignored; "/" covers every absolute path), byte for byte. Whatever
    //   the grant, a needed path at or below a protected location of
    //   `resolver`, or with a "." or ".." component, is never covered;
    // - network, browser: hosts compared lower-cased; a grant "*.D" covers any
    //   host ending in ".D" with something before it, not D itself. "*" is not
    //   a wildcard: a grant of "*" or "*." covers no host at all;
    // - clipboard and notify: always;
    // - every other kind: equal payloads, byte for byte.
    // Malformed payloads (relative paths, empty texts) simply cover nothing.
    bool covers(const Capability& needed, const PathResolver& resolver) const;
    // Same, with the process's resolver (PathResolver::shared()).
    bool covers(const Capability& needed) const;

    bool operator==(const Capability&) const = default;
    std::size_t hash() const noexcept;

private:
    Case m_case;
};

TARQ_CODABLE(Capability::FileRead, path);
TARQ_CODABLE(Capability::FileWrite, path);
TARQ_CODABLE(Capability::FileDelete, path);
TARQ_CODABLE(Capability::ProcessExec, executable);
TARQ_CODABLE(Capability::ScriptRuntime, name);
TARQ_CODABLE(Capability::AppAutomation, bundleID);
TARQ_CODABLE(Capability::Accessibility, bundleID);
TARQ_CODABLE(Capability::ScreenCapture, scope);
TARQ_CODABLE(Capability::Network, host);
TARQ_CODABLE(Capability::Browser, host);
TARQ_CODABLE(Capability::Secret, reference);
TARQ_CODABLE(Capability::ExternalSend, channel);
TARQ_CODABLE(Capability::AppControl, bundleID);
TARQ_CODABLE(Capability::Skill, id);

} // namespace tarq

template <> struct std::hash<tarq::Capability> {
    std::size_t operator()(const tarq::Capability& capability) const noexcept {
        return capability.hash();
    }
};
