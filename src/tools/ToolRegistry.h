#pragma once

#include "core/ToolContracts.h"
#include "core/ToolManifest.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <vector>

namespace tarq::tools {

// Why a tool was not admitted. `what()` is the user-facing description, which
// ends without a full stop. Equal when case and payload are equal.
class ToolRegistryError : public std::exception {
public:
    // "A tool named <id> is already registered"
    struct DuplicateIdentifier {
        std::string identifier;
        bool operator==(const DuplicateIdentifier&) const = default;
    };
    // "Manifest of <id> is invalid: <problems joined by "; ">"
    struct InvalidManifest {
        std::string identifier;
        std::vector<std::string> problems;
        bool operator==(const InvalidManifest&) const = default;
    };
    using Case = std::variant<DuplicateIdentifier, InvalidManifest>;

    explicit ToolRegistryError(Case errorCase);

    const Case& errorCase() const noexcept { return m_case; }
    template <class T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const ToolRegistryError& other) const { return m_case == other.m_case; }

private:
    Case m_case;
    std::string m_description;
};

// Every tool the system can run, keyed by identifier: the one place where a
// tool is admitted. Each tool's manifest is checked on the way in, identifiers
// are unique, and a list is admitted whole or not at all; replacing a tool is
// unregister, then register. One registry lives as long as the process.
// Callable from any thread; a batch is atomic for every reader. Tools are
// shared with the calls that run them, so an unregistered tool lives on until
// its last call ends.
class ToolRegistry {
public:
    ToolRegistry() = default;
    ToolRegistry(const ToolRegistry&) = delete;
    ToolRegistry& operator=(const ToolRegistry&) = delete;

    // Throws ToolRegistryError: InvalidManifest when the manifest has problems
    // or the tool's identifier differs from its manifest's (that problem comes
    // last); DuplicateIdentifier when the identifier is taken. A null tool is a bug.
    void registerTool(std::shared_ptr<const TARQTool> tool);
    // All or nothing. Tools are checked in list order and the first failure
    // decides: for one tool its manifest, then the registry, then the tools
    // before it in the list. An empty list changes nothing.
    void registerAll(const std::vector<std::shared_ptr<const TARQTool>>& tools);
    // True when a tool was removed.
    bool unregister(const std::string& identifier);
    // Puts `tools` in place of every tool whose identifier starts with
    // `prefix`, in one step: a reader sees the old set or the new one, never
    // a registry without either. A tool that fails registerTool's checks
    // (against the tools kept and those before it in the list) is left out,
    // and its error returned in list order.
    std::vector<ToolRegistryError> replacePrefixed(std::string_view prefix,
                                                   const std::vector<std::shared_ptr<const TARQTool>>& tools);

    // Null when none is registered under that identifier.
    std::shared_ptr<const TARQTool> tool(const std::string& identifier) const;
    // Every manifest, by identifier in ascending byte order.
    std::vector<ToolManifest> manifests() const;
    // The same list without a copy: shared, immutable, and kept until the next
    // registration or removal, after which it no longer follows the registry.
    std::shared_ptr<const std::vector<ToolManifest>> manifestSnapshot() const;
    // Those whose family equals `family` exactly, in the same order.
    std::vector<ToolManifest> manifests(const std::string& family) const;
    std::size_t count() const;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::map<std::string, std::shared_ptr<const TARQTool>> m_tools;
    std::uint64_t m_generation = 0; // counts the changes of m_tools
    // The manifests of m_tools at m_generation; null until asked for after a change.
    mutable std::shared_ptr<const std::vector<ToolManifest>> m_snapshot;
};

} // namespace tarq::tools
