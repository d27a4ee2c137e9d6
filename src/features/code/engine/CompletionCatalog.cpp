#include "features/code/engine/CompletionCatalog.h"

#include "features/code/engine/TextEncoding.h"
#include "features/code/engine/YAMLLines.h"

#include "core/Regex.h"

#include <algorithm>
#include <unordered_set>

namespace tarq::features::code {

namespace {

// Keeps the first occurrence of each name in order; the set makes a long
// workflow's many ids linear to collect.
struct OrderedNames {
    std::vector<std::u16string>& list;
    std::unordered_set<std::u16string_view> seen;

    void add(std::u16string_view name) {
        if (seen.insert(name).second)
            list.emplace_back(name);
    }
};

// A JSON text's step ids: every quoted "id" member, the metadata's included.
void addJSONStepIDs(std::u16string_view text, std::vector<std::u16string>& stepIDs) {
    OrderedNames ids{stepIDs, {}};
    static const auto pattern = Regex::compile(R"re("id"\s*:\s*"([A-Za-z_][A-Za-z0-9_-]*)")re");
    if (!pattern || text.find(u"\"steps\"") == std::u16string_view::npos)
        return;
    const auto matches = pattern->findAll(text);
    if (!matches)
        return;
    for (const auto& match : *matches) {
        const auto& group = *match.groups[0];
        ids.add(text.substr(group.begin, group.end - group.begin));
    }
}

} // namespace

std::span<const ToolManifest> CompletionCatalog::toolList() const noexcept {
    return tools ? std::span<const ToolManifest>(*tools) : std::span<const ToolManifest>();
}

const ToolManifest* CompletionCatalog::tool(std::u16string_view identifier) const {
    if (identifier.empty())
        return nullptr;
    const auto wanted = toUTF8(identifier);
    const auto list = toolList();
    const auto found = std::ranges::find(list, wanted, &ToolManifest::identifier);
    return found == list.end() ? nullptr : &*found;
}

CompletionCatalog CompletionCatalog::scrape(std::u16string_view text,
                                            std::shared_ptr<const std::vector<ToolManifest>> tools,
                                            std::vector<std::u16string> agents) {
    CompletionCatalog catalog;
    catalog.tools = std::move(tools);
    catalog.agents = std::move(agents);

    std::u16string_view section;
    int sectionColumn = -1;
    std::optional<std::u16string_view> currentStep;
    OrderedNames stepIDs{catalog.stepIDs, {}};
    for (const auto& line : YAMLLines(text).lines) {
        if (line.blank)
            continue;
        if (sectionColumn >= 0 && line.keyColumn <= sectionColumn &&
            (!line.dashColumn || *line.dashColumn < sectionColumn)) {
            section = {};
            sectionColumn = -1;
        }
        if ((line.key == u"parameters" || line.key == u"variables") && line.value.empty()) {
            section = line.key;
            sectionColumn = line.keyColumn;
            continue;
        }
        if (section == u"parameters") {
            if (line.key == u"name" && !line.value.empty())
                catalog.parameters.emplace_back(unquote(line.value));
        } else if (section == u"variables") {
            if (!line.key.empty() && line.keyColumn == sectionColumn + 2)
                catalog.variables.emplace_back(line.key);
        } else if (line.dashColumn && line.key == u"id" && !line.value.empty()) {
            currentStep = unquote(line.value);
            stepIDs.add(*currentStep);
        }
        if (line.key == u"tool" && !line.value.empty() && currentStep)
            catalog.stepTools.insert_or_assign(std::u16string(*currentStep), unquote(line.value));
    }
    if (catalog.stepIDs.empty())
        addJSONStepIDs(text, catalog.stepIDs);
    return catalog;
}

} // namespace tarq::features::code
