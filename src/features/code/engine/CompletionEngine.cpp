#include "features/code/engine/CompletionEngine.h"

#include "features/code/engine/TextEncoding.h"

#include "core/Unicode.h"
#include "workflow/expression/WorkflowExpression.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>

namespace tarq::features::code {

namespace {

using Kind = CompletionItem::Kind;
using Entry = CompletionEngine::Entry;
namespace cc = completion_context;

bool contains(const std::vector<std::u16string>& list, std::u16string_view name) {
    return std::ranges::find(list, name) != list.end();
}

std::u16string descriptionOf(const JSONValue* property) {
    const JSONValue* description = property == nullptr ? nullptr : property->find("description");
    const std::string* text = description == nullptr ? nullptr : description->asString();
    return text == nullptr ? std::u16string() : toUTF16(*text);
}

std::u16string withColon(std::u16string_view name) {
    std::u16string text(name);
    text += u": ";
    return text;
}

std::u16string joined(std::u16string_view head, std::u16string_view tail) {
    std::u16string text(head);
    text += tail;
    return text;
}

std::vector<CompletionItem> toolItems(const CompletionCatalog& catalog) {
    std::vector<const ToolManifest*> tools;
    for (const auto& tool : catalog.toolList())
        tools.push_back(&tool);
    std::ranges::stable_sort(tools, {}, &ToolManifest::identifier);
    std::vector<CompletionItem> items;
    for (const ToolManifest* tool : tools) {
        const auto detail = fmt::format("tier {} \u00b7 {}", static_cast<int>(tool->defaultTier),
                                        enumName(tool->sideEffect));
        items.emplace_back(toUTF16(tool->identifier), std::nullopt, toUTF16(detail),
                           toUTF16(tool->summary), Kind::tool);
    }
    return items;
}

std::vector<CompletionItem> argumentItems(const cc::ArgumentName& context,
                                          const CompletionCatalog& catalog) {
    std::vector<CompletionItem> items;
    const ToolManifest* tool = catalog.tool(context.tool);
    if (tool == nullptr)
        return items;
    const JSONValue& schema = tool->inputSchema.raw();
    const auto order = CompletionEngine::propertyOrder(schema);
    for (std::size_t index = 0; index < order.names.size(); ++index) {
        const auto& name = order.names[index];
        auto label = toUTF16(name);
        if (contains(context.existing, label))
            continue;
        const JSONValue* property = schema.find("properties")->find(name);
        auto detail = toUTF16(CompletionEngine::typeDescription(property));
        if (index < order.requiredCount)
            detail += u" \u00b7 required";
        items.emplace_back(label, withColon(label), std::move(detail), descriptionOf(property),
                           Kind::argument);
    }
    return items;
}

std::u16string stepDetail(const CompletionCatalog& catalog, const std::u16string& id) {
    const auto found = catalog.stepTools.find(id);
    return found == catalog.stepTools.end() ? std::u16string(u"step") : found->second;
}

std::vector<CompletionItem> stepReferenceItems(const cc::StepReference& context,
                                               const CompletionCatalog& catalog) {
    std::vector<CompletionItem> items;
    for (const auto& id : catalog.stepIDs) {
        if (id == context.currentStep || contains(context.listed, id))
            continue;
        items.emplace_back(id, std::nullopt, stepDetail(catalog, id), u"", Kind::step);
    }
    return items;
}

std::vector<CompletionItem> expressionRootItems() {
    std::vector<CompletionItem> items;
    for (const auto& [root, documentation] : CompletionEngine::expressionRootDocs())
        items.emplace_back(std::u16string(root), joined(root, u"."), u"root",
                           std::u16string(documentation), Kind::variable);
    for (const auto name : workflow::WorkflowExpression::functionNames) {
        const auto label = toUTF16(name);
        items.emplace_back(label, joined(label, u"("), u"function", u"", Kind::function);
    }
    for (const auto constant : {u"true", u"false", u"null"})
        items.emplace_back(constant, std::nullopt, u"constant", u"", Kind::keyword);
    return items;
}

std::vector<CompletionItem> namesAs(const std::vector<std::u16string>& names,
                                    std::u16string_view detail) {
    std::vector<CompletionItem> items;
    for (const auto& name : names)
        items.emplace_back(name, std::nullopt, std::u16string(detail), u"", Kind::variable);
    return items;
}

std::vector<CompletionItem> expressionMemberItems(const cc::ExpressionMember& context,
                                                  const CompletionCatalog& catalog) {
    const auto& path = context.path;
    if (path.size() == 1 && path[0] == u"params")
        return namesAs(catalog.parameters, u"parameter");
    if (path.size() == 1 && path[0] == u"vars")
        return namesAs(catalog.variables, u"variable");
    if (path.size() == 1 && path[0] == u"env") {
        std::vector<std::u16string> names; // the set is ordered already
        for (const auto& name : workflow::WorkflowExpression::environmentAllowlist())
            names.push_back(toUTF16(name));
        return namesAs(names, u"environment");
    }
    std::vector<CompletionItem> items;
    if (path.empty() || path[0] != u"steps")
        return items;
    if (path.size() == 1) {
        for (const auto& id : catalog.stepIDs)
            items.emplace_back(id, std::nullopt, stepDetail(catalog, id), u"", Kind::step);
        return items;
    }
    if (path.size() == 2) {
        for (const auto& [member, documentation] : CompletionEngine::stepResultMembers())
            items.emplace_back(std::u16string(member), std::nullopt, u"step result",
                               std::u16string(documentation), Kind::variable);
        return items;
    }
    if (path.size() != 3 || path[2] != u"output")
        return items;
    const auto stepTool = catalog.stepTools.find(path[1]);
    const ToolManifest* tool =
        stepTool == catalog.stepTools.end() ? nullptr : catalog.tool(stepTool->second);
    if (tool == nullptr)
        return items;
    const JSONValue* properties = tool->outputSchema.raw().find("properties");
    if (properties == nullptr || !properties->isObject())
        return items;
    for (const auto& [name, property] : *properties->asObject())
        items.emplace_back(toUTF16(name), std::nullopt,
                           toUTF16(CompletionEngine::typeDescription(&property)),
                           descriptionOf(&property), Kind::variable);
    return items;
}

std::vector<CompletionItem> stepKeyItems(const cc::StepKey& context) {
    struct Candidate {
        std::u16string_view name;
        std::u16string_view documentation;
        std::u16string_view detail;
    };
    std::vector<Candidate> entries;
    if (!contains(context.existing, u"id"))
        entries.push_back({u"id", u"Unique identifier of the step", u"field"});
    const auto& kinds = CompletionEngine::stepKinds();
    const auto kind = std::ranges::find_if(
        kinds, [&](const Entry& entry) { return contains(context.existing, entry.first); });
    if (kind != kinds.end()) {
        const auto& fields = CompletionEngine::kindFields();
        if (const auto own = fields.find(kind->first); own != fields.end())
            for (const auto& [name, documentation] : own->second)
                entries.push_back({name, documentation, kind->first});
    } else {
        for (const auto& [name, documentation] : kinds)
            entries.push_back({name, documentation, u"step kind"});
    }
    for (const auto& [name, documentation] : CompletionEngine::commonStepFields())
        if (name != u"id")
            entries.push_back({name, documentation, u"field"});

    std::vector<CompletionItem> items;
    for (const auto& entry : entries) {
        if (contains(context.existing, entry.name))
            continue;
        items.emplace_back(std::u16string(entry.name), withColon(entry.name),
                           std::u16string(entry.detail), std::u16string(entry.documentation),
                           entry.detail == u"step kind" ? Kind::keyword : Kind::key);
    }
    return items;
}

std::vector<CompletionItem> mappingKeyItems(const cc::MappingKey& context) {
    std::vector<CompletionItem> items;
    const auto& mappings = CompletionEngine::mappingKeys();
    const auto keys = mappings.find(context.parent);
    if (keys == mappings.end())
        return items;
    const std::u16string detail = context.parent.empty() ? u"document" : context.parent;
    // The document's two keys that take one value only come with it, so that
    // Return after them starts the next key rather than a nested block.
    const auto fixedValue = [&](std::u16string_view key) -> std::u16string_view {
        if (!context.parent.empty())
            return {};
        if (key == u"apiVersion")
            return u"tarqsys/v1";
        if (key == u"kind")
            return u"Automation";
        return {};
    };
    for (const auto& [key, documentation] : keys->second) {
        if (contains(context.existing, key))
            continue;
        items.emplace_back(std::u16string(key), withColon(key) + std::u16string(fixedValue(key)),
                           detail, std::u16string(documentation), Kind::key);
    }
    return items;
}

// Prefix matches first, then the other items that contain the prefix, both
// ignoring case; nothing when the one remaining item is what was typed.
std::vector<CompletionItem> rank(std::vector<CompletionItem> items, std::u16string_view prefix) {
    if (prefix.empty())
        return items;
    const auto needle = unicode::lowercased(prefix);
    std::vector<CompletionItem> starting;
    std::vector<CompletionItem> containing;
    for (auto& item : items) {
        const auto label = unicode::lowercased(item.label);
        if (label.starts_with(needle))
            starting.push_back(std::move(item));
        else if (label.find(needle) != std::u16string::npos)
            containing.push_back(std::move(item));
    }
    std::ranges::move(containing, std::back_inserter(starting));
    if (starting.size() == 1 && starting.front().insertText == prefix)
        starting.clear();
    return starting;
}

struct Candidates {
    const CompletionCatalog& catalog;
    std::vector<CompletionItem> operator()(const cc::None&) const { return {}; }
    std::vector<CompletionItem> operator()(const cc::ToolID&) const { return toolItems(catalog); }
    std::vector<CompletionItem> operator()(const cc::ArgumentName& context) const {
        return argumentItems(context, catalog);
    }
    std::vector<CompletionItem> operator()(const cc::StepReference& context) const {
        return stepReferenceItems(context, catalog);
    }
    std::vector<CompletionItem> operator()(const cc::ExpressionRoot&) const {
        return expressionRootItems();
    }
    std::vector<CompletionItem> operator()(const cc::ExpressionMember& context) const {
        return expressionMemberItems(context, catalog);
    }
    std::vector<CompletionItem> operator()(const cc::StepKey& context) const {
        return stepKeyItems(context);
    }
    std::vector<CompletionItem> operator()(const cc::MappingKey& context) const {
        return mappingKeyItems(context);
    }
};

} // namespace

std::vector<CompletionItem> CompletionEngine::candidates(const CompletionContext& context,
                                                         const CompletionCatalog& catalog) {
    if (std::holds_alternative<cc::None>(context))
        return {};
    return rank(std::visit(Candidates{catalog}, context), completionPrefix(context));
}

CompletionEngine::PropertyOrder CompletionEngine::propertyOrder(const JSONValue& schema) {
    PropertyOrder order;
    const JSONValue* properties = schema.find("properties");
    if (properties == nullptr || !properties->isObject())
        return order;
    const auto isListed = [&](const std::string& name) {
        return std::ranges::find(order.names, name) != order.names.end();
    };
    if (const JSONValue* required = schema.find("required"); required != nullptr && required->isArray())
        for (const auto& element : *required->asArray())
            if (const std::string* name = element.asString();
                name != nullptr && properties->find(*name) != nullptr && !isListed(*name))
                order.names.push_back(*name);
    order.requiredCount = order.names.size();
    const auto required = static_cast<std::ptrdiff_t>(order.requiredCount);
    for (const auto& [name, property] : *properties->asObject()) // keys ascending
        if (std::find(order.names.begin(), order.names.begin() + required, name) ==
            order.names.begin() + required)
            order.names.push_back(name);
    return order;
}

std::string CompletionEngine::typeDescription(const JSONValue* node) {
    if (node == nullptr)
        return {};
    const JSONValue* type = node->find("type");
    if (type == nullptr || !type->isString())
        return "any";
    const std::string& name = *type->asString();
    if (name == "array") {
        const JSONValue* items = node->find("items");
        const JSONValue* itemType = items == nullptr ? nullptr : items->find("type");
        if (itemType != nullptr && itemType->isString())
            return "[" + *itemType->asString() + "]";
    }
    if (const JSONValue* choices = node->find("enum"); choices != nullptr && choices->isArray()) {
        std::vector<std::string> names;
        for (const auto& choice : *choices->asArray())
            if (const std::string* text = choice.asString())
                names.push_back(*text);
        return fmt::format("{}", fmt::join(names, " | "));
    }
    return name;
}

} // namespace tarq::features::code
