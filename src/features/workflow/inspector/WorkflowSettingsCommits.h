#pragma once

#include "persistence/WorkflowRow.h"
#include "workflow/document/WorkflowDocument.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::workflow {

// The workflow settings pane's commits: each changes the document it is
// given, or returns the refusal its field shows and leaves the document as it
// was. The studio model validates what they produce. Pure, any thread.
namespace SettingsCommit {

using Refusal = std::optional<std::string>;
using Document = tarq::workflow::WorkflowDocument;

// Trimmed of spaces and tabs; "A workflow needs a name." when nothing is left.
Refusal name(Document& document, std::string_view text);
// As typed: no trimming, empty allowed.
Refusal description(Document& document, std::string_view text);
// The pieces between commas, trimmed, blanks dropped, repeats kept.
Refusal tags(Document& document, std::string_view text);
std::string tagsText(const Document& document);
// Names compare trimmed, case-folded and by canonical equivalence; an empty
// name equals none.
bool sameWorkflowName(std::string_view lhs, std::string_view rhs);
// The ids of the rows whose name another row's id has too, by
// sameWorkflowName; one pass over the rows, each name folded once.
std::set<std::string> idsSharingAName(const std::vector<persistence::WorkflowRow>& rows);
// Workflows are told apart by their ids, so a name another stored workflow
// already has is allowed, with a warning naming that workflow's id; the row
// of the document's own id never counts. None when the name is the only one.
std::optional<std::string> sharedNameWarning(const Document& document,
                                             const std::vector<persistence::WorkflowRow>& rows);

enum class BudgetField { maxDurationSeconds, maxProviderCostUSD, maxToolCalls, maxTokens };
struct BudgetFieldInfo {
    BudgetField field;
    const char* label;
    bool integer;
    const char* id; // names the field's text box: workflow.settings.budget.<id>
};
inline constexpr std::array<BudgetFieldInfo, 4> budgetFields{{
    {BudgetField::maxDurationSeconds, "Longest run (seconds)", false, "duration"},
    {BudgetField::maxProviderCostUSD, "Most model spending (USD)", false, "spending"},
    {BudgetField::maxToolCalls, "Most tool calls", true, "toolCalls"},
    {BudgetField::maxTokens, "Most tokens", true, "tokens"},
}};
// None removes the limit; 0 or less is refused. Whole-number fields refuse
// fractions and values outside signed 64 bits with "Enter a whole number.".
Refusal budget(Document& document, BudgetField field, std::optional<double> value);
std::optional<double> budgetValue(const Document& document, BudgetField field);

enum class PermissionList {
    read, write, remove, processes, scripts, network, browser, automation, accessibility,
    control, secrets, screen
};
struct PermissionListInfo {
    PermissionList list;
    const char* label;
    const char* prompt;
    const char* id; // names the field's text box: workflow.settings.permissions.<id>
};
inline constexpr std::array<PermissionListInfo, 12> permissionLists{{
    {PermissionList::read, "Read files in (one path per line)", "~/Documents/Research", "read"},
    {PermissionList::write, "Create or change files in", "~/Documents/Reports", "write"},
    {PermissionList::remove, "Move to the Trash or delete in", "", "remove"},
    {PermissionList::processes, "Run programs", "git", "processes"},
    {PermissionList::scripts, "Run scripts (bash, python, javascript\u2026)", "", "scripts"},
    {PermissionList::network, "Connect to hosts", "api.example.com", "network"},
    {PermissionList::browser, "Open pages on hosts", "", "browser"},
    {PermissionList::automation, "Send commands to apps (desktop-file ids)", "org.gnome.Nautilus",
     "automation"},
    {PermissionList::accessibility, "Operate the interface of apps", "", "accessibility"},
    {PermissionList::control, "Open or quit apps", "", "control"},
    {PermissionList::secrets, "Use secrets (names only)", "", "secrets"},
    {PermissionList::screen, "Capture the screen (display, region or window:<desktop-file id>)", "",
     "screen"},
}};
enum class PermissionSwitch { clipboardRead, clipboardWrite, notifications };
struct PermissionSwitchInfo {
    PermissionSwitch which;
    const char* label;
};
inline constexpr std::array<PermissionSwitchInfo, 3> permissionSwitches{{
    {PermissionSwitch::clipboardRead, "Read the clipboard"},
    {PermissionSwitch::clipboardWrite, "Replace the clipboard"},
    {PermissionSwitch::notifications, "Post notifications"},
}};

std::vector<std::string>& permissionEntries(tarq::workflow::WorkflowPermissions& permissions,
                                            PermissionList list);
const std::vector<std::string>& permissionEntries(const tarq::workflow::WorkflowPermissions& permissions,
                                                  PermissionList list);
bool& permissionSwitch(tarq::workflow::WorkflowPermissions& permissions, PermissionSwitch which);
bool permissionSwitch(const tarq::workflow::WorkflowPermissions& permissions, PermissionSwitch which);
Refusal permissionLines(Document& document, PermissionList list, std::vector<std::string> lines);
Refusal permissionToggle(Document& document, PermissionSwitch which, bool on);

// ---- triggers, addressed by index; an index outside the list changes nothing ----
enum class TriggerKind { manual, schedule, interval, fileChange, login };
// The kinds the add menu offers, with their titles, in menu order.
inline constexpr std::array<std::pair<TriggerKind, const char*>, 5> addableTriggers{{
    {TriggerKind::manual, "Manual"},
    {TriggerKind::schedule, "Schedule"},
    {TriggerKind::interval, "Interval"},
    {TriggerKind::fileChange, "File change"},
    {TriggerKind::login, "Login"},
}};
// A new trigger of the kind with its defaults; a schedule in `zone`.
tarq::workflow::WorkflowTrigger defaultTrigger(TriggerKind kind, const std::string& zone);
Refusal addTrigger(Document& document, tarq::workflow::WorkflowTrigger trigger);
// Also drops every "trigger:" layout entry: trigger node ids are positions.
Refusal removeTrigger(Document& document, std::size_t index);
Refusal triggerCron(Document& document, std::size_t index, std::string_view text);
Refusal triggerZone(Document& document, std::size_t index, std::string_view text);
Refusal triggerAt(Document& document, std::size_t index, std::string_view text);
Refusal triggerInterval(Document& document, std::size_t index, std::optional<double> seconds);
Refusal triggerPath(Document& document, std::size_t index, std::string_view text);
Refusal triggerGlob(Document& document, std::size_t index, std::string_view text);
Refusal triggerDebounce(Document& document, std::size_t index, std::optional<double> seconds);
Refusal triggerBundle(Document& document, std::size_t index, std::string_view text);

// ---- parameters, addressed by index; an index outside the list changes nothing ----
// Appends a string parameter named "param" + n, n the first free number from
// the count + 1.
Refusal addParameter(Document& document);
Refusal removeParameter(Document& document, std::size_t index);
// Trimmed of spaces and tabs; an identifier not used by another parameter.
Refusal parameterName(Document& document, std::size_t index, std::string_view text);
// Keeps the default as it is: the validator judges whether it still fits.
Refusal parameterType(Document& document, std::size_t index, tarq::workflow::WorkflowParameterType type);
// Trimmed of white space and line breaks. Blank removes the default, so a
// required parameter is asked for again; a string or path takes the text as
// it is, other types read it as JSON where it reads as JSON.
Refusal parameterDefault(Document& document, std::size_t index, std::string_view text);
// The "Default" field's text, which parameterDefault reads back to the same
// value: lists and objects as one line of JSON (the field has one line),
// anything else as the argument form shows it.
std::string parameterDefaultText(const tarq::workflow::WorkflowParameter& parameter);
Refusal parameterDescription(Document& document, std::size_t index, std::string_view text);
Refusal parameterRequired(Document& document, std::size_t index, bool required);

} // namespace SettingsCommit

} // namespace tarq::features::workflow
