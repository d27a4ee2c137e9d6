#include "desktop/AppResolver.h"

#include "platform/X11Desktop.h"

#include "core/ToolError.h"
#include "core/Unicode.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tarq::desktop {

namespace {

constexpr std::string_view desktopSuffix = ".desktop";

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string canonicalPath(const std::string& path) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    return error ? path : canonical.string();
}

// The program of each entry's Exec, links resolved, or empty.
std::string entryProgram(const platform::DesktopEntry& entry) {
    const char* path = std::getenv("PATH");
    const auto program = entry.program(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    return program ? canonicalPath(*program) : std::string();
}

RunningApplication instanceOf(const platform::DesktopEntry& entry, pid_t pid) {
    RunningApplication app{pid, entry.id, std::nullopt, std::nullopt};
    if (!entry.name.empty())
        app.localizedName = entry.name;
    if (!entry.path.empty())
        app.bundleURL = entry.path;
    return app;
}

} // namespace

AppResolver::AppResolver(std::vector<std::string> searchDirectories, WindowOwnerSource windows)
    : m_searchDirectories(std::move(searchDirectories)), m_windows(std::move(windows)) {}

const AppResolver& AppResolver::system() {
    static const AppResolver resolver(platform::applicationFolders(), x11WindowOwners);
    return resolver;
}

std::vector<WindowOwner> x11WindowOwners() {
    std::vector<WindowOwner> owners;
    try {
        const auto desktop = platform::X11Desktop::open();
        if (!desktop)
            return owners;
        for (const auto& window : desktop->windows()) {
            if (window.pid)
                owners.push_back({*window.pid, window.instanceName, window.className});
        }
    } catch (const platform::X11Error&) {
        // A display that went away has no windows to match.
    }
    return owners;
}

bool AppResolver::isValidBundleID(std::string_view text) {
    const auto isAlphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (text.empty() || text.size() > 255 || !isAlphanumeric(text.front()))
        return false;
    return std::all_of(text.begin() + 1, text.end(), [&](char c) {
        return isAlphanumeric(c) || c == '.' || c == '_' || c == '-';
    });
}

std::string AppResolver::validatedBundleID(std::string_view text) const {
    const std::string_view trimmed = unicode::trimmedWhitespaceAndNewlines(text);
    if (!isValidBundleID(trimmed))
        throw ToolError::invalidInput("\"" + std::string(text) +
                                      "\" is not a valid bundle identifier");
    return canonicalBundleID(trimmed);
}

std::string AppResolver::canonicalBundleID(std::string_view bundleID) const {
    if (const auto found = entry(bundleID); found && equalIgnoringCase(found->id, bundleID))
        return found->id;
    const auto instances = running(bundleID);
    if (!instances.empty() && instances.front().bundleID)
        return *instances.front().bundleID;
    return std::string(bundleID);
}

std::optional<platform::DesktopEntry> AppResolver::entry(std::string_view bundleID) const {
    if (!isValidBundleID(bundleID))
        return std::nullopt;
    // The first folder that holds the file decides, so a Hidden entry of the
    // user's hides the system's.
    for (const auto& folder : m_searchDirectories) {
        const std::string path = folder + "/" + std::string(bundleID) + std::string(desktopSuffix);
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            return platform::readDesktopEntry(path, std::string(bundleID));
    }
    for (const bool exact : {true, false}) {
        for (const auto& folder : m_searchDirectories) {
            for (const auto& file : platform::listDesktopFiles(folder)) {
                if (exact ? file.id == bundleID : equalIgnoringCase(file.id, bundleID))
                    return platform::readDesktopEntry(file.path, file.id);
            }
        }
    }
    return std::nullopt;
}

std::vector<platform::DesktopEntry> AppResolver::allEntries() const {
    std::vector<platform::DesktopEntry> entries;
    std::vector<std::string> seen;
    for (const auto& folder : m_searchDirectories) {
        for (auto& file : platform::listDesktopFiles(folder)) {
            if (std::find(seen.begin(), seen.end(), file.id) != seen.end())
                continue;
            seen.push_back(file.id);
            if (auto found = platform::readDesktopEntry(file.path, file.id))
                entries.push_back(std::move(*found));
        }
    }
    return entries;
}

std::optional<std::string> AppResolver::urlForBundleID(std::string_view bundleID) const {
    const auto found = entry(bundleID);
    return found ? std::optional(found->path) : std::nullopt;
}

std::optional<std::string> AppResolver::bundleIDForAppAt(const std::string& path) const {
    if (!path.ends_with(desktopSuffix))
        return std::nullopt;
    const std::string file = canonicalPath(path);
    std::string id = std::filesystem::path(file).filename().string();
    for (const auto& folder : m_searchDirectories) {
        const std::string prefix = canonicalPath(folder) + "/";
        if (file.starts_with(prefix)) {
            id = file.substr(prefix.size());
            std::replace(id.begin(), id.end(), '/', '-');
            break;
        }
    }
    id.resize(id.size() - desktopSuffix.size());
    const auto found = platform::readDesktopEntry(file, id);
    return found ? std::optional(found->id) : std::nullopt;
}

std::optional<std::string> AppResolver::urlForName(std::string_view name) const {
    if (name.ends_with(desktopSuffix))
        name.remove_suffix(desktopSuffix.size());
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    for (const auto& folder : m_searchDirectories) {
        const std::string path = folder + "/" + std::string(name) + std::string(desktopSuffix);
        if (platform::readDesktopEntry(path, std::string(name)))
            return path;
    }
    const std::string lowerName = unicode::lowercased(name);
    for (const auto& folder : m_searchDirectories) {
        for (const auto& file : platform::listDesktopFiles(folder)) {
            const bool idMatches = unicode::lowercased(file.id) == lowerName;
            const auto found = platform::readDesktopEntry(file.path, file.id);
            if (found && (idMatches || unicode::lowercased(found->name) == lowerName))
                return file.path;
        }
    }
    for (const auto& app : runningApplications()) {
        if ((app.localizedName && unicode::lowercased(*app.localizedName) == lowerName) ||
            (app.bundleID && unicode::lowercased(*app.bundleID) == lowerName))
            return app.bundleURL;
    }
    return std::nullopt;
}

std::optional<std::string> AppResolver::bundleIDForName(std::string_view name) const {
    const auto url = urlForName(name);
    return url ? bundleIDForAppAt(*url) : std::nullopt;
}

std::optional<std::string> AppResolver::bundleIDForReference(std::string_view reference) const {
    const std::string_view trimmed = unicode::trimmedWhitespaceAndNewlines(reference);
    if (trimmed.empty())
        return std::nullopt;
    if (trimmed.starts_with('/'))
        return bundleIDForAppAt(std::string(trimmed));
    if (trimmed.starts_with('~')) {
        const char* home = std::getenv("HOME");
        return bundleIDForAppAt(std::string(home ? home : "") + std::string(trimmed.substr(1)));
    }
    if (auto found = bundleIDForName(trimmed))
        return found;
    if (isValidBundleID(trimmed) && trimmed.find('.') != std::string_view::npos &&
        urlForBundleID(trimmed))
        return canonicalBundleID(trimmed);
    return std::nullopt;
}

namespace {

// What a process's program and arguments say of one entry: nothing (-1), or
// how many of the entry's fixed arguments it starts with, the more the surer.
int programMatch(const platform::UserProcess& process, const std::string& program,
                 const std::vector<std::string>& arguments) {
    if (program.empty() || process.executable != program)
        return -1;
    if (arguments.empty())
        return 0;
    if (process.arguments.size() < arguments.size() + 1 ||
        !std::equal(arguments.begin(), arguments.end(), process.arguments.begin() + 1))
        return -1;
    return static_cast<int>(arguments.size());
}

// An entry a process's program and arguments could be: its index, how much
// of the command line its Exec says, whether it is hidden from menus.
struct Candidate {
    std::size_t index = 0;
    int score = 0;
    bool hidden = false;
};

// The one candidate that tells the process apart: the one whose Exec says
// most of its command line, a shown one before hidden ones; nothing when two
// remain. One interpreter runs many applications, and a process it runs
// belongs to none of them rather than to the first.
std::optional<std::size_t> soleCandidate(std::vector<Candidate> candidates) {
    int best = -1;
    for (const auto& candidate : candidates)
        best = std::max(best, candidate.score);
    std::erase_if(candidates, [&](const Candidate& candidate) { return candidate.score != best; });
    if (candidates.size() > 1)
        std::erase_if(candidates, [](const Candidate& candidate) { return candidate.hidden; });
    if (candidates.size() != 1)
        return std::nullopt;
    return candidates.front().index;
}

} // namespace

std::vector<RunningApplication>
AppResolver::instances(const std::vector<platform::DesktopEntry>& entries,
                       const std::function<std::vector<platform::DesktopEntry>()>& rivals) const {
    std::vector<std::string> programs;
    std::vector<std::vector<std::string>> arguments;
    programs.reserve(entries.size());
    for (const auto& entry : entries) {
        programs.push_back(entryProgram(entry));
        arguments.push_back(entry.fixedArguments());
    }
    const std::vector<WindowOwner> windows = m_windows ? m_windows() : std::vector<WindowOwner>{};

    // What is the process's own: the entry it was launched from, its sandbox's
    // id, its windows' class.
    const auto named = [&](const platform::UserProcess& process, const platform::DesktopEntry& entry) {
        if (const auto launched = platform::launchedDesktopFileOf(process);
            launched && (*launched == entry.path || bundleIDForAppAt(*launched) == entry.id))
            return true;
        if (process.flatpakID == entry.id)
            return true;
        for (const auto& window : windows) {
            if (window.pid != process.pid)
                continue;
            for (const auto& name : {window.instanceName, window.className}) {
                if (!name.empty() && (equalIgnoringCase(name, entry.id) ||
                                      (!entry.startupWMClass.empty() && name == entry.startupWMClass)))
                    return true;
            }
        }
        return false;
    };

    std::optional<std::vector<platform::DesktopEntry>> others; // read once, when first needed
    std::vector<std::string> otherPrograms;
    std::vector<std::vector<std::string>> otherArguments;
    std::vector<RunningApplication> found;
    for (const auto& process : platform::listUserProcesses()) {
        std::optional<std::size_t> match;
        std::vector<Candidate> candidates;
        for (std::size_t index = 0; index < entries.size() && !match; ++index) {
            if (named(process, entries[index]))
                match = index;
            else if (const int score = programMatch(process, programs[index], arguments[index]);
                     score >= 0)
                candidates.push_back({index, score, entries[index].noDisplay});
        }
        if (!match && !candidates.empty()) {
            match = soleCandidate(candidates);
            // An entry looked up alone is still weighed against every other
            // entry the same program could be.
            if (match && rivals) {
                if (!others) {
                    others = rivals();
                    for (const auto& other : *others) {
                        otherPrograms.push_back(entryProgram(other));
                        otherArguments.push_back(other.fixedArguments());
                    }
                }
                const platform::DesktopEntry& own = entries[*match];
                std::vector<Candidate> everyone{
                    {0, programMatch(process, programs[*match], arguments[*match]), own.noDisplay}};
                for (std::size_t index = 0; index < others->size() && match; ++index) {
                    const auto& other = (*others)[index];
                    if (other.id == own.id)
                        continue;
                    if (named(process, other))
                        match.reset();
                    else if (const int score = programMatch(process, otherPrograms[index],
                                                            otherArguments[index]);
                             score >= 0)
                        everyone.push_back({index + 1, score, other.noDisplay});
                }
                if (match && soleCandidate(std::move(everyone)) != 0)
                    match.reset();
            }
        }
        if (match)
            found.push_back(instanceOf(entries[*match], process.pid));
    }
    return found;
}

std::vector<RunningApplication> AppResolver::running(std::string_view bundleID) const {
    if (!isValidBundleID(bundleID))
        return {};
    // An application without an entry here (a sandboxed one) still counts when its
    // environment or its windows name it.
    std::vector<platform::DesktopEntry> entries{
        entry(bundleID).value_or(platform::DesktopEntry{std::string(bundleID)})};
    for (int attempt = 0;; ++attempt) {
        auto found = instances(entries, [this] { return allEntries(); });
        if (!found.empty() || attempt == 2)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

std::vector<RunningApplication> AppResolver::runningApplications() const {
    return instances(allEntries(), {});
}

std::string AppResolver::displayName(std::string_view bundleID) const {
    const auto instances = running(bundleID);
    if (!instances.empty() && instances.front().localizedName)
        return *instances.front().localizedName;
    if (const auto found = entry(bundleID); found && !found->name.empty())
        return found->name;
    return std::string(bundleID);
}

} // namespace tarq::desktop
