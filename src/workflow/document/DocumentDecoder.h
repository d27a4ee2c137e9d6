#pragma once

#include "workflow/document/WorkflowDiagnostic.h"
#include "workflow/document/WorkflowDocument.h"
#include "workflow/document/YNode.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// Turns the syntax tree of a workflow text (YAML or JSON, both read by
// YAMLParser, or a tree built from a JSON value) into a WorkflowDocument. It
// never stops at the first problem: every problem becomes an error diagnostic
// (code, message, position, the id of the step being read, model path), the
// faulty part keeps its default or is left out, and the walk goes on. Accepted
// shorthand and legacy forms are recorded as notes saying how the canonical
// writer writes them.
//
// A decoder is made for one document, `decode` is called once, and then the
// diagnostics and notes are read. Never throws for any input tree; the tree's
// depth bounds the recursion (YAMLParser refuses deep trees).
class DocumentDecoder {
public:
    // The keys that give a step its kind, in the order messages list them.
    // "verifier" is a shorthand of "verify".
    static constexpr std::array<std::string_view, 17> stepKindKeys = {
        "tool",  "agent", "verifier", "if",        "switch", "foreach",     "parallel",
        "while", "approval", "delay", "set",       "transform", "verify",   "subworkflow",
        "notify", "fail",  "output"};

    // What decode refused, as far as it could be read: each faulty part at its
    // default or left out, and a step whose kind could not be read standing as
    // a step of no effect with its common fields, so that the rest of the
    // document can still be checked. A check's finding about a part the
    // decoder could not read as written is not about the text: `covers` tells.
    struct Partial {
        WorkflowDocument document;
        // Model paths whose content in `document` is not what the text says.
        std::vector<std::string> unsure;
        // Whether `path` is at or below one of the unsure paths.
        bool covers(std::string_view path) const;
    };

    // The document, or nothing when any problem was found. Call once.
    std::optional<WorkflowDocument> decode(const YNode& root);

    // In the order found; every one has severity error.
    const std::vector<WorkflowDiagnostic>& diagnostics() const noexcept { return m_diagnostics; }
    const std::vector<std::string>& notes() const noexcept { return m_notes; }
    // After a refusal, what could be read; nothing when the root was no
    // mapping or the document was accepted.
    const std::optional<Partial>& partial() const noexcept { return m_partial; }

private:
    // The frame over one mapping while it is read: which keys were taken, so
    // that `finish` can report the rest. A repeated key is reachable only by
    // its first occurrence.
    class Fields {
    public:
        Fields(const YNode& node, const YNode::Map& entries, std::string path);

        // The value of the key's first occurrence, or null; marks the key taken
        // either way.
        const YNode* take(std::string_view key);
        bool has(std::string_view key) const { return find(key) != nullptr; }
        // The path of a key of this mapping.
        std::string pathOf(std::string_view key) const;

        const YNode& node() const noexcept { return m_node; }
        const std::string& path() const noexcept { return m_path; }
        const YNode::Map& entries() const noexcept { return m_entries; }
        // Whether the key of the entry at this index was taken.
        bool isTaken(std::size_t index) const { return m_taken[index]; }

    private:
        const YNode& m_node;
        const YNode::Map& m_entries;
        std::string m_path;
        // Mappings are small, so a scan beats a keyed index; every entry of a
        // taken key is marked, repeats included.
        const YEntry* find(std::string_view key) const;
        std::vector<bool> m_taken;
    };

    // "boolean", "integer", "number", "string", "sequence", "mapping", "null".
    static std::string_view kindWord(const YNode& node) noexcept;

    // Reporting.
    void report(std::string code, std::string message, int line, int column, std::string path);
    void report(std::string code, std::string message, const YNode& at, std::string path);
    void mismatch(std::string message, const YNode& at, const std::string& path);
    void note(std::string text);
    std::vector<std::string> unsurePaths() const;
    void refuseNonFinite(double number, const YNode& at, const std::string& path);
    void refuseNonFiniteIn(const YNode& node, const std::string& path);

    // Frames: nothing, after a "type-mismatch", when the node is not a mapping.
    std::optional<Fields> fields(const YNode& node, std::string path);
    // Reports every entry whose key was not taken, with the hint in
    // parentheses when it is not empty.
    void finish(const Fields& frame, std::string_view hint = {});

    // Typed readers: an absent node (null pointer) gives the absent result with
    // no report; a rejected node is reported as "type-mismatch" at `path`.
    std::optional<std::string> readString(const YNode* node, const std::string& path);
    std::optional<std::string> readExpression(const YNode* node, const std::string& path);
    std::optional<bool> readBool(const YNode* node, const std::string& path);
    std::optional<std::int64_t> readInt(const YNode* node, const std::string& path);
    std::optional<double> readDouble(const YNode* node, const std::string& path);
    std::vector<std::string> readStringList(const YNode* node, const std::string& path);
    JSONValue::Object readObject(const YNode* node, const std::string& path);
    std::span<const YNode> readSequence(const YNode* node, const std::string& path);
    // Any node as a JSON value. A non-finite number anywhere in it is reported
    // as "non-finite-number" at its own position and path: the stored JSON
    // form of the document could not hold it.
    JSONValue readJSON(const YNode& node, const std::string& path);
    // The same readers over a key of a frame: take it and read it at its path.
    std::optional<std::string> readString(Fields& frame, std::string_view key);
    std::optional<std::string> readExpression(Fields& frame, std::string_view key);
    std::optional<bool> readBool(Fields& frame, std::string_view key);
    std::optional<std::int64_t> readInt(Fields& frame, std::string_view key);
    std::optional<double> readDouble(Fields& frame, std::string_view key);
    std::vector<std::string> readStringList(Fields& frame, std::string_view key);
    JSONValue::Object readObject(Fields& frame, std::string_view key);

    // The WorkflowSpec.
    std::optional<WorkflowSpec> decodeSpec(const YNode& node);
    void decodeTriggers(Fields& spec, std::vector<WorkflowTrigger>& triggers);
    std::optional<WorkflowTrigger> decodeTrigger(const YNode& node, const std::string& path);
    std::optional<WorkflowTrigger> decodeTriggerSettings(Fields& frame, std::string_view type);
    std::optional<WorkflowParameter> decodeParameter(const YNode& node, const std::string& path);
    WorkflowPermissions decodePermissions(const YNode& node);
    std::vector<std::string> decodeHosts(Fields& permissions, std::string_view key);
    WorkflowBudget decodeBudget(const YNode& node);
    std::map<std::string, WorkflowNodePosition> decodeLayout(const YNode& node);

    // Steps and assertions.
    std::vector<WorkflowStep> decodeSteps(const YNode* node, const std::string& path);
    std::optional<WorkflowStep> decodeStep(const YNode& node, const std::string& path);
    std::optional<WorkflowStep> standIn(WorkflowStep step, const std::string& path);
    std::optional<WorkflowRetryPolicy> decodeRetry(const YNode* node, const std::string& path);
    std::optional<WorkflowStepKind> decodeKind(Fields& step, std::string_view key,
                                               const WorkflowStep& common);
    std::optional<AgentReference> decodeAgentReference(const YNode& node, const std::string& path);
    std::optional<SwitchCase> decodeSwitchCase(const YNode& node, const std::string& path);
    std::optional<ParallelBranch> decodeBranch(const YNode& node, const std::string& path,
                                               std::size_t index);
    std::vector<WorkflowAssertion> decodeAssertions(const YNode* node, const std::string& path);
    std::optional<WorkflowAssertion> decodeAssertion(Fields& frame, std::string_view key);

    std::vector<WorkflowDiagnostic> m_diagnostics;
    std::vector<std::string> m_notes;
    std::optional<std::string> m_currentStep; // id of the step being read
    std::set<std::string> m_stepPaths;        // of every step mapping read
    std::vector<std::string> m_standIns;      // paths of the steps that stand in for unread ones
    std::optional<Partial> m_partial;
    bool m_decoded = false;
};

} // namespace tarq::workflow
