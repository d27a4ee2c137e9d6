#pragma once

#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace tarq::skills {

// The one error type of the skills module. `what()` is the text a person or a
// model reads: "Invalid skill: …" with the problems joined by "; ", "Skill not
// found: …", the checksum sentence, or an I/O message alone.
class SkillError : public std::exception {
public:
    struct Invalid {
        std::vector<std::string> problems;
        bool operator==(const Invalid&) const = default;
    };
    struct NotFound {
        std::string what;
        bool operator==(const NotFound&) const = default;
    };
    struct ChecksumMismatch {
        std::string path;
        bool operator==(const ChecksumMismatch&) const = default;
    };
    struct Io {
        std::string message;
        bool operator==(const Io&) const = default;
    };
    using Case = std::variant<Invalid, NotFound, ChecksumMismatch, Io>;

    explicit SkillError(Case errorCase);
    static SkillError invalid(std::vector<std::string> problems);
    static SkillError invalid(std::string problem) { return invalid(std::vector{std::move(problem)}); }
    static SkillError notFound(std::string what);
    static SkillError checksumMismatch(std::string path);
    static SkillError io(std::string message);

    const Case& errorCase() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    const char* what() const noexcept override { return m_description.c_str(); }
    const std::string& description() const noexcept { return m_description; }
    bool operator==(const SkillError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
    std::string m_description;
};

} // namespace tarq::skills
