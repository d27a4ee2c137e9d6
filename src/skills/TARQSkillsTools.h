#pragma once

#include "skills/SkillStore.h"

#include "core/ToolContracts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::skills {

// "skills.propose": writes, analyses and tests a draft skill from an agent's
// manifest fields and source; installs nothing. Immutable; the store outlives it.
class SkillsProposeTool : public TARQTool {
public:
    explicit SkillsProposeTool(SkillStore& store);
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input, const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    SkillStore& m_store;
    ToolManifest m_manifest;
};

// "skills.install": installs a draft once the user approved the description its
// requirements give, read from the draft index without waiting for the store.
class SkillsInstallTool : public TARQTool {
public:
    using Lookup = std::function<std::optional<SkillDraft>(const std::string&)>;
    SkillsInstallTool(SkillStore& store, Lookup lookup);
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input, const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    SkillStore& m_store;
    Lookup m_lookup;
    ToolManifest m_manifest;
};

// "skills.list": the installed skills and the pending drafts.
class SkillsListTool : public TARQTool {
public:
    explicit SkillsListTool(SkillStore& store);
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input, const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    SkillStore& m_store;
    ToolManifest m_manifest;
};

struct TARQSkillsTools {
    // The propose, install and list tools over `store`, in that order.
    static std::vector<std::shared_ptr<const TARQTool>> all(SkillStore& store);
};

} // namespace tarq::skills
