#pragma once

#include "workflow/expression/ExpressionParser.h"
#include "workflow/expression/ExpressionTemplate.h"
#include "workflow/validation/TextIndex.h"
#include "workflow/validation/WaitForGraph.h"
#include "workflow/document/WorkflowDiagnostic.h"
#include "workflow/document/WorkflowDocument.h"
#include "workflow/expression/WorkflowExpressionError.h"
#include "workflow/document/WorkflowScope.h"

#include "core/JSONValue.h"
#include "core/ToolManifest.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarq::workflow {

// The working state of one validation of one document: built, run once, its
// diagnostics taken, dropped. WorkflowValidator is the usual way in; the codec
// builds one itself. Every check appends to the diagnostics in check order
// and never throws or stops early. The document is read in place, never
// changed, and must outlive the validation. A value for one thread.
class Validation {
public:
    // Borrowed: keys view the manifests' identifiers, which outlive the validation.
    using ToolMap = std::map<std::string_view, const ToolManifest*, std::less<>>;
    using NameSet = std::set<std::string, std::less<>>;

    // The tool catalogue by identifier; the agent profile names; the workflow
    // references a sub-workflow step may use (ids and names alike).
    Validation(const WorkflowDocument& doc, ToolMap tools, NameSet agents, NameSet workflows);
    // The same catalogue, shared with other validations rather than built
    // for this one; none of the three is null.
    struct Shared {
        std::shared_ptr<const ToolMap> tools;
        std::shared_ptr<const NameSet> agents;
        std::shared_ptr<const NameSet> workflows;
    };
    Validation(const WorkflowDocument& doc, Shared catalogue);
    // Its indexes view its own lists, which a copy would not carry along; a
    // move takes the lists' storage with it.
    Validation(const Validation&) = delete;
    Validation& operator=(const Validation&) = delete;
    Validation(Validation&&) = default;

    // Every check in the fixed order.
    void run();

    const std::vector<WorkflowDiagnostic>& diagnostics() const noexcept { return m_out; }
    std::vector<WorkflowDiagnostic> takeDiagnostics() { return std::move(m_out); }

    // ---- the checks, in run order ----

    void checkDocument();    // header and metadata
    void checkIdentifiers(); // step ids well-formed and unique
    void checkGraph();       // needs, branch entries, cycles; fills the upstream relation
    void checkTriggers();
    void checkParameters();
    void checkPermissionEntries();
    void checkBudget();
    void checkStep(const WorkflowStepLocation& location);
    void checkReachability();
    void checkLayout();

    // ---- questions the checks share ----

    // The problem of a path as written ("is empty", "is relative; ..."), or
    // nothing when it is usable or depends on run-time values. Parameter
    // references are judged with the declared defaults.
    std::optional<std::string> pathProblem(std::string_view path) const;
    // The lexical normal form of an absolute ("/…"), home-based ("~", "~/…")
    // or placeholder-rooted ("«name»/…") path: spaces and tabs trimmed, empty
    // and "." segments dropped, ".." applied without climbing above the root
    // or home. Nothing for any other text. Touches no file system.
    static std::optional<std::string> lexical(std::string_view path);
    // True when no string inside the value holds "${{".
    static bool isLiteral(const JSONValue& value);
    // The text with each ${{ params.<name> }} part replaced by the parameter's
    // string default, or by "«name»" when it has none; nothing when the text
    // holds any other expression or does not split.
    std::optional<std::string> symbolic(std::string_view text) const;

    struct HostCoverage {
        std::string host; // lower-cased
        bool ok = false;
        friend bool operator==(const HostCoverage&, const HostCoverage&) = default;
    };
    // The host of a URL value and whether one of the patterns covers it, by the
    // policy's own rule (Capability::covers: a lone "*" covers nothing).
    // Nothing when the value has no host known before the run.
    std::optional<HostCoverage> hostCovered(std::string_view value,
                                            const std::vector<std::string>& patterns) const;

    // Whether an expression of the step at `location` may read the result of
    // step `id`: it runs before it in its list (upstream), it routes its errors
    // to this step, it is another step of the same loop body, it is a root step
    // seen from the document's handler list, or an enclosing container may see
    // it. Complete once checkGraph has run.
    bool isVisible(const WorkflowStepLocation& location, std::string_view id) const;
    // The same as a set of every visible step id of the document.
    std::set<std::string> visibleSteps(const WorkflowStepLocation& location) const;
    // The bare names bound at the step: "error" in handlers and the handler
    // list, "loop" in loop bodies, "index" and the item name in foreach bodies.
    std::set<std::string> localNames(const WorkflowStepLocation& location) const;

private:
    using Severity = WorkflowDiagnostic::Severity;

    // One step list of the document, its steps read in place.
    struct List {
        WorkflowScope scope; // without its steps
        std::string id;      // scope.id()
        const std::vector<WorkflowStep>* steps = nullptr;
        // The place of the first step with each id, so that lookups in long
        // lists stay constant.
        validation::TextIndex<std::size_t> firstIndex;
        // The ids that condition and switch steps of the list gate; built on
        // first use by the handler check.
        std::optional<std::unordered_set<std::string>> gated;

        std::optional<std::size_t> indexOf(std::string_view stepID) const;
    };
    // Where a step stands, read in place: what the checks use of a
    // WorkflowStepLocation.
    struct Place {
        const WorkflowStep& step;
        const std::string& path;
        const std::string& scopeID;
        WorkflowScope::Kind scopeKind;
        const std::optional<std::string>& containerID;
        const std::vector<std::string>& ancestors;
    };
    // A step of the walk: its list and its path.
    struct Site {
        const WorkflowStep* step = nullptr;
        std::size_t list = 0;
        std::string path;
    };
    // What one expression refers to, or why it does not parse; offsets count
    // from the expression's own start.
    struct ParsedSource {
        std::optional<WorkflowExpressionError> error;
        bool isUnreadable = false; // failed otherwise; passed over silently
        // Its references: m_mentions[first, first + count), sorted, no repeats.
        std::size_t first = 0;
        std::size_t count = 0;
        // The name when the expression is exactly params.<name>.
        std::optional<std::string_view> parameter;
    };
    // What a field text refers to, or why it does not parse.
    struct ParsedText {
        std::optional<WorkflowExpressionError> error; // offset in the field text
        bool isUnreadable = false;
        // Sorted, no repeats, so in report order; valid until the next parse.
        std::span<const ExpressionMention> mentions;
    };
    // The declared entries the sufficiency check compares with, resolved once.
    struct DeclaredEntries {
        std::vector<std::string> readRoots, writeRoots, deleteRoots; // lexical forms
        std::vector<std::string> processes, scripts, accessibility, control;
        std::vector<std::string> network, browser;
    };

    void report(Severity severity, std::string code, std::string message,
                std::optional<std::string> stepID, std::string path);

    Place placeOf(const Site& site) const;
    static Place placeOf(const WorkflowStepLocation& location);
    const List* list(std::string_view scopeID) const;
    // The first step of the walk with this id.
    std::optional<Place> place(std::string_view id) const;
    // The ids of the steps whose onError names `id`, in walk order; null when none.
    const std::vector<std::string_view>* handlerSources(std::string_view id) const;
    const WaitForGraph* upstreamGraph(std::string_view scopeID) const;
    bool isUpstream(std::string_view scopeID, std::string_view of,
                    std::string_view candidate) const;
    bool isDeclaredParameter(std::string_view name) const;
    // Whether one of the steps (not their bodies) has the id.
    static bool hasStep(const std::vector<WorkflowStep>& steps, std::string_view id);
    bool isVisible(const Place& place, std::string_view id) const;
    std::set<std::string> localNames(const Place& place) const;
    // `text` must be a text of the document, which the analyses borrow.
    void parse(std::string_view text, bool isExpressionField, ParsedText& out);
    const ParsedSource& parsedSource(std::string_view source);
    // ParsedSource::parameter of any expression text; reads the analyses
    // without adding to them, since `source` need not be the document's.
    std::optional<std::string> parameterOf(std::string_view source) const;
    const DeclaredEntries& declaredEntries();
    std::optional<HostCoverage> coverage(std::string_view value,
                                         const std::vector<std::string>& resolvedPatterns) const;

    // Parts of checkStep.
    void checkStep(const Place& place);
    void checkRetry(const Place& place);
    void checkHandler(const Place& place);
    void checkKind(const Place& place);
    void checkAgent(const AgentStep& agent, const Place& place);
    void checkTool(const ToolStep& step, const Place& place);
    void checkSufficiency(const ToolStep& step, const Place& place);
    void checkTexts(const Place& place);
    void checkPermissionExpression(std::string_view entry, const std::string& path);

    const WorkflowDocument& m_doc;
    std::shared_ptr<const ToolMap> m_tools;     // never null
    std::shared_ptr<const NameSet> m_agents;    // never null
    std::shared_ptr<const NameSet> m_workflows; // never null
    std::vector<WorkflowDiagnostic> m_out;

    std::vector<List> m_lists;        // in walk order
    validation::TextIndex<std::size_t> m_listByID; // first list with the id; views m_lists' ids
    std::vector<Site> m_sites;        // every step in walk order
    // First step with the id; keys view the document's ids.
    validation::TextIndex<std::size_t> m_siteByID;
    // By scope id, the last list with the id winning; filled by checkGraph.
    validation::TextIndex<std::size_t> m_upstreamIndex; // into m_upstream
    std::vector<WaitForGraph> m_upstream;
    // Handler id to the ids of the steps whose onError names it, in walk
    // order; views of the document's ids.
    validation::TextIndex<std::size_t> m_handlerIndex; // into m_handlerSources
    std::vector<std::vector<std::string_view>> m_handlerSources;
    std::unordered_set<std::string> m_assignedVariables;
    std::unordered_set<std::string> m_parameterNames;
    // What the argument checks read of a tool's input schema, found once per
    // tool rather than once per step.
    struct InputSchema {
        const JSONValue* properties = nullptr; // the "properties" value, when an object
        const JSONValue* required = nullptr;   // the "required" value, when an array
        bool isClosed = false;                 // additionalProperties: false
    };
    std::unordered_map<const ToolManifest*, InputSchema> m_inputSchemas;
    // Property schemas of the catalogue, built on first use, by their place in m_tools.
    std::unordered_map<const JSONValue*, JSONSchema> m_propertySchemas;
    std::optional<DeclaredEntries> m_declared;
    // Each distinct expression of the document analysed once, keyed by views
    // into the document's texts: documents repeat the same few references
    // (params.name, steps.fetch.output) in many fields.
    validation::TextIndex<std::size_t> m_sourceIndex; // into m_parsedSources
    std::deque<ParsedSource> m_parsedSources;        // stays put as it grows
    // The references of every analysed expression, by ranges; their names view
    // the document's texts or m_decodedNames.
    std::vector<ExpressionMention> m_mentions;
    std::deque<std::string> m_decodedNames; // string literals with escapes
    // Buffers of parse, kept between fields.
    std::vector<TemplatePart> m_scratchSources;
    std::vector<ExpressionMention> m_scratchMentions;
};

} // namespace tarq::workflow
