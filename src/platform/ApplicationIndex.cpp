#include "platform/ApplicationIndex.h"

#include "platform/DesktopEntry.h"

#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>

namespace tarq::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view desktopSuffix = ".desktop";

std::vector<std::string> shellWords(const std::string& text) {
    int argc = 0;
    gchar** argv = nullptr;
    if (text.empty() || !g_shell_parse_argv(text.c_str(), &argc, &argv, nullptr))
        return {};
    std::unique_ptr<gchar*, decltype(&g_strfreev)> words(argv, &g_strfreev);
    return {argv, argv + argc};
}

std::string canonical(const std::string& path) {
    std::error_code error;
    const auto resolved = fs::canonical(path, error);
    return error ? std::string() : resolved.string();
}

std::string fileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A program word of Exec along PATH, links resolved; empty when there is none.
std::string locate(const std::string& word) {
    const char* path = std::getenv("PATH");
    const auto found = findProgram(word, path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    return found ? canonical(*found) : std::string();
}

// Programs that start something else: on their own they say nothing of which
// application runs.
bool isGeneric(const std::string& name) {
    static const std::set<std::string, std::less<>> generic{
        "sh",   "bash", "dash",  "zsh",  "fish", "ksh",        "env",      "flatpak",   "snap",
        "gio",  "java", "mono",  "wine", "node", "gjs",        "perl",     "ruby",      "php",
        "lua",  "nice", "nohup", "sudo", "pkexec", "gtk-launch", "xdg-open", "exo-open", "kioclient5"};
    return generic.contains(name) || name.starts_with("python");
}

std::timespec modified(const std::string& folder) {
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0)
        return {};
    return info.st_mtim;
}

bool sameTime(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The folders along PATH, where a program an entry names may be installed later.
std::vector<std::string> searchFolders() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> folders;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (colon != 0)
            folders.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return folders;
}

// Every place whose change can change what the entries say: the folders and
// their subfolders (an entry added or removed), each entry file (one edited
// in place changes only its own time) and `watched`, the folders where a
// program an entry names but this computer lacks would appear. A place that
// does not exist has a zero time, so its arrival shows too.
std::vector<std::pair<std::string, std::timespec>> changeStamp(const std::vector<std::string>& folders,
                                                               const std::set<std::string>& watched) {
    std::vector<std::pair<std::string, std::timespec>> stamp;
    const auto add = [&stamp](const std::string& path) { stamp.emplace_back(path, modified(path)); };
    for (const auto& folder : folders) {
        add(folder);
        std::error_code error;
        fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
        for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
            if (walk.depth() > 8) {
                walk.disable_recursion_pending();
                continue;
            }
            const std::string path = walk->path().string();
            if (walk->is_directory(error) || path.ends_with(desktopSuffix))
                add(path);
        }
    }
    for (const auto& folder : watched)
        add(folder);
    std::ranges::sort(stamp, {}, &std::pair<std::string, std::timespec>::first);
    return stamp;
}

} // namespace

ApplicationIndex::ApplicationIndex(std::function<std::vector<std::string>()> folders)
    : m_folders(std::move(folders)) {}

void ApplicationIndex::refresh() {
    const std::vector<std::string> folders = m_folders ? m_folders() : applicationFolders();
    std::vector<std::pair<std::string, std::timespec>> seen = changeStamp(folders, m_watched);
    const bool unchanged =
        m_read && seen.size() == m_seen.size() &&
        std::equal(seen.begin(), seen.end(), m_seen.begin(), [](const auto& a, const auto& b) {
            return a.first == b.first && sameTime(a.second, b.second);
        });
    if (unchanged)
        return;
    m_read = true;
    // Taken before the read, so a change during it shows at the next look; a
    // newly watched folder makes one more read.
    m_seen = std::move(seen);
    m_folderList = folders;
    m_watched.clear();
    m_byProgram.clear();
    m_byScriptName.clear();
    m_ids.clear();
    m_matchable.clear();
    const std::vector<std::string> searchPath = searchFolders();
    std::set<std::string> ids;
    for (const auto& folder : folders) {
        for (const auto& file : listDesktopFiles(folder)) {
            if (!ids.insert(file.id).second)
                continue; // the first folder holding an id wins
            const auto entry = readDesktopEntry(file.path, file.id);
            if (!entry)
                continue;
            m_ids.push_back(entry->id);
            std::vector<std::string> words = shellWords(entry->exec);
            // "env NAME=value program …" starts the program.
            std::size_t first = 0;
            if (!words.empty() && fileName(words[0]) == "env") {
                first = 1;
                while (first < words.size() && (words[first].find('=') != std::string::npos || words[first].starts_with('-')))
                    ++first;
            }
            if (first >= words.size())
                continue;
            const std::string program = locate(words[first]);
            if (program.empty()) {
                if (words[first].starts_with('/'))
                    m_watched.insert(fs::path(words[first]).parent_path().string());
                else if (words[first].find('/') == std::string::npos)
                    m_watched.insert(searchPath.begin(), searchPath.end());
                continue;
            }
            Candidate candidate{entry->id, {}, isGeneric(fileName(program)) || isGeneric(fileName(words[first])), {}};
            for (std::size_t i = first + 1; i < words.size(); ++i)
                if (!(words[i].size() == 2 && words[i][0] == '%'))
                    candidate.arguments.push_back(words[i]);
            if (!candidate.generic) {
                std::ifstream in(program, std::ios::binary);
                std::string line;
                if (std::getline(in, line) && line.starts_with("#!")) {
                    const std::vector<std::string> shebang = shellWords(line.substr(2));
                    if (!shebang.empty()) {
                        Script script;
                        if (fileName(shebang[0]) == "env") {
                            for (std::size_t i = 1; i < shebang.size(); ++i)
                                if (!shebang[i].starts_with('-')) {
                                    script.interpreterName = fileName(shebang[i]);
                                    break;
                                }
                        } else {
                            script.interpreter = canonical(shebang[0]);
                            script.interpreterName = fileName(script.interpreter.empty() ? shebang[0] : script.interpreter);
                        }
                        if (!script.interpreterName.empty())
                            candidate.script = std::move(script);
                    }
                }
            }
            if (!candidate.generic || !candidate.arguments.empty())
                m_matchable.insert(candidate.id);
            if (candidate.script)
                m_byScriptName[fileName(program)].push_back(candidate.id);
            m_byProgram[program].push_back(std::move(candidate));
        }
    }
}

std::string ApplicationIndex::idOfFile(const std::string& path) const {
    for (const auto& folder : m_folderList) {
        if (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/' &&
            path.ends_with(desktopSuffix)) {
            std::string id = path.substr(folder.size() + 1, path.size() - folder.size() - 1 - desktopSuffix.size());
            std::ranges::replace(id, '/', '-');
            return id;
        }
    }
    std::string name = fileName(path);
    if (name.ends_with(desktopSuffix))
        name.resize(name.size() - desktopSuffix.size());
    return name;
}

ApplicationIndex::Sight ApplicationIndex::sight(const std::string& id) {
    refresh();
    if (std::ranges::find(m_ids, id) == m_ids.end())
        return Sight::notInstalled;
    return m_matchable.contains(id) ? Sight::seen : Sight::noProgram;
}

std::vector<std::string> ApplicationIndex::choose(const std::vector<const Candidate*>& candidates,
                                                  const UserProcess& process) const {
    const auto holds = [&](const Candidate& candidate) {
        return std::ranges::all_of(candidate.arguments, [&](const std::string& word) {
            return std::find(process.arguments.begin() + std::min<std::ptrdiff_t>(1, std::ssize(process.arguments)),
                             process.arguments.end(), word) != process.arguments.end();
        });
    };
    std::vector<std::pair<std::size_t, const Candidate*>> eligible;
    for (const Candidate* candidate : candidates) {
        const bool held = holds(*candidate);
        if (candidate->generic && (!held || candidate->arguments.empty()))
            continue;
        eligible.emplace_back(held ? candidate->arguments.size() + 1 : 0, candidate);
    }
    std::size_t best = 0;
    for (const auto& [score, candidate] : eligible)
        best = std::max(best, score);
    std::vector<std::string> ids;
    for (const auto& [score, candidate] : eligible)
        if (score == best && std::ranges::find(ids, candidate->id) == ids.end())
            ids.push_back(candidate->id);
    return ids;
}

std::vector<std::string> ApplicationIndex::idsOf(const UserProcess& process) {
    // A scan asks for many processes: the owner refreshes once per scan.
    if (!m_read)
        refresh();
    if (const auto launched = launchedDesktopFileOf(process))
        return {idOfFile(*launched)};
    if (process.flatpakID && !process.flatpakID->empty())
        return {*process.flatpakID};
    std::vector<const Candidate*> candidates;
    if (!process.executable.empty()) {
        if (const auto found = m_byProgram.find(process.executable); found != m_byProgram.end())
            for (const Candidate& candidate : found->second)
                if (!candidate.script)
                    candidates.push_back(&candidate);
    }
    // A script runs as its interpreter, with the script's path after the
    // interpreter's own word (and the one option a "#!" line may add).
    const std::string executableName = fileName(process.executable);
    for (std::size_t i = 1; i < process.arguments.size() && i <= 2; ++i) {
        if (!process.arguments[i].starts_with('/'))
            continue;
        const auto found = m_byProgram.find(canonical(process.arguments[i]));
        if (found == m_byProgram.end())
            continue;
        for (const Candidate& candidate : found->second) {
            if (!candidate.script)
                continue;
            const Script& script = *candidate.script;
            if ((!script.interpreter.empty() && process.executable == script.interpreter) ||
                executableName.starts_with(script.interpreterName))
                candidates.push_back(&candidate);
        }
    }
    if (candidates.empty()) {
        // A wrapper script ("exec /usr/lib/app/app \"$@\"") leaves a program of its own name.
        if (const auto found = m_byScriptName.find(executableName); found != m_byScriptName.end())
            return found->second;
    }
    return choose(candidates, process);
}

} // namespace tarq::platform
