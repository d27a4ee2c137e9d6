#include "features/recorder/RecordingToWorkflow.h"

#include "desktop/AccessibilityRoles.h"
#include "workflow/document/WorkflowCodec.h"

#include "core/Coding.h"
#include "core/PathResolver.h"
#include "core/ShortCopy.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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

// Fills the empty `text` with `prefix` and `subject`, then " “title”" when
// there is a title: sized once and filled, with no append checking room for
// each piece. (The library may offer the filling more room than asked for; the
// length asked for is kept.)
void fillQuoted(std::string& text, std::string_view prefix, std::string_view subject, const std::string* title) {
    constexpr std::string_view open = " \u201C", close = "\u201D";
    const std::size_t size =
        prefix.size() + subject.size() + (title ? open.size() + title->size() + close.size() : 0);
    text.resize_and_overwrite(size, [&](char* at, std::size_t) {
        at = copyText(copyText(at, prefix), subject);
        if (title)
            copyText(copyText(copyText(at, open), *title), close);
        return size;
    });
}

// Fills the empty `text` with `head`, the decimal digits of `n`, then `tail`,
// in one string of their size.
void fillNumbered(std::string& text, std::string_view head, int n, std::string_view tail = {}) {
    char buffer[12];
    const std::string_view digits(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
    const std::size_t size = head.size() + digits.size() + tail.size();
    text.resize_and_overwrite(size, [&](char* at, std::size_t) {
        at = copyText(at, head);
        // Never empty; a copy by blocks could read past the buffer.
        std::memcpy(at, digits.data(), digits.size());
        copyText(at + digits.size(), tail);
        return size;
    });
}

// A step's name: `prefix` alone, or followed by a subject and a quoted title.
struct StepName {
    StepName(const char* fixed) : prefix(fixed) {}
    StepName(std::string_view prefix, std::string_view subject, const std::string* title)
        : prefix(prefix), subject(subject), title(title) {}

    std::string_view prefix;
    std::string_view subject;
    const std::string* title = nullptr;
};

const std::string& nonEmpty(const std::optional<std::string>& text, const std::string& otherwise) {
    return text && !text->empty() ? *text : otherwise;
}

// Borrowed from the recorded action; null when absent or empty.
struct Label {
    const std::string* title = nullptr;
    const std::string* identifier = nullptr;
};

// The members of an object, given in ascending key order: none is searched
// for or moved aside, and the object is made from them at once.
class Members {
public:
    explicit Members(std::size_t count) { m_members.reserve(count); }
    template <class Value> void add(std::string_view key, Value&& value) {
        m_members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                               std::forward_as_tuple(std::forward<Value>(value)));
    }
    JSONValue::Object done() && { return JSONValue::Object::collect(std::move(m_members)); }

private:
    JSONValue::Object::Members m_members;
};

// What an element is found by, each text already made literal.
struct Locator {
    std::string bundleID;
    std::string role;
    std::optional<std::string> identifier;
    std::optional<std::string> title;

    bool operator==(const Locator&) const = default;

    // The arguments of the find step.
    JSONValue::Object search() const {
        Members members(3 + (identifier ? 1 : 0) + (title ? 1 : 0));
        members.add("bundleID", bundleID);
        if (identifier)
            members.add("identifier", *identifier);
        members.add("maxResults", 1);
        members.add("role", role);
        if (title)
            members.add("title", *title);
        return std::move(members).done();
    }
    // The arguments of the check that waits for `condition`, with `expected`
    // when there is one; the locator's texts move into them.
    JSONValue::Object check(std::string_view condition, std::string* expected) && {
        Members members(3 + (expected ? 1 : 0) + (identifier ? 1 : 0) + (title ? 1 : 0));
        members.add("bundleID", std::move(bundleID));
        members.add("condition", condition);
        if (expected)
            members.add("expected", std::move(*expected));
        if (identifier)
            members.add("identifier", std::move(*identifier));
        members.add("role", std::move(role));
        if (title)
            members.add("title", std::move(*title));
        return std::move(members).done();
    }
};

class Builder {
public:
    // `pressed`: the action is a focus change on a button whose effect
    // followed it, the only trace a press leaves in a recording.
    void add(const ReviewedAction& item, bool pressed);
    // A focus the next action's set replays.
    void foldIntoNext(const ReviewedAction& item) {
        note(item.action, " is replayed by the next action, which sets the same field: setting it "
                          "needs no focus.");
    }

    int number = 0; // of the action being added, in the review list from 1

    std::vector<WorkflowStep> steps;
    std::vector<WorkflowParameter> parameters;
    std::vector<std::string> notes;
    std::vector<std::string> accessibilityApps;
    std::vector<std::string> controlApps;
    int converted = 0;

private:
    void note(const RecordedAction& action, const std::string& suffix) {
        notes.push_back("Action " + std::to_string(number) + " (" +
                        std::string(RecordingToWorkflow::kindInWords(action.kind)) + ")" + suffix);
    }
    // The step "<kind><n>" after the last one. Made in place: a step is large,
    // and moving one in costs as much as filling it. A new step holds an empty
    // tool step, and each text is written straight into the field it fills.
    void step(std::string_view kind, int n, const StepName& name, std::string_view tool,
              JSONValue::Object&& arguments) {
        WorkflowStep& made = steps.emplace_back();
        if (steps.size() > 1)
            made.needs.push_back(steps[steps.size() - 2].id);
        fillNumbered(made.id, kind, n);
        fillQuoted(made.name.emplace(), name.prefix, name.subject, name.title);
        ToolStep& call = std::get<ToolStep>(made.kind);
        call.tool = std::string(tool); // the exact size, as a copy of the text gets
        call.arguments = std::move(arguments);
    }
    static void remember(std::vector<std::string>& apps, const std::string& bundleID) {
        if (std::find(apps.begin(), apps.end(), bundleID) == apps.end())
            apps.push_back(bundleID);
    }
    std::string uniqueParameter(const std::string& base, std::optional<JSONValue> defaultValue,
                                std::string about);
    static Label label(const RecordedAction& action, bool redacted);
    static std::optional<Locator> locator(const RecordedAction& action, const std::string& bundleID,
                                          const Label& found);
    // "${{ steps.find<n>.output.matches[0].path }}"
    static std::string element(int n) {
        std::string path;
        fillNumbered(path, "${{ steps.find", n, ".output.matches[0].path }}");
        return path;
    }

    // The find step of the next action number, by the locator; returns the number.
    int find(const RecordedAction& action, const Locator& locator, const Label& names) {
        const int n = converted + 1;
        const std::string role = desktop::roleInWords(*action.role);
        step("find", n, {"Find ", role, names.title}, "accessibility.find", locator.search());
        return n;
    }
    // The arguments of a step acting on the element action n found, by the
    // literal bundle identifier and title, with room for `more` members that
    // follow them (a "value").
    static Members acting(const std::string& bundleID, int n, const std::optional<std::string>& title,
                          std::size_t more = 0) {
        Members arguments(2 + (title ? 1 : 0) + more);
        arguments.add("bundleID", bundleID);
        arguments.add("element", element(n));
        if (title)
            arguments.add("expectedTitle", *title);
        return arguments;
    }
    // `element`: what the steps just added left focused or set, else none.
    void acted(const std::string& bundleID, std::optional<Locator> element = std::nullopt) {
        m_current = bundleID;
        m_lastElement = std::move(element);
        remember(accessibilityApps, bundleID);
    }

    void application(const RecordedAction& action, const std::string& bundleID);
    void quit(const RecordedAction& action, const std::string& bundleID);
    void focus(const ReviewedAction& item, const std::string& bundleID, bool pressed);
    void value(const ReviewedAction& item, const std::string& bundleID);
    void menu(const ReviewedAction& item, const std::string& bundleID);
    void window(const ReviewedAction& item, const std::string& bundleID);

    std::optional<std::string> m_current;              // the application the chain last acted in
    std::optional<Locator> m_lastElement;              // the element the chain last focused or set
    std::unordered_set<std::string> m_parameterNames;  // those in `parameters`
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

std::optional<Locator> Builder::locator(const RecordedAction& action, const std::string& bundleID,
                                        const Label& found) {
    if (!action.role || action.role->empty() || (!found.title && !found.identifier))
        return std::nullopt;
    Locator result{literal(bundleID), literal(*action.role), std::nullopt, std::nullopt};
    if (found.title)
        result.title = literal(*found.title);
    if (found.identifier)
        result.identifier = literal(*found.identifier);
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

void Builder::add(const ReviewedAction& item, bool pressed) {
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
        focus(item, bundleID, pressed);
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
    Members arguments(2);
    arguments.add("activate", true);
    arguments.add("bundleID", literal(bundleID));
    step("open", n, {"Open ", nonEmpty(action.appName, bundleID), nullptr},
         "system.launchApp", std::move(arguments).done());
    converted = n;
    m_current = bundleID;
    m_lastElement.reset();
    remember(controlApps, bundleID);
}

void Builder::quit(const RecordedAction& action, const std::string& bundleID) {
    const int n = converted + 1;
    Members arguments(1);
    arguments.add("bundleID", literal(bundleID));
    step("quit", n, {"Quit ", nonEmpty(action.appName, bundleID), nullptr},
         "system.quitApp", std::move(arguments).done());
    converted = n;
    m_current.reset();
    m_lastElement.reset();
    remember(controlApps, bundleID);
}

void Builder::focus(const ReviewedAction& item, const std::string& bundleID, bool pressed) {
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
    // The focus said again of the element the chain just focused or set (a
    // toolkit repeats it as a box is ticked or its window comes back) is
    // already replayed.
    if (!pressed && m_lastElement == found)
        return;
    // A focus the application refuses to move would fail the replay there.
    if (!pressed && desktop::refusesFocusRequests(action.toolkit)) {
        const std::string refuses =
            nonEmpty(action.appName, bundleID) + " lets no other program move its keyboard focus";
        if (action.role == "AXButton")
            note(action, " on a button was left out: " + refuses +
                             ", and a recording cannot show whether the button was clicked. If it "
                             "was, add a press (accessibility.press) of it.");
        else
            note(action, " was left out: " + refuses + ", so a replay cannot focus it.");
        return;
    }
    const int n = find(action, *found, names);
    if (pressed) {
        step("press", n, "Press it", "accessibility.press",
             acting(found->bundleID, n, found->title).done());
        converted = n;
        acted(bundleID);
        return;
    }
    // A click reaches a recording only as the button's focus, and without an
    // effect to show it the focus is all that can be replayed.
    if (action.role == "AXButton")
        note(action, " on a button became a focus only: a recording cannot show whether it was "
                     "clicked. If it was, add a press (accessibility.press) after it.");
    step("focus", n, "Focus it", "accessibility.focus",
         acting(found->bundleID, n, found->title).done());
    Locator focused = *found;
    step("check", n, "Confirm it has the focus", "accessibility.waitFor",
         std::move(*found).check("focused", nullptr));
    converted = n;
    acted(bundleID, std::move(focused));
}

void Builder::value(const ReviewedAction& item, const std::string& bundleID) {
    const RecordedAction& action = item.action;
    if (RecordingToWorkflow::isSecure(action)) {
        note(action, " edited a secure field. Its content was never recorded and it is never replayed.");
        return;
    }
    // A label or a progress bar shows what other actions did; setting it
    // replays nothing, and its text may be what was typed elsewhere.
    if (action.role && !action.role->empty() && !desktop::isEditableRole(*action.role)) {
        note(action, " was left out: it changed an element that cannot be edited, an effect of an "
                     "earlier action, so it is not replayed.");
        return;
    }
    const Label names = label(action, item.redacted);
    auto found = locator(action, bundleID, names);
    if (!found) {
        note(action, " was left out: the field has no title or identifier to find it by.");
        return;
    }
    const std::string subject = names.title ? *names.title : desktop::roleInWords(*action.role);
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
    Members set = acting(found->bundleID, n, found->title, 1);
    set.add("value", std::move(toSet));
    step("set", n, "Set its value", "accessibility.setValue", std::move(set).done());
    Locator setOn = *found;
    step("check", n, "Confirm the value", "accessibility.waitFor",
         std::move(*found).check("valueEquals", &expected));
    converted = n;
    acted(bundleID, std::move(setOn));
}

void Builder::menu(const ReviewedAction& item, const std::string& bundleID) {
    const RecordedAction& action = item.action;
    const Label names = label(action, item.redacted);
    if (!names.title && !names.identifier) {
        note(action, " was left out: the menu item has no title to find it by.");
        return;
    }
    const int n = converted + 1;
    const std::string literalBundleID = literal(bundleID);
    const auto title = names.title ? std::optional<std::string>(literal(*names.title)) : std::nullopt;
    Members search(6);
    search.add("bundleID", literalBundleID);
    if (names.identifier)
        search.add("identifier", literal(*names.identifier));
    search.add("includeMenuBar", true);
    search.add("maxResults", 1);
    search.add("role", "AXMenuItem");
    if (title)
        search.add("title", *title);
    step("find", n, {"Find menu item", {}, names.title}, "accessibility.find",
         std::move(search).done());
    step("press", n, "Choose it", "accessibility.press", acting(literalBundleID, n, title).done());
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
    Members arguments(4);
    arguments.add("bundleID", literal(bundleID));
    arguments.add("condition", "exists");
    arguments.add("role", "AXWindow");
    arguments.add("title", literal(*names.title));
    step("window", n, {"Wait for window", {}, names.title}, "accessibility.waitFor",
         std::move(arguments).done());
    converted = n;
    acted(bundleID);
}

// Whether the focus change at `index` is a button's press: a click reaches
// the recording only as the button's focus and its effects, so a button whose
// focus is followed, before the focus moves on, by a change in an element that
// cannot be edited or by a window was pressed. A button reached with Tab and
// left again was not.
bool isPressed(const std::vector<ReviewedAction>& items, std::size_t index) {
    const RecordedAction& focused = items[index].action;
    if (focused.kind != Kind::focusChanged || focused.role != "AXButton")
        return false;
    for (std::size_t i = index + 1; i < items.size(); ++i) {
        const RecordedAction& next = items[i].action;
        switch (next.kind) {
        case Kind::valueChanged:
            if (next.role && !desktop::isEditableRole(*next.role))
                return true;
            continue;
        case Kind::windowCreated:
        case Kind::windowFocused:
            return next.bundleID == focused.bundleID;
        case Kind::selectionChanged:
        case Kind::limitation:
        case Kind::recordingPaused:
        case Kind::recordingResumed:
            continue;
        case Kind::recordingStarted:
        case Kind::recordingStopped:
        case Kind::appActivated:
        case Kind::appLaunched:
        case Kind::appTerminated:
        case Kind::focusChanged:
        case Kind::menuItemSelected:
            return false;
        }
        std::unreachable();
    }
    return false;
}

// Whether the focus change at `index` only leads to the next action setting
// the same field: the set replays it, and needs no focus (which GTK 4 lets no
// other program move).
bool isFocusBeforeSet(const std::vector<ReviewedAction>& items, std::size_t index) {
    const RecordedAction& focused = items[index].action;
    if (focused.kind != Kind::focusChanged || index + 1 >= items.size() || !focused.role ||
        !desktop::isEditableRole(*focused.role) || RecordingToWorkflow::isSecure(focused))
        return false;
    const ReviewedAction& next = items[index + 1];
    return next.action.kind == Kind::valueChanged && next.redacted == items[index].redacted &&
           next.action.bundleID == focused.bundleID && next.action.role == focused.role &&
           next.action.title == focused.title && next.action.identifier == focused.identifier;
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

std::string_view RecordingToWorkflow::kindInWords(Kind kind) {
    switch (kind) {
    case Kind::recordingStarted:
        return "recording started";
    case Kind::recordingPaused:
        return "recording paused";
    case Kind::recordingResumed:
        return "recording resumed";
    case Kind::recordingStopped:
        return "recording stopped";
    case Kind::limitation:
        return "limitation";
    case Kind::appActivated:
        return "switch of application";
    case Kind::appLaunched:
        return "application start";
    case Kind::appTerminated:
        return "application quit";
    case Kind::focusChanged:
        return "focus change";
    case Kind::valueChanged:
        return "value change";
    case Kind::selectionChanged:
        return "selection change";
    case Kind::menuItemSelected:
        return "menu choice";
    case Kind::windowCreated:
        return "window opened";
    case Kind::windowFocused:
        return "window to the front";
    }
    std::unreachable();
}

WorkflowProposal RecordingToWorkflow::convert(const std::vector<ReviewedAction>& items,
                                              std::string_view name, std::string_view description) {
    Builder builder;
    builder.steps.reserve(2 * items.size()); // most kept actions become two or three steps
    for (std::size_t i = 0; i < items.size(); ++i) {
        builder.number = static_cast<int>(i) + 1;
        if (isFocusBeforeSet(items, i))
            builder.foldIntoNext(items[i]);
        else
            builder.add(items[i], isPressed(items, i));
    }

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
    proposal.keptActions = static_cast<int>(items.size());
    return proposal;
}

} // namespace tarq::features::recorder
