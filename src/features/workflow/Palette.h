#pragma once

#include "workflow/document/WorkflowDocument.h"

#include "core/AgentTypes.h"
#include "core/ToolManifest.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::features::workflow {

// The built-in step templates, in the order the palette lists them. Raw
// values equal the case names.
enum class StepTemplate {
    condition,
    switchCase,
    foreach,
    parallel,
    loop,
    approval,
    delay,
    set,
    transform,
    verify,
    subworkflow,
    notify,
    fail,
    output,
};

inline constexpr std::array<StepTemplate, 14> allStepTemplates = {
    StepTemplate::condition, StepTemplate::switchCase,  StepTemplate::foreach,
    StepTemplate::parallel,  StepTemplate::loop,        StepTemplate::approval,
    StepTemplate::delay,     StepTemplate::set,         StepTemplate::transform,
    StepTemplate::verify,    StepTemplate::subworkflow, StepTemplate::notify,
    StepTemplate::fail,      StepTemplate::output};

// The template's id and raw value.
std::string_view rawValue(StepTemplate item) noexcept;
// Exact and case-sensitive.
std::optional<StepTemplate> stepTemplateFromRawValue(std::string_view text) noexcept;
// Display texts; the English text is the translation key.
std::string_view title(StepTemplate item) noexcept;
std::string_view summary(StepTemplate item) noexcept;
// Lower-case words the palette's search matches against.
std::string_view searchText(StepTemplate item) noexcept;
// The base of the ids of the steps it makes ("switch" for switchCase).
std::string_view idBase(StepTemplate item) noexcept;

// What the palette can add: a template, a registered tool or a saved agent
// profile.
using PaletteItem = std::variant<StepTemplate, ToolManifest, AgentProfile>;

// The palette's operations. Pure functions of their arguments; none fails.
struct Palette {
    Palette() = delete;

    // A step ready to insert: a fresh id from the item's base, no name, needs,
    // condition, retry, time limit or handler. A tool step gets stubs of its
    // required arguments; an agent step names the profile. A sub-workflow
    // step runs the first of `otherWorkflows` (the library's other workflows'
    // references, in library order), or "" when there is none.
    static tarq::workflow::WorkflowStep makeStep(const PaletteItem& item,
                                                 const tarq::workflow::WorkflowDocument& document,
                                                 const std::vector<std::string>& otherWorkflows);

    // A valid step id used nowhere in the document (nested and handler steps
    // included): the base's ASCII letters, digits, "-" and "_", prefixed with
    // "step" (and stripped of "-" and "_") when that does not start like an
    // id, then followed by 2, 3, … until it is free.
    static std::string freshID(std::string_view base,
                               const tarq::workflow::WorkflowDocument& document);

    // A new workflow: "new-workflow" ("New workflow"), or the first free
    // "new-workflow-<n>" ("New workflow <n>") from n = 2, with one manual
    // trigger and one set step "start".
    static tarq::workflow::WorkflowDocument blankDocument(const std::set<std::string>& existingIDs);

    // Whether every space-separated piece of the query occurs in the text,
    // both lower-cased. A query without pieces matches everything.
    static bool matches(std::string_view query, std::string_view text);

    // The identifier's last non-empty "."-separated piece ("shell.run" gives
    // "run"); the identifier itself when it has none.
    static std::string idBase(std::string_view toolIdentifier);
};

struct MetadataSlug {
    MetadataSlug() = delete;

    // A display name as a camel-case id base: split at every character that
    // is neither a letter nor a number, the first piece lower-cased, the
    // others capitalised ("RESEARCH-bot 2" gives "researchBot2"); "agent"
    // when no piece is left.
    static std::string camel(std::string_view name);
};

} // namespace tarq::features::workflow
