#pragma once

#include "workflow/validation/Validation.h"
#include "workflow/validation/WorkflowValidator.h"

#include "workflow/document/tests/DecoderTesting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow::testing {

using Lines = std::vector<std::string>;

inline constexpr std::string_view kDocumentHeader =
    "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: flow, name: Flow}\nspec:\n";

// A document from a spec body (two-space indentation) that must decode cleanly.
inline WorkflowDocument validDocument(std::string_view specBody) {
    const auto decoded = decodeText(std::string(kDocumentHeader) + std::string(specBody));
    for (const auto& diagnostic : decoded.diagnostics)
        ADD_FAILURE() << "decoder: " << brief(diagnostic) << "\n" << specBody;
    return decoded.document.value_or(WorkflowDocument{});
}

// "severity code [step or -] path | message"; also checks that the validator
// left the position to the codec.
inline std::string line(const WorkflowDiagnostic& diagnostic) {
    EXPECT_EQ(diagnostic.line, 0) << diagnostic.message;
    EXPECT_EQ(diagnostic.column, 0) << diagnostic.message;
    return fmt::format("{} {} [{}] {} | {}", rawValue(diagnostic.severity), diagnostic.code,
                       diagnostic.stepID.value_or("-"), diagnostic.path, diagnostic.message);
}

inline Lines lines(const std::vector<WorkflowDiagnostic>& diagnostics) {
    Lines out;
    for (const auto& diagnostic : diagnostics)
        out.push_back(line(diagnostic));
    return out;
}

// A manifest with what the validator reads of it: identifier, input schema
// and idempotence.
inline ToolManifest tool(std::string identifier,
                         const std::map<std::string, JSONSchema>& properties = {},
                         std::vector<std::string> required = {}, bool additional = true,
                         bool idempotent = true) {
    ToolManifest manifest;
    manifest.family = identifier.substr(0, identifier.find('.'));
    manifest.identifier = std::move(identifier);
    manifest.inputSchema = JSONSchema::object(properties, std::move(required), additional);
    manifest.idempotent = idempotent;
    return manifest;
}

// The tools the validator tests use: the argument names that the permission
// checks read, with string schemas.
inline std::vector<ToolManifest> catalogue() {
    const auto text = JSONSchema::string();
    const auto texts = JSONSchema::array(JSONSchema::string());
    return {
        tool("filesystem.read", {{"path", text}}, {"path"}, false),
        tool("filesystem.list", {{"path", text}, {"paths", texts}}),
        tool("filesystem.write", {{"path", text}, {"content", text}}, {"path", "content"}, false,
             false),
        tool("filesystem.move", {{"source", text}, {"paths", texts}, {"destination", text}}, {},
             true, false),
        tool("filesystem.delete", {{"path", text}, {"paths", texts}}, {}, true, false),
        tool("http.request", {{"url", text}}, {"url"}, true, false),
        tool("browser.open", {{"url", text}}),
        tool("shell.run", {{"executable", text}, {"args", texts}}, {"executable"}, true, false),
        tool("python.run", {{"code", text}}, {}, true, false),
        tool("notifications.post", {{"message", text}}, {}, true, false),
        tool("clipboard.read"),
        tool("clipboard.write", {}, {}, true, false),
        tool("screen.capture", {{"destination", text}}),
        tool("system.launchApp", {{"bundleID", text}}, {}, true, false),
        tool("accessibility.press", {{"bundleID", text}}, {}, true, false),
        tool("accessibility.status", {{"bundleID", text}}),
        tool("git.status", {{"path", text}}),
        tool("git.commit", {{"path", text}, {"message", text}}, {}, true, false),
        tool("git.createPatch", {{"path", text}}),
        tool("skill.run", {{"path", text}}),
    };
}

inline const std::vector<std::string> kAgents = {"writer"};
inline const std::vector<std::string> kWorkflows = {"cleanup", "Clean Up"};

inline Lines validate(const WorkflowDocument& document,
                      const std::vector<ToolManifest>& tools = catalogue()) {
    return lines(WorkflowValidator::validate(document, tools, kAgents, kWorkflows));
}

inline Lines validate(std::string_view specBody,
                      const std::vector<ToolManifest>& tools = catalogue()) {
    return validate(validDocument(specBody), tools);
}

// A table row: a spec body and every diagnostic it must give, in order.
struct ValidationRow {
    const char* label;
    std::string body;
    Lines expected;
};

inline void expectValidation(std::initializer_list<ValidationRow> rows) {
    for (const auto& row : rows)
        EXPECT_EQ(validate(row.body), row.expected) << row.label;
}

} // namespace tarq::workflow::testing
