#include "platform/DesktopEntry.h"

#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tarq::platform {

namespace {

constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
constexpr std::string_view suffix = ".desktop";

std::string stringKey(GKeyFile* file, const char* key, bool localised) {
    gchar* value = localised ? g_key_file_get_locale_string(file, group, key, nullptr, nullptr)
                             : g_key_file_get_string(file, group, key, nullptr);
    if (!value)
        return {};
    std::string text = value;
    g_free(value);
    return text;
}

bool isExecutableFile(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string environmentOr(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

void listInto(const std::filesystem::path& folder, const std::string& prefix, int depth,
              std::vector<DesktopFile>& found) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return;
    std::vector<std::filesystem::path> subfolders;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(error)) {
            subfolders.push_back(entry.path());
            continue;
        }
        if (name.size() > suffix.size() && name.ends_with(suffix))
            found.push_back({prefix + name.substr(0, name.size() - suffix.size()),
                             entry.path().string()});
    }
    if (depth >= 8)
        return;
    for (const auto& subfolder : subfolders)
        listInto(subfolder, prefix + subfolder.filename().string() + "-", depth + 1, found);
}

} // namespace

std::optional<std::string> DesktopEntry::program(std::string_view searchPath) const {
    int argc = 0;
    gchar** argv = nullptr;
    if (exec.empty() || !g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr))
        return std::nullopt;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> words(argv, &g_strfreev);
    if (argc == 0)
        return std::nullopt;
    return findProgram(argv[0], searchPath);
}

std::vector<std::string> DesktopEntry::fixedArguments() const {
    int argc = 0;
    gchar** argv = nullptr;
    std::vector<std::string> arguments;
    if (exec.empty() || !g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr))
        return arguments;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> words(argv, &g_strfreev);
    for (int index = 1; index < argc; ++index) {
        const std::string_view word = argv[index];
        // "%%" is a literal percent sign, every other "%x" a field code.
        bool fieldCode = false;
        for (std::size_t at = word.find('%'); at != std::string_view::npos && !fieldCode;
             at = word.find('%', at + 2))
            fieldCode = at + 1 >= word.size() || word[at + 1] != '%';
        if (fieldCode)
            break;
        std::string literal;
        for (std::size_t at = 0; at < word.size(); ++at) {
            literal += word[at];
            if (word[at] == '%')
                ++at;
        }
        arguments.push_back(std::move(literal));
    }
    return arguments;
}

std::optional<std::string> findProgram(const std::string& first, std::string_view searchPath) {
    if (first.find('/') != std::string::npos)
        return first.starts_with('/') && isExecutableFile(first) ? std::optional(first)
                                                                  : std::nullopt;
    std::string_view rest = searchPath;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + first;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path, std::string id) {
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr) ||
        !g_key_file_has_group(file.get(), group))
        return std::nullopt;
    if (stringKey(file.get(), G_KEY_FILE_DESKTOP_KEY_TYPE, false) != "Application" ||
        g_key_file_get_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr))
        return std::nullopt;
    return DesktopEntry{
        std::move(id),
        path,
        stringKey(file.get(), G_KEY_FILE_DESKTOP_KEY_NAME, true),
        stringKey(file.get(), G_KEY_FILE_DESKTOP_KEY_EXEC, false),
        stringKey(file.get(), G_KEY_FILE_DESKTOP_KEY_STARTUP_WM_CLASS, false),
        g_key_file_get_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, nullptr) != 0};
}

std::vector<std::string> applicationFolders() {
    const std::string home = environmentOr("HOME", "/");
    std::vector<std::string> roots{environmentOr("XDG_DATA_HOME", home + "/.local/share"),
                                   home + "/.local/share/flatpak/exports/share",
                                   "/var/lib/flatpak/exports/share"};
    const std::string dirs = environmentOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    std::string_view rest = dirs;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (colon != 0)
            roots.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    std::vector<std::string> folders;
    for (auto& root : roots) {
        while (root.size() > 1 && root.ends_with('/'))
            root.pop_back();
        std::string folder = root + "/applications";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<DesktopFile> listDesktopFiles(const std::string& folder) {
    std::vector<DesktopFile> found;
    listInto(folder, "", 0, found);
    return found;
}

} // namespace tarq::platform
