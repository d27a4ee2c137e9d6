#include "tools/ToolRegistry.h"

#include <cassert>
#include <optional>
#include <set>

namespace tarq::tools {

namespace {

std::string describe(const ToolRegistryError::Case& errorCase) {
    if (const auto* duplicate = std::get_if<ToolRegistryError::DuplicateIdentifier>(&errorCase))
        return "A tool named " + duplicate->identifier + " is already registered";
    const auto& invalid = std::get<ToolRegistryError::InvalidManifest>(errorCase);
    std::string text = "Manifest of " + invalid.identifier + " is invalid: ";
    for (std::size_t index = 0; index < invalid.problems.size(); ++index) {
        if (index > 0)
            text += "; ";
        text += invalid.problems[index];
    }
    return text;
}

// The manifest's problems and the identifier mismatch, as the error they make.
std::optional<ToolRegistryError> problemsOf(const TARQTool& tool) {
    const auto& manifest = tool.manifest();
    auto problems = manifest.problems();
    auto identifier = tool.identifier();
    if (identifier != manifest.identifier)
        problems.emplace_back("identifier differs from manifest.identifier");
    if (problems.empty())
        return std::nullopt;
    return ToolRegistryError(
        ToolRegistryError::InvalidManifest{std::move(identifier), std::move(problems)});
}

// Each tool's identifier and problems, in list order.
struct Checked {
    std::vector<std::string> identifiers;
    std::vector<std::optional<ToolRegistryError>> problems;
};

Checked checked(const std::vector<std::shared_ptr<const TARQTool>>& tools) {
    Checked found;
    for (const auto& tool : tools) {
        assert(tool && "a registered tool exists");
        found.identifiers.push_back(tool->identifier());
        found.problems.push_back(problemsOf(*tool));
    }
    return found;
}

ToolRegistryError duplicate(std::string identifier) {
    return ToolRegistryError(ToolRegistryError::DuplicateIdentifier{std::move(identifier)});
}

} // namespace

ToolRegistryError::ToolRegistryError(Case errorCase)
    : m_case(std::move(errorCase)), m_description(describe(m_case)) {}

void ToolRegistry::registerTool(std::shared_ptr<const TARQTool> tool) {
    registerAll({std::move(tool)});
}

void ToolRegistry::registerAll(const std::vector<std::shared_ptr<const TARQTool>>& tools) {
    // Checked before the lock, since it calls into the tools; thrown in list order below.
    const auto [identifiers, problems] = checked(tools);
    std::lock_guard lock(m_mutex);
    std::set<std::string, std::less<>> seen;
    for (std::size_t index = 0; index < tools.size(); ++index) {
        if (problems[index])
            throw *problems[index];
        if (m_tools.contains(identifiers[index]) || !seen.insert(identifiers[index]).second)
            throw duplicate(identifiers[index]);
    }
    for (std::size_t index = 0; index < tools.size(); ++index)
        m_tools.emplace(identifiers[index], tools[index]);
    if (!tools.empty()) {
        ++m_generation;
        m_snapshot.reset();
    }
}

bool ToolRegistry::unregister(const std::string& identifier) {
    std::lock_guard lock(m_mutex);
    if (m_tools.erase(identifier) == 0)
        return false;
    ++m_generation;
    m_snapshot.reset();
    return true;
}

std::vector<ToolRegistryError>
ToolRegistry::replacePrefixed(std::string_view prefix, const std::vector<std::shared_ptr<const TARQTool>>& tools) {
    // Checked before the lock, since it calls into the tools.
    const auto [identifiers, problems] = checked(tools);
    std::vector<ToolRegistryError> errors;
    std::lock_guard lock(m_mutex);
    const auto removed =
        std::erase_if(m_tools, [&](const auto& entry) { return std::string_view(entry.first).starts_with(prefix); });
    std::size_t added = 0;
    for (std::size_t index = 0; index < tools.size(); ++index) {
        if (problems[index])
            errors.push_back(std::move(*problems[index]));
        else if (!m_tools.emplace(identifiers[index], tools[index]).second)
            errors.push_back(duplicate(identifiers[index]));
        else
            ++added;
    }
    if (removed > 0 || added > 0) {
        ++m_generation;
        m_snapshot.reset();
    }
    return errors;
}

std::shared_ptr<const TARQTool> ToolRegistry::tool(const std::string& identifier) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_tools.find(identifier);
    return found == m_tools.end() ? nullptr : found->second;
}

std::vector<ToolManifest> ToolRegistry::manifests() const {
    return *manifestSnapshot();
}

std::shared_ptr<const std::vector<ToolManifest>> ToolRegistry::manifestSnapshot() const {
    std::vector<std::shared_ptr<const TARQTool>> tools;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_snapshot)
            return m_snapshot;
        generation = m_generation;
        for (const auto& [identifier, tool] : m_tools)
            tools.push_back(tool);
    }
    // Built outside the lock, since it calls into the tools. The map's byte order
    // of keys is the order of the manifests' identifiers.
    auto found = std::make_shared<std::vector<ToolManifest>>();
    found->reserve(tools.size());
    for (const auto& tool : tools)
        found->push_back(tool->manifest());
    std::shared_ptr<const std::vector<ToolManifest>> snapshot = std::move(found);
    std::lock_guard lock(m_mutex);
    // A change while building makes this list stale for later readers, though
    // it is still a true view of the registry at the time of the call.
    if (generation == m_generation && !m_snapshot)
        m_snapshot = snapshot;
    return snapshot;
}

std::vector<ToolManifest> ToolRegistry::manifests(const std::string& family) const {
    auto found = manifests();
    std::erase_if(found, [&](const ToolManifest& manifest) { return manifest.family != family; });
    return found;
}

std::size_t ToolRegistry::count() const {
    std::lock_guard lock(m_mutex);
    return m_tools.size();
}

} // namespace tarq::tools
