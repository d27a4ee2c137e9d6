#pragma once

#include "workflow/graph/WorkflowGraph.h"

#include "workflow/document/WorkflowCodec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

} // namespace tarq::workflow::graph_testing
