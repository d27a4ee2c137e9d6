#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace tarq::persistence {

// The store's own error, raised beside SQLiteError by the store's checks.
// `what()` is the full sentence a user reads. Two errors are equal when their
// case and payload are equal.
class StoreError : public std::exception {
public:
    // The file's schema is newer than the newest migration this build knows.
    struct NewerSchema {
        std::int64_t found = 0;
        std::int64_t supported = 0;
        bool operator==(const NewerSchema&) const = default;
    };
    struct NotFound {
        std::string what; // the thing missing, as it starts a sentence: "Workflow x"
        bool operator==(const NotFound&) const = default;
    };
    struct InvalidArgument {
        std::string message; // shown unchanged
        bool operator==(const InvalidArgument&) const = default;
    };
    struct InvalidBundle {
        std::string detail;
        bool operator==(const InvalidBundle&) const = default;
    };
    struct FileExists {
        std::string path;
        bool operator==(const FileExists&) const = default;
    };
    struct Encoding {
        std::string detail;
        bool operator==(const Encoding&) const = default;
    };

    using Case =
        std::variant<NewerSchema, NotFound, InvalidArgument, InvalidBundle, FileExists, Encoding>;

    explicit StoreError(Case errorCase);
    static StoreError newerSchema(std::int64_t found, std::int64_t supported);
    static StoreError notFound(std::string what);
    static StoreError invalidArgument(std::string message);
    static StoreError invalidBundle(std::string detail);
    static StoreError fileExists(std::string path);
    static StoreError encoding(std::string detail);

    const Case& errorCase() const noexcept { return m_case; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const StoreError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
    std::string m_description; // what() of m_case, built once
};

} // namespace tarq::persistence
