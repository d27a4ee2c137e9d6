#pragma once

#include "core/JSONValue.h"

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::workflow {

// The seven postconditions an agent step expects and a verify step checks.
// Values are held as written; interpolation and checking belong to the engine.

struct FileExistsAssertion {
    std::string path;
    friend bool operator==(const FileExistsAssertion&, const FileExistsAssertion&) = default;
};

// A file larger than zero bytes.
struct FileNonEmptyAssertion {
    std::string path;
    friend bool operator==(const FileNonEmptyAssertion&, const FileNonEmptyAssertion&) = default;
};

struct FileContainsAssertion {
    std::string path;
    std::string text;
    friend bool operator==(const FileContainsAssertion&, const FileContainsAssertion&) = default;
};

// A folder with at least one entry.
struct DirNonEmptyAssertion {
    std::string path;
    friend bool operator==(const DirNonEmptyAssertion&, const DirNonEmptyAssertion&) = default;
};

// Equal after interpolation. Order matters for equality of the assertion
// itself: (a, b) and (b, a) are different values.
struct EqualsAssertion {
    JSONValue first;
    JSONValue second;
    friend bool operator==(const EqualsAssertion&, const EqualsAssertion&) = default;
};

// An expression text or a literal value that must be truthy.
struct TruthyAssertion {
    JSONValue value;
    friend bool operator==(const TruthyAssertion&, const TruthyAssertion&) = default;
};

// The step with this id, upstream of the check, succeeded.
struct StepSucceededAssertion {
    std::string stepID;
    friend bool operator==(const StepSucceededAssertion&, const StepSucceededAssertion&) = default;
};

// Cases in declaration order; equal only for the same case with equal payloads.
struct WorkflowAssertion
    : std::variant<FileExistsAssertion, FileNonEmptyAssertion, FileContainsAssertion,
                   DirNonEmptyAssertion, EqualsAssertion, TruthyAssertion, StepSucceededAssertion> {
    using variant::variant;

    // The kind names in case order; also the keys that introduce an assertion
    // in a document.
    static constexpr std::array<std::string_view, 7> kindNames = {
        "fileExists", "fileNonEmpty", "fileContains", "dirNonEmpty",
        "equals",     "truthy",       "stepSucceeded"};

    std::string_view kindName() const noexcept { return kindNames[index()]; }

    friend bool operator==(const WorkflowAssertion&, const WorkflowAssertion&) = default;
};

} // namespace tarq::workflow
