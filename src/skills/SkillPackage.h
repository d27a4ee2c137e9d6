#pragma once

#include "skills/SkillManifest.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::skills {

// A skill folder that passed every check of load() when it was made: its
// manifest is valid, every file is listed with its checksum, nothing is a
// symbolic link. A plain value; the static functions keep no state and may be
// called from any thread. They throw SkillError, and the file system's own
// std::filesystem::filesystem_error where noted.
struct SkillPackage {
    std::filesystem::path directory; // exactly as passed to load
    SkillManifest manifest;
    std::string digest; // 64 lower-case hex digits over files, id, version and permissions
    bool operator==(const SkillPackage&) const = default;

    // Reads and verifies the package in `folder`: NotFound without a readable
    // skill.json, Invalid for an unreadable or invalid manifest, a missing
    // entry, an unlisted file, a listed file that is missing or a link;
    // ChecksumMismatch for a file whose content changed.
    static SkillPackage load(const std::filesystem::path& folder);

    // Replaces `folder` by a package of `sources` (relative path -> text) and the
    // manifest with its checksums recomputed, then loads it. A source path
    // holding "..", starting with "/" or ".", or naming skill.json is Invalid.
    // Creating folders and writing files throw the file system's error; a failed
    // write leaves what it had written.
    static SkillPackage write(const SkillManifest& manifest,
                              const std::map<std::string, std::string>& sources,
                              const std::filesystem::path& folder);

    static std::string sha256(std::string_view bytes);

    // The package files below `folder`, sorted: regular files except the top
    // skill.json and entries whose relative path starts with ".". Links are
    // never followed and fail the whole call with Invalid; a folder that cannot
    // be enumerated is Io "cannot read <root>".
    static std::vector<std::string> files(const std::filesystem::path& folder);
    // files() with the SHA-256 of each; a file that cannot be read is Io.
    static std::map<std::string, std::string> checksums(const std::filesystem::path& folder);

    // The digest of verified checksums together with the manifest's id,
    // version and permissions.
    static std::string digestOf(const std::map<std::string, std::string>& checksums,
                                const SkillManifest& manifest);
};

} // namespace tarq::skills
