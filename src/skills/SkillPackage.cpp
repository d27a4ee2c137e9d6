#include "skills/SkillPackage.h"

#include "skills/SkillError.h"
#include "skills/SkillFiles.h"

#include "core/JSONValue.h"
#include "core/PathResolver.h"
#include "core/SHA256.h"

#include <algorithm>
#include <system_error>

namespace tarq::skills {

namespace fs = std::filesystem;

namespace {

std::string folderName(const fs::path& folder) {
    fs::path name = folder.filename();
    if (name.empty()) name = folder.parent_path().filename();
    return name.string();
}

bool isBadSourcePath(const std::string& path) {
    return path.empty() || path.find("..") != std::string::npos || path.starts_with("/") ||
           path.starts_with(".") || path == SkillManifest::fileName;
}

} // namespace

std::string SkillPackage::sha256(std::string_view bytes) { return SHA256::hex(bytes); }

std::vector<std::string> SkillPackage::files(const fs::path& folder) {
    std::string root = PathResolver::resolveSymlinks(fs::absolute(folder).lexically_normal().string());
    while (root.size() > 1 && root.ends_with('/')) root.pop_back();
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    if (error) throw SkillError::io("cannot read " + root);
    std::vector<std::string> list;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) throw fs::filesystem_error("cannot read folder", walk->path(), error);
        std::string relative = walk->path().lexically_relative(root).generic_string();
        // The entry's own type as the directory listing gave it: directory_entry's
        // is_symlink and is_regular_file look the file up only where the listing
        // gave no type (symlink_status() would look up every file again).
        const bool link = walk->is_symlink(error);
        if (error) throw fs::filesystem_error("cannot read file", walk->path(), error);
        if (link) {
            throw SkillError::invalid("the package contains a symbolic link (" + relative +
                                      "); links are not allowed");
        }
        const bool regular = walk->is_regular_file(error);
        if (error) throw fs::filesystem_error("cannot read file", walk->path(), error);
        if (!regular) continue;
        if (relative == SkillManifest::fileName || relative.starts_with(".")) continue;
        list.push_back(std::move(relative));
    }
    if (error) throw fs::filesystem_error("cannot read folder", root, error);
    std::ranges::sort(list);
    return list;
}

std::map<std::string, std::string> SkillPackage::checksums(const fs::path& folder) {
    std::map<std::string, std::string> sums;
    for (const std::string& relative : files(folder)) {
        std::optional<std::string> bytes = files::readRegularFile(folder / relative);
        if (!bytes) throw SkillError::io("cannot read " + relative);
        sums.emplace(relative, sha256(*bytes));
    }
    return sums;
}

std::string SkillPackage::digestOf(const std::map<std::string, std::string>& checksums,
                                   const SkillManifest& manifest) {
    std::string text;
    bool first = true;
    for (const auto& [path, sum] : checksums) {
        if (!first) text += '\n';
        first = false;
        text += path + "=" + sum;
    }
    text += "\n" + manifest.id + "@" + manifest.version + "\n";
    text += manifest.permissions.toJSON().serialized(false);
    return sha256(text);
}

SkillPackage SkillPackage::load(const fs::path& folder) {
    std::optional<std::string> text = files::readRegularFile(folder / SkillManifest::fileName);
    if (!text) throw SkillError::notFound("skill.json in " + folderName(folder));
    SkillManifest manifest;
    try {
        manifest = SkillManifest::fromJSON(JSONValue::parse(*text));
    } catch (const std::exception& error) {
        throw SkillError::invalid(std::string("skill.json cannot be read: ") + error.what());
    }
    if (std::vector<std::string> problems = manifest.problems(); !problems.empty()) {
        throw SkillError::invalid(std::move(problems));
    }
    std::map<std::string, std::string> actual = checksums(folder);
    if (!actual.contains(manifest.entry)) {
        throw SkillError::invalid("entry file " + manifest.entry + " is missing");
    }
    for (const auto& [path, sum] : actual) {
        auto listed = manifest.checksums.find(path);
        if (listed == manifest.checksums.end()) {
            throw SkillError::invalid("file " + path + " is not listed in checksums");
        }
        if (listed->second != sum) throw SkillError::checksumMismatch(path);
    }
    for (const auto& [path, sum] : manifest.checksums) {
        if (!actual.contains(path)) throw SkillError::invalid("listed file " + path + " is missing");
    }
    std::string digest = digestOf(actual, manifest);
    return SkillPackage{folder, std::move(manifest), std::move(digest)};
}

SkillPackage SkillPackage::write(const SkillManifest& manifest,
                                 const std::map<std::string, std::string>& sources,
                                 const fs::path& folder) {
    files::removeQuietly(folder);
    fs::create_directories(folder);
    for (const auto& [path, text] : sources) {
        if (isBadSourcePath(path)) throw SkillError::invalid("invalid source path " + path);
        fs::path target = folder / path;
        fs::create_directories(target.parent_path());
        files::writeAtomically(target, text);
    }
    SkillManifest described = manifest;
    described.checksums = checksums(folder);
    // Read back only by a JSON reader; the pretty form is for people looking at it.
    std::string json = described.toJSON().serialized(true);
    json += '\n';
    files::writeAtomically(folder / SkillManifest::fileName, json);
    return load(folder);
}

} // namespace tarq::skills
