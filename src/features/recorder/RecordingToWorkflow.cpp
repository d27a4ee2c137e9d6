#include "features/recorder/RecordingToWorkflow.h"

#include "workflow/document/WorkflowCodec.h"

#include "core/Coding.h"
#include "core/PathResolver.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarq::features::recorder {
namespace {

using desktop::RecordedAction;
using Kind = RecordedAction::Kind;
using workflow::ToolStep;
using workflow::WorkflowParameter;
using workflow::WorkflowStep;

constexpr std::size_t kMaxParameterName = 40;

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Recorded text stays literal in a run: "$${{" is the template escape of "${{".
std::string literal(std::string_view text) {
    if (text.find("${{") == std::string_view::npos)
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "${{") == 0)
            result += '$';
        result += text[i];
    }
    return result;
}

JSONValue literalValue(const JSONValue& value) {
    if (const auto* text = value.asString())
        return JSONValue(literal(*text));
    if (const auto* array = value.asArray()) {
        JSONValue::Array copy;
        copy.reserve(array->size());
        for (const auto& element : *array)
            copy.push_back(literalValue(element));
        return JSONValue(std::move(copy));
    }
    if (const auto* object = value.asObject()) {
        JSONValue::Object copy;
        for (const auto& [key, member] : *object)
            copy.emplace(key, literalValue(member));
        return JSONValue(std::move(copy));
    }
    return value;
}

std::string trimmedBlanks(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string trimmedWhitespace(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// `prefix` and `subject`, then " “title”" when there is a title: built in one
// allocation.
std::string withQuoted(std::string_view prefix, std::string_view subject, const std::string* title) {
    constexpr std::string_view open = " \u201C", close = "\u201D";
    std::string text;
    text.reserve(prefix.size() + subject.size() + (title ? open.size() + title->size() + close.size() : 0));
    text += prefix;
    text += subject;
    if (title) {
        text += open;
        text += *title;
        text += close;
    }
    return text;
}

// `head`, the decimal digits of `n`, then `tail`, in one string of their size.
std::string numbered(std::string_view head, int n, std::string_view tail = {}) {
    char buffer[12];
    const std::string_view digits(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
    std::string text;
    text.reserve(head.size() + digits.size() + tail.size());
    text += head;
    text += digits;
    text += tail;
    return text;
}

const std::string& nonEmpty(const std::optional<std::string>& text, const std::string& otherwise) {
    return text && !text->empty() ? *text : otherwise;
}

// Borrowed from the recorded action; null when absent or empty.
struct Label {
    const std::string* title = nullptr;
    const std::string* identifier = nullptr;
};

// An empty object with room for `count` members: callers add them in key
// order, so each lands at the end.
JSONValue::Object objectFor(std::size_t count) {
    JSONValue::Object object;
    object.reserve(count);
    return object;
}

class Builder {
public:
    void add(const ReviewedAction& item);

    std::vector<WorkflowStep> steps;
    std::vector<WorkflowParameter> parameters;
    std::vector<std::string> notes;
    std::vector<std::string> accessibilityApps;
    std::vector<std::string> controlApps;
    int converted = 0;

private:
    void note(const RecordedAction& action, const std::string& suffix) {
        notes.push_back("Action " + std::to_string(action.sequence) + " (" +
                        std::string(enumName(action.kind)) + ")" + suffix);
    }
    void step(std::string id, std::string name, std::string tool, JSONValue::Object arguments) {
        // Made in place: a step is large, and moving one in costs as much as filling it.
        WorkflowStep& made = steps.emplace_back();
        if (steps.size() > 1)
            made.needs.push_back(steps[steps.size() - 2].id);
        made.id = std::move(id);
        made.name = std::move(name);
        made.kind = ToolStep{std::move(tool), std::move(arguments)};
    }
    static void remember(std::vector<std::string>& apps, const std::string& bundleID) {
        if (std::find(apps.begin(), apps.end(), bundleID) == apps.end())
            apps.push_back(bundleID);
    }
    std::string uniqueParameter(const std::string& base, std::optional<JSONValue> defaultValue,
                                std::string about);
    static Label label(const RecordedAction& action, bool redacted);
    static std::optional<JSONValue::Object> locator(const RecordedAction& action,
                                                    const std::string& bundleID, const Label& found);
    // "${{ steps.find<n>.output.matches[0].path }}"
    static std::string element(int n) { return numbered("${{ steps.find", n, ".output.matches[0].path }}"); }

    // The find step of the next action number, by the locator; returns the number.
    int find(const RecordedAction& action, const JSONValue::Object& locator, const Label& names) {
        const int n = converted + 1;
        // Assigned into room for one more member, so adding it does not reallocate.
        JSONValue::Object search = objectFor(locator.size() + 1);
        search = locator;
        search.try_emplace("maxResults", 1);
        step(numbered("find", n), withQuoted("Find ", *action.role, names.title), "accessibility.find",
             std::move(search));
        return n;
    }
    // The arguments of a step acting on the element action n found.
    static JSONValue::Object acting(const std::string& bundleID, int n, const Label& names) {
        JSONValue::Object arguments = objectFor(4);
        arguments.try_emplace("bundleID", literal(bundleID));
        arguments.try_emplace("element", element(n));
        if (names.title)
            arguments.try_emplace("expectedTitle", literal(*names.title));
        return arguments;
    }
    void acted(const std::string& bundleID) {
        m_current = bundleID;
        remember(accessibilityApps, bundleID);
    }

    void application(const RecordedAction& action, const std::string& bundleID);
    void quit(const RecordedAction& action, const std::string& bundleID);
    void focus(const ReviewedAction& item, const std::string& bundleID);
    void value(const ReviewedAction& item, const std::string& bundleID);
    void menu(const ReviewedAction& item, const std::string& bundleID);
    void window(const ReviewedAction& item, const std::string& bundleID);

    std::optional<std::string> m_current; // the application the chain last acted in
    std::unordered_set<std::string> m_parameterNames; // those in `parameters`
    std::unordered_map<std::string, int> m_nextSuffix; // by stem: the first suffix not yet tried
};

Label Builder::label(const RecordedAction& action, bool redacted) {
    Label result;
    if (action.title && !action.title->empty() && !redacted)
        result.title = &*action.title;
    if (action.identifier && !action.identifier->empty())
        result.identifier = &*action.identifier;
    return result;
}

std::optional<JSONValue::Object> Builder::locator(const RecordedAction& action,
                                                  const std::string& bundleID, const Label& found) {
    if (!action.role || action.role->empty() || (!found.title && !found.identifier))
        return std::nullopt;
    // Room for the two members the steps add to a locator.
    JSONValue::Object result = objectFor(6);
    result.try_emplace("bundleID", literal(bundleID));
    result.try_emplace("role", literal(*action.role));
    if (found.title)
        result.try_emplace("title", literal(*found.title));
    if (found.identifier)
        result.try_emplace("identifier", literal(*found.identifier));
    return result;
}

std::string Builder::uniqueParameter(const std::string& base, std::optional<JSONValue> defaultValue,
                                     std::string about) {
    const std::string stem = RecordingToWorkflow::parameterName(base);
    std::string name = stem;
    if (m_parameterNames.contains(name)) {
        // Names are never given back, so the suffixes tried before stay taken.
        int& suffix = m_nextSuffix.try_emplace(stem, 2).first->second;
        do
            name = stem + std::to_string(suffix++);
        while (m_parameterNames.contains(name));
    }
    m_parameterNames.insert(name);
    WorkflowParameter parameter;
    parameter.name = name;
    parameter.type = workflow::WorkflowParameterType::string;
    parameter.required = !defaultValue.has_value();
    if (defaultValue)
        parameter.defaultValue = literalValue(*defaultValue);
    parameter.description = std::move(about);
    parameters.push_back(std::move(parameter));
    return name;
}

void Builder::add(const ReviewedAction& item) {
    const RecordedAction& action = item.action;
    switch (action.kind) {
    case Kind::recordingStarted:
    case Kind::recordingPaused:
    case Kind::recordingResumed:
    case Kind::recordingStopped:
    case Kind::limitation:
        return;
    case Kind::selectionChanged:
        note(action, " was left out: a selection change cannot be replayed reliably from what "
                     "Accessibility reports.");
        return;
    case Kind::appActivated:
    case Kind::appLaunched:
    case Kind::appTerminated:
    case Kind::focusChanged:
    case Kind::valueChanged:
    case Kind::menuItemSelected:
    case Kind::windowCreated:
    case Kind::windowFocused:
        break;
    }
    if (!action.bundleID)
        return;
    const std::string& bundleID = *action.bundleID;
    switch (action.kind) {
    case Kind::appActivated:
    case Kind::appLaunched:
        application(action, bundleID);
        return;
    case Kind::appTerminated:
        quit(action, bundleID);
        return;
    case Kind::focusChanged:
        focus(item, bundleID);
        return;
    case Kind::valueChanged:
        value(item, bundleID);
        return;
    case Kind::menuItemSelected:
        menu(item, bundleID);
        return;
    case Kind::windowCreated:
    case Kind::windowFocused:
        window(item, bundleID);
        return;
    case Kind::recordingStarted:
    case Kind::recordingPaused:
    case Kind::recordingResumed:
    case Kind::recordingStopped:
    case Kind::limitation:
    case Kind::selectionChanged:
        return;
    }
    std::unreachable();
}

void Builder::application(const RecordedAction& action, const std::string& bundleID) {
    const auto* lastTool =
        steps.empty() ? nullptr : std::get_if<ToolStep>(&steps.back().kind);
    if (m_current == bundleID && lastTool && lastTool->tool == "system.launchApp")
        return;
    const int n = converted + 1;
    JSONValue::Object arguments = objectFor(2);
    arguments.try_emplace("activate", true);
    arguments.try_emplace("bundleID", literal(bundleID));
    step(numbered("open", n), "Open " + nonEmpty(action.appName, bundleID), "system.launchApp",
         std::move(arguments));
    converted = n;
    m_current = bundleID;
    remember(controlApps, bundleID);
}

void Builder::quit(const RecordedAction& action, const std::string& bundleID) {
    const int n = converted + 1;
    step(numbered("quit", n), "Quit " + nonEmpty(action.appName, bundleID), "system.quitApp",
         {{"bundleID", literal(bundleID)}});
    converted = n;
    m_current.reset();
    remember(controlApps, bundleID);
}

void Builder::focus(const ReviewedAction& item, const std::string& bundleID) {
    const RecordedAction& action = item.action;
    if (RecordingToWorkflow::isSecure(action)) {
        note(action, " was on a secure field and is never replayed.");
        return;
    }
    const Label names = label(action, item.redacted);
    auto found = locator(action, bundleID, names);
    if (!found) {
        note(action, " was left out: the element has no title or identifier to find it by.");
        return;
    }
    const int n = find(action, *found, names);
    step(numbered("focus", n), "Focus it", "accessibility.focus", acting(bundleID, n, names));
    JSONValue::Object check = std::move(*found);
    check.try_emplace("condition", "focused");
    step(numbered("check", n), "Confirm it has the focus", "accessibility.waitFor",
         std::move(check));
    converted = n;
    acted(bundleID);
}

void Builder::value(const ReviewedAction& item, const std::string& bundleID) {
    const RecordedAction& action = item.action;
    if (RecordingToWorkflow::isSecure(action)) {
        note(action, " edited a secure field. Its content was never recorded and it is never replayed.");
        return;
    }
    const Label names = label(action, item.redacted);
    auto found = locator(action, bundleID, names);
    if (!found) {
        note(action, " was left out: the field has no title or identifier to find it by.");
        return;
    }
    const std::string& subject = names.title ? *names.title : *action.role;
    const JSONValue* recorded = item.redacted || !action.value ? nullptr : &*action.value;
    const std::string variable = item.variable ? trimmedBlanks(*item.variable) : std::string();

    JSONValue toSet;
    std::string expected;
    if (!variable.empty()) {
        std::optional<JSONValue> defaultValue;
        if (recorded)
            defaultValue = recorded->isString() ? *recorded : JSONValue(recorded->serialized(false));
        const std::string name = uniqueParameter(variable, std::move(defaultValue), "Value for " + subject);
        expected = "${{ params." + name + " }}";
        toSet = expected;
    } else if (!recorded) {
        const std::string base = names.title        ? *names.title
                                 : names.identifier ? *names.identifier
                                                    : std::string();
        const std::string name = uniqueParameter(
            base, std::nullopt, "Text for " + subject + " (the recording kept only its length)");
        expected = "${{ params." + name + " }}";
        toSet = expected;
        note(action, ": the text itself was not recorded, so it became the required parameter \u201C" +
                         name + "\u201D.");
    } else if (const auto* text = recorded->asString()) {
        expected = literal(*text);
        toSet = expected;
    } else {
        toSet = literalValue(*recorded);
        expected = literal(recorded->serialized(false));
    }

    const int n = find(action, *found, names);
    JSONValue::Object set = acting(bundleID, n, names);
    set.try_emplace("value", std::move(toSet));
    step(numbered("set", n), "Set its value", "accessibility.setValue", std::move(set));
    JSONValue::Object check = std::move(*found);
    check.try_emplace("condition", "valueEquals");
    check.try_emplace("expected", std::move(expected));
    step(numbered("check", n), "Confirm the value", "accessibility.waitFor", std::move(check));
    converted = n;
    acted(bundleID);
}

void Builder::menu(const ReviewedAction& item, const std::string& bundleID) {
    const RecordedAction& action = item.action;
    const Label names = label(action, item.redacted);
    if (!names.title && !names.identifier) {
        note(action, " was left out: the menu item has no title to find it by.");
        return;
    }
    const int n = converted + 1;
    JSONValue::Object search{{"bundleID", literal(bundleID)},
                             {"role", "AXMenuItem"},
                             {"includeMenuBar", true},
                             {"maxResults", 1}};
    if (names.title)
        search.emplace("title", literal(*names.title));
    if (names.identifier)
        search.emplace("identifier", literal(*names.identifier));
    step(numbered("find", n), withQuoted("Find menu item", {}, names.title),
         "accessibility.find", std::move(search));
    step(numbered("press", n), "Choose it", "accessibility.press", acting(bundleID, n, names));
    converted = n;
    acted(bundleID);
}

void Builder::window(const ReviewedAction& item, const std::string& bundleID) {
    const RecordedAction& action = item.action;
    const Label names = label(action, item.redacted);
    if (!names.title) {
        note(action, " was left out: the window has no title to wait for.");
        return;
    }
    const int n = converted + 1;
    JSONValue::Object arguments = objectFor(4);
    arguments.try_emplace("bundleID", literal(bundleID));
    arguments.try_emplace("condition", "exists");
    arguments.try_emplace("role", "AXWindow");
    arguments.try_emplace("title", literal(*names.title));
    step(numbered("window", n), withQuoted("Wait for window", {}, names.title), "accessibility.waitFor",
         std::move(arguments));
    converted = n;
    acted(bundleID);
}

} // namespace

std::vector<Capability> WorkflowProposal::capabilities() const {
    return document.declaredCapabilities(PathResolver::shared().home(), {});
}

std::string RecordingToWorkflow::parameterName(std::string_view text) {
    // Bytes outside ASCII (every byte of a multi-byte UTF-8 character) separate runs.
    std::string name;
    bool inRun = false;
    for (char c : text) {
        if (!isAsciiAlnum(c)) {
            inRun = false;
            continue;
        }
        if (!inRun)
            c = name.empty() ? asciiLower(c) : asciiUpper(c);
        name += c;
        inRun = true;
    }
    if (name.empty())
        return "value";
    if (name.front() >= '0' && name.front() <= '9')
        name.insert(name.begin(), 'v');
    if (name.size() > kMaxParameterName)
        name.resize(kMaxParameterName);
    return name;
}

bool RecordingToWorkflow::isSecure(const RecordedAction& action) {
    return action.role == "AXSecureTextField" || action.subrole == "AXSecureTextField";
}

WorkflowProposal RecordingToWorkflow::convert(const std::vector<ReviewedAction>& items,
                                              std::string_view name, std::string_view description) {
    Builder builder;
    builder.steps.reserve(2 * items.size()); // most kept actions become two or three steps
    for (const auto& item : items)
        builder.add(item);

    std::string workflowName = trimmedWhitespace(name);
    if (workflowName.empty())
        workflowName = "Recorded workflow";

    WorkflowProposal proposal;
    workflow::WorkflowDocument& document = proposal.document;
    document.metadata.id = workflow::WorkflowMetadata::slug(workflowName);
    document.metadata.name = workflowName;
    document.metadata.description =
        description.empty()
            ? "Proposed from a Watch & Learn recording. Review every step before running."
            : std::string(description);
    document.metadata.tags = {"recorded"};
    document.spec.triggers = {workflow::ManualTrigger{}};
    document.spec.parameters = std::move(builder.parameters);
    document.spec.permissions.apps.accessibility = std::move(builder.accessibilityApps);
    document.spec.permissions.apps.control = std::move(builder.controlApps);
    document.spec.steps = std::move(builder.steps);
    if (document.spec.steps.empty())
        builder.notes.push_back("No recorded action could be turned into a step.");
    proposal.yaml = workflow::WorkflowCodec::emit(document, workflow::WorkflowFormat::yaml);
    proposal.notes = std::move(builder.notes);
    proposal.convertedActions = builder.converted;
    return proposal;
}

} // namespace tarq::features::recorder
