#include "features/code/engine/CompletionEngine.h"

// The vocabulary of the workflow format that completion offers, in the order
// the list shows it.
namespace tarq::features::code {

const std::vector<CompletionEngine::Entry>& CompletionEngine::stepKinds() {
    static const std::vector<Entry> kinds{
        {u"tool", u"Calls a tool with the arguments in with:"},
        {u"agent", u"Runs an agent profile on an objective"},
        {u"if", u"Chooses then: or else: steps from a condition"},
        {u"switch", u"Chooses the steps of the first matching case"},
        {u"foreach", u"Runs the body once per item"},
        {u"parallel", u"Runs branches at the same time and joins them"},
        {u"while", u"Repeats the body while a condition holds (maxIterations required)"},
        {u"approval", u"Waits for a person to approve"},
        {u"delay", u"Waits a number of seconds"},
        {u"set", u"Assigns workflow variables"},
        {u"transform", u"Computes a value from an expression"},
        {u"verify", u"Checks assertions; a failed one fails the step"},
        {u"subworkflow", u"Runs another workflow inline"},
        {u"notify", u"Posts a notification"},
        {u"fail", u"Fails with a message"},
        {u"output", u"Declares workflow outputs and artifacts"},
    };
    return kinds;
}

const std::map<std::u16string_view, std::vector<CompletionEngine::Entry>>&
CompletionEngine::kindFields() {
    static const std::map<std::u16string_view, std::vector<Entry>> fields{
        {u"tool", {{u"with", u"Arguments of the tool"}}},
        {u"agent",
         {{u"objective", u"What the agent must achieve"},
          {u"inputs", u"Values passed to the agent"},
          {u"expect", u"File assertions the result must meet"}}},
        {u"if",
         {{u"then", u"Step ids that run when true"}, {u"else", u"Step ids that run when false"}}},
        {u"switch",
         {{u"cases", u"List of {value, steps}"}, {u"default", u"Step ids when no case matches"}}},
        {u"foreach",
         {{u"as", u"Name of the item variable (default item)"},
          {u"concurrency", u"Items at the same time (default 1)"},
          {u"collect", u"Step whose output becomes each result"},
          {u"steps", u"Body"}}},
        {u"while", {{u"maxIterations", u"Upper bound, required"}, {u"steps", u"Body"}}},
        {u"transform", {{u"into", u"Variable that also receives the value"}}},
        {u"subworkflow", {{u"inputs", u"Parameters of the called workflow"}}},
        {u"notify", {{u"title", u"Notification title"}}},
        {u"output", {{u"artifacts", u"Files declared as artifacts"}}},
    };
    return fields;
}

const std::vector<CompletionEngine::Entry>& CompletionEngine::commonStepFields() {
    static const std::vector<Entry> fields{
        {u"id", u"Unique identifier of the step"},
        {u"name", u"Display name"},
        {u"needs", u"Steps of the same list that must finish first"},
        {u"when", u"Expression; the step is skipped when it is false"},
        {u"retry", u"maxAttempts, backoffSeconds, backoffMultiplier, force"},
        {u"timeoutSeconds", u"Time limit for one attempt"},
        {u"continueOnError", u"A failure does not stop the list"},
        {u"onError", u"Step of the same list that handles the failure"},
    };
    return fields;
}

const std::map<std::u16string_view, std::vector<CompletionEngine::Entry>>&
CompletionEngine::mappingKeys() {
    static const std::map<std::u16string_view, std::vector<Entry>> keys{
        {u"",
         {{u"apiVersion", u"tarqsys/v1"},
          {u"kind", u"Automation"},
          {u"metadata", u"id, name, description, tags"},
          {u"spec", u"Triggers, parameters, permissions, steps"}}},
        {u"metadata",
         {{u"id", u"Identifier used to store the workflow"},
          {u"name", u"Title"},
          {u"description", u"One sentence"},
          {u"tags", u"List of labels"}}},
        {u"spec",
         {{u"triggers", u"manual, schedule, once, interval, fileChange, login, appLaunch"},
          {u"parameters", u"Inputs of a run"},
          {u"permissions", u"The least the steps need"},
          {u"budget", u"Limits of a run"},
          {u"variables", u"Initial workflow variables"},
          {u"steps", u"The step list"},
          {u"onError", u"Steps that run after the workflow failed"},
          {u"layout", u"Positions in the visual editor"}}},
        {u"permissions",
         {{u"filesystem", u"read, write, delete paths"},
          {u"processes", u"Executables for shell.run"},
          {u"scripts", u"bash python swift javascript applescript jxa"},
          {u"apps", u"automation, accessibility, control desktop-file ids"},
          {u"network", u"Hosts"},
          {u"browser", u"Hosts opened in the browser"},
          {u"secrets", u"Keyring reference names"},
          {u"clipboard", u"read, write"},
          {u"notifications", u"true to post notifications"},
          {u"screen", u"display or window:<desktop-file id>"}}},
        {u"filesystem",
         {{u"read", u"Paths that may be read"},
          {u"write", u"Paths that may be written"},
          {u"delete", u"Paths where moving to the Trash is allowed"}}},
        {u"apps",
         {{u"automation", u"Desktop-file ids of apps scripts address"},
          {u"accessibility", u"Desktop-file ids of apps operated through Accessibility"},
          {u"control", u"Desktop-file ids of apps opened or quit"}}},
        {u"clipboard", {{u"read", u"true to read the clipboard"}, {u"write", u"true to replace it"}}},
        {u"budget",
         {{u"maxDurationSeconds", u"Wall-clock limit"},
          {u"maxProviderCostUSD", u"Spending limit"},
          {u"maxToolCalls", u"Tool call limit"},
          {u"maxTokens", u"Token limit"}}},
        {u"retry",
         {{u"maxAttempts", u"Total attempts"},
          {u"backoffSeconds", u"Delay before the second attempt"},
          {u"backoffMultiplier", u"Growth of the delay"},
          {u"force", u"Retry even when the step is not idempotent"}}},
        {u"parameter",
         {{u"name", u"Read as params.<name>"},
          {u"type", u"string number integer boolean path array object"},
          {u"default", u"Value when none is supplied"},
          {u"description", u"Shown when the run starts"},
          {u"required", u"true when a value must be supplied"}}},
        {u"trigger",
         {{u"type", u"manual schedule once interval fileChange login appLaunch"},
          {u"cron", u"Five-field cron expression"},
          {u"timezone", u"IANA time zone"},
          {u"at", u"ISO 8601 date-time"},
          {u"seconds", u"Interval"},
          {u"path", u"Folder to watch"},
          {u"glob", u"File pattern"},
          {u"debounceSeconds", u"Quiet time before firing"},
          {u"bundleID", u"Application"}}},
    };
    return keys;
}

const std::vector<CompletionEngine::Entry>& CompletionEngine::expressionRootDocs() {
    static const std::vector<Entry> roots{
        {u"params", u"Parameters of this run"},
        {u"vars", u"Workflow variables"},
        {u"steps", u"Results of upstream steps"},
        {u"env", u"HOME USER TMPDIR DATE TIME DATETIME TIMESTAMP"},
    };
    return roots;
}

const std::vector<CompletionEngine::Entry>& CompletionEngine::stepResultMembers() {
    static const std::vector<Entry> members{
        {u"output", u"The step's output"},
        {u"status", u"succeeded, failed, skipped \u2026"},
        {u"error", u"Failure message, when any"},
        {u"attempts", u"Number of attempts"},
    };
    return members;
}

} // namespace tarq::features::code
