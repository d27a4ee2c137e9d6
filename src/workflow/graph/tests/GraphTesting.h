#pragma once

#include "workflow/graph/WorkflowEdit.h"
#include "workflow/graph/WorkflowGraph.h"

#include "workflow/document/WorkflowCodec.h"
#include "workflow/validation/WorkflowValidator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow::graph_testing {

using Lines = std::vector<std::string>;

// A document from a spec body written with two-space indentation under "spec:".
inline WorkflowDocument document(std::string_view specBody) {
    return WorkflowCodec::parse(
        fmt::format("apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {{id: flow, name: "
                    "Flow}}\nspec:\n{}",
                    specBody));
}

inline std::string ports(const std::vector<WorkflowGraph::Port>& ports) {
    std::vector<std::string> parts;
    for (const auto& port : ports)
        parts.push_back(port.label.empty() || port.label == port.id
                            ? port.id
                            : fmt::format("{}={}", port.id, port.label));
    return fmt::format("{}", fmt::join(parts, ","));
}

// "id kind/category 'title' 'subtitle' [in] -> [out] @x,y wxh <parent/branch> container"
inline std::string line(const WorkflowGraph::Node& node) {
    std::string place;
    if (node.parentID)
        place = fmt::format(" <{}{}>", *node.parentID, node.branch ? "/" + *node.branch : "");
    return fmt::format("{} {}/{} '{}' '{}' [{}] -> [{}] @{},{} {}x{}{}{}", node.id, node.kind,
                       rawValue(node.category), node.title, node.subtitle, ports(node.inputs),
                       ports(node.outputs), node.x, node.y, node.width, node.height, place,
                       node.isContainer ? " container" : "");
}

// "id: from.port -> to.port kind 'label'"
inline std::string line(const WorkflowGraph::Edge& edge) {
    return fmt::format("{}: {}.{} -> {}.{} {} '{}'", edge.id, edge.from, edge.fromPort, edge.to,
                       edge.toPort, rawValue(edge.kind), edge.label);
}

template <class T> Lines lines(const std::vector<T>& items) {
    Lines out;
    for (const auto& item : items)
        out.push_back(line(item));
    return out;
}

inline std::string position(const WorkflowNodePosition& position) {
    return fmt::format("{},{}", position.x, position.y);
}

// Every list of the document as "scope: id, id<need,need>, ..." joined with
// " | ", the root list's scope written "root".
inline std::string shape(const WorkflowDocument& document) {
    std::vector<std::string> scopes;
    document.forEachList([&](const WorkflowScope& scope, const std::vector<WorkflowStep>& steps) {
        std::vector<std::string> entries;
        for (const auto& step : steps)
            entries.push_back(step.needs.empty()
                                  ? step.id
                                  : fmt::format("{}<{}>", step.id, fmt::join(step.needs, ",")));
        const auto id = scope.id();
        scopes.push_back(fmt::format("{}: {}", id.empty() ? "root" : id, fmt::join(entries, ", ")));
    });
    return fmt::format("{}", fmt::join(scopes, " | "));
}

inline std::map<std::string, std::string> layout(const WorkflowDocument& document) {
    std::map<std::string, std::string> out;
    for (const auto& [id, at] : document.spec.layout)
        out[id] = position(at);
    return out;
}

// An edit's result, checked the way the studio relies on it: no structural
// error, and the same document after writing and reading it as YAML and JSON.
inline WorkflowDocument checked(const WorkflowDocument& result) {
    for (const auto& error : WorkflowValidator::structuralErrors(result))
        ADD_FAILURE() << "structural error: " << error.message;
    for (auto format : {WorkflowFormat::yaml, WorkflowFormat::json}) {
        const auto text = WorkflowCodec::emit(result, format);
        try {
            EXPECT_EQ(WorkflowCodec::parse(text, format), result) << text;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "does not read back: " << error.what() << "\n" << text;
        }
    }
    return result;
}

// The description of the refusal, or "accepted" when the edit succeeded.
inline std::string refusal(const std::function<WorkflowDocument()>& edit) {
    try {
        edit();
        return "accepted";
    } catch (const WorkflowEditError& error) {
        return error.what();
    }
}

} // namespace tarq::workflow::graph_testing
