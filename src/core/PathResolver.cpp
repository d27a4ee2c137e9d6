#include "core/PathResolver.h"

#include "core/ToolError.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tarq {

namespace {

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// The non-empty components between slashes, in order.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "/" and the components with "." dropped and ".." applied to the text alone
// (at the root it does nothing); doubled and trailing slashes vanish.
std::string lexicallyNormal(std::string_view path) {
    std::vector<std::string_view> kept;
    for (auto part : components(path)) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    if (kept.empty())
        return "/";
    std::string joined;
    for (auto part : kept) {
        joined += '/';
        joined += part;
    }
    return joined;
}

// A relative path is taken from the current folder, as a file URL made from it would be.
std::string absoluteNormal(std::string_view path) {
    if (path.starts_with('/'))
        return lexicallyNormal(path);
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    return lexicallyNormal(current.native() + "/" + std::string(path));
}

// For set-up that must not fail: a link loop leaves the path as it is.
std::string resolvedOrUnchanged(const std::string& path) {
    try {
        return PathResolver::resolveSymlinks(path);
    } catch (const ToolError&) {
        return path;
    }
}

bool isAtOrInside(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder))
        return false;
    if (path.size() == folder.size())
        return true;
    return folder.ends_with('/') || path[folder.size()] == '/';
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeOfUser() {
    auto home = environment("HOME");
    if (home.starts_with('/'))
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

} // namespace

PathResolver::Options PathResolver::Options::fromEnvironment() {
    Options options;
    options.home = lexicallyNormal(homeOfUser());
    auto overridden = environment("TARQ_DATA_DIR");
    if (!overridden.empty()) {
        options.dataFolder = overridden;
        return options;
    }
    auto dataHome = environment("XDG_DATA_HOME");
    if (!dataHome.starts_with('/'))
        dataHome = options.home + "/.local/share";
    options.dataFolder = lexicallyNormal(dataHome + "/TARQ Automation");
    return options;
}

PathResolver::PathResolver(Options options)
    : m_home(absoluteNormal(options.home)), m_resolvedHome(resolvedOrUnchanged(m_home)),
      m_dataFolder(resolvedOrUnchanged(absoluteNormal(options.dataFolder))) {
    const auto home = [this](std::string_view name) {
        return lexicallyNormal(m_home + "/" + std::string(name));
    };
    const auto data = [this](std::string_view name) {
        return lexicallyNormal(m_dataFolder + "/" + std::string(name));
    };
    m_protected = {
        home("Library/Keychains"),
        home(".ssh"),
        home(".gnupg"),
        home(".aws"),
        home(".config/gcloud"),
        home("Library/Application Support/com.apple.TCC"),
        "/Library/Application Support/com.apple.TCC",
        "/Library/Keychains",
        "/private/var/db",
        "/private/etc/sudoers",
        "/private/etc/sudoers.d",
        "/System",
        home("Library/Cookies"),
        home(".netrc"),
        home(".docker/config.json"),
        home(".kube"),
        // The Linux places of the same kinds of secret.
        "/etc/shadow",
        "/etc/gshadow",
        "/etc/sudoers",
        "/etc/sudoers.d",
        "/etc/ssh",
        home(".local/share/keyrings"),
        home(".password-store"),
        home(".mozilla"),
        home(".config/chromium"),
        home(".config/google-chrome"),
        // The system's own records: a tool that could edit them could grant itself
        // anything or rewrite history. Artifacts, workspace and python-env stay reachable.
        data("tarq.sqlite"),
        data("tarq.sqlite-wal"),
        data("tarq.sqlite-shm"),
        data("tarq.sqlite-journal"),
        data("audit.jsonl"),
        data("skills"),
    };
    // Canonical paths carry resolved links, so a protected folder reached through
    // a link (or a home that is one) must also be listed where it really lies.
    const auto listed = m_protected.size();
    for (std::size_t index = 0; index < listed; ++index) {
        auto resolved = resolvedOrUnchanged(m_protected[index]);
        if (std::ranges::find(m_protected, resolved) == m_protected.end())
            m_protected.push_back(std::move(resolved));
    }
}

const PathResolver& PathResolver::shared() {
    static const PathResolver resolver(Options::fromEnvironment());
    return resolver;
}

std::string PathResolver::canonical(std::string_view text,
                                    const std::filesystem::path& base) const {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos)
        throw ToolError::invalidInput("path is empty");
    text = text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
    if (text.find('\0') != std::string_view::npos)
        throw ToolError::invalidInput("path contains a NUL byte");

    std::string anchored;
    if (text == "~")
        anchored = m_home;
    else if (text.starts_with("~/"))
        anchored = m_home + std::string(text.substr(1));
    else if (text.starts_with('~'))
        throw ToolError::invalidInput("~user paths are not supported");
    else if (!text.starts_with('/'))
        anchored = absoluteNormal(base.native()) + "/" + std::string(text);
    else
        anchored = text;
    return resolveSymlinks(lexicallyNormal(anchored));
}

std::string PathResolver::resolveSymlinks(std::string_view absolutePath) {
    std::string resolved;             // holds no link; empty for the root
    std::vector<std::string> pending; // the next component last
    const auto pushFront = [&pending](std::string_view path) {
        auto parts = components(path);
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    pushFront(absolutePath);

    int followed = 0;
    while (!pending.empty()) {
        auto part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            // `resolved` holds no link, so its parent is the physical one.
            if (!resolved.empty())
                resolved.resize(resolved.rfind('/'));
            continue;
        }
        auto candidate = resolved + "/" + part;
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(candidate, error))) {
            auto target = std::filesystem::read_symlink(candidate, error);
            if (!error) {
                if (++followed > kMaxSymlinks)
                    throw ToolError::invalidInput("too many levels of symbolic links");
                if (target.native().starts_with('/'))
                    resolved.clear();
                pushFront(target.native());
                continue;
            }
        }
        // A plain entry, a missing one, or one behind an unreadable folder: kept as written.
        resolved = std::move(candidate);
    }
    return resolved.empty() ? "/" : resolved;
}

std::string PathResolver::display(std::string_view path) const {
    for (const std::string* home : {&m_home, &m_resolvedHome}) {
        if (path == *home)
            return "~";
        if (path.size() > home->size() && path.starts_with(*home) && path[home->size()] == '/') {
            std::string shown = "~";
            shown.append(path.substr(home->size()));
            return shown;
        }
    }
    return std::string(path);
}

bool PathResolver::isProtected(std::string_view path) const {
    return std::ranges::any_of(
        m_protected, [path](const std::string& location) { return isAtOrInside(path, location); });
}

bool PathResolver::containsProtectedLocation(std::string_view path) const {
    return std::ranges::any_of(
        m_protected, [path](const std::string& location) { return isAtOrInside(location, path); });
}

} // namespace tarq
