#pragma once

#include <filesystem>

namespace tarq::services {

// The data folder and the fixed names inside it. A plain value compared by
// its root alone; the members only join names and never touch the disk,
// except prepare().
struct TARQPaths {
    std::filesystem::path root;

    // The default data folder: $TARQ_DATA_DIR when set and not empty, taken as
    // it stands (a relative path stays relative to the current folder), else
    // $XDG_DATA_HOME (default ~/.local/share) + "/TARQ Automation". Read from
    // the environment on each call.
    static TARQPaths defaultPaths();

    std::filesystem::path database() const { return root / "tarq.sqlite"; }
    std::filesystem::path auditLog() const { return root / "audit.jsonl"; }
    std::filesystem::path artifacts() const { return root / "artifacts"; }
    std::filesystem::path skills() const { return root / "skills"; }
    std::filesystem::path pythonEnv() const { return root / "python-env"; }
    std::filesystem::path scratch() const { return root / "workspace"; }

    // Creates the data folder, "artifacts", "skills" and "workspace" (in that
    // order, with missing parents; existing ones are fine) and makes the data
    // folder private to its owner (0700), also when it had been widened.
    // Nothing else is created. Throws std::filesystem::filesystem_error as the
    // file system reports it; later folders are then not attempted.
    void prepare() const;

    bool operator==(const TARQPaths&) const = default;
};

} // namespace tarq::services
