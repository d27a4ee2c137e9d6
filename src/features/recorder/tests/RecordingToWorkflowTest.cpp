#include "features/recorder/RecordingToWorkflow.h"

#include "workflow/document/WorkflowCodec.h"

#include "core/SHA256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tarq::features::recorder {
namespace {

using desktop::RecordedAction;
using Kind = RecordedAction::Kind;
using workflow::ToolStep;
using workflow::WorkflowStep;

constexpr const char* editor = "org.example.Editor";
constexpr const char* mail = "org.example.Mail";

RecordedAction action(std::int64_t sequence, Kind kind, std::optional<std::string> bundleID = editor) {
    RecordedAction made;
    made.id = "a" + std::to_string(sequence);
    made.sequence = sequence;
    made.kind = kind;
    made.bundleID = std::move(bundleID);
    made.appName = made.bundleID == editor ? std::optional<std::string>("Editor") : std::nullopt;
    made.summary = "did something";
    return made;
}

RecordedAction element(std::int64_t sequence, Kind kind, std::optional<std::string> title,
                       std::optional<std::string> identifier = std::nullopt,
                       std::string role = "AXTextField") {
    RecordedAction made = action(sequence, kind);
    made.role = std::move(role);
    made.title = std::move(title);
    made.identifier = std::move(identifier);
    return made;
}

RecordedAction valueChange(std::int64_t sequence, std::optional<std::string> title,
                           std::optional<JSONValue> value) {
    RecordedAction made = element(sequence, Kind::valueChanged, std::move(title));
    made.value = std::move(value);
    return made;
}

ReviewedAction kept(RecordedAction recorded, bool redacted = false,
                    std::optional<std::string> variable = std::nullopt) {
    return ReviewedAction{std::move(recorded), redacted, std::move(variable)};
}

std::vector<std::string> ids(const WorkflowProposal& proposal) {
    std::vector<std::string> all;
    for (const auto& step : proposal.document.spec.steps)
        all.push_back(step.id);
    return all;
}

const ToolStep& tool(const WorkflowProposal& proposal, const std::string& id) {
    for (const auto& step : proposal.document.spec.steps) {
        if (step.id == id)
            return std::get<ToolStep>(step.kind);
    }
    throw std::runtime_error("no step " + id);
}

TEST(RecordingToWorkflowTest, MakesParameterNamesFromFreeText) {
    const std::string fifty(50, 'a');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Email address", "emailAddress"},
        {"  Email address ", "emailAddress"},
        {"URL field", "uRLField"},
        {"2nd line", "v2ndLine"},
        {"Größe", "grE"},
        {"!!!", "value"},
        {"", "value"},
        {"über", "ber"},
        {"first_name", "firstName"},
        {"Word count", "wordCount"},
        {"name", "name"},
        {fifty, std::string(40, 'a')},
        {"9" + fifty, "v9" + std::string(38, 'a')},
        {"ab cd", "abCd"},
    };
    for (const auto& [text, name] : cases)
        EXPECT_EQ(RecordingToWorkflow::parameterName(text), name) << text;
}

TEST(RecordingToWorkflowTest, NothingReplayableGivesAnEmptyDocumentWithOneNote) {
    const std::vector<ReviewedAction> markers{
        kept(action(1, Kind::recordingStarted, std::nullopt)), kept(action(2, Kind::limitation)),
        kept(action(3, Kind::recordingPaused)), kept(action(4, Kind::recordingStopped))};
    for (const auto& items : {std::vector<ReviewedAction>{}, markers}) {
        const auto proposal = RecordingToWorkflow::convert(items, " \n\t ", "");
        const auto& document = proposal.document;
        EXPECT_EQ(document.metadata.name, "Recorded workflow");
        EXPECT_EQ(document.metadata.id, "recorded-workflow");
        EXPECT_EQ(document.metadata.description,
                  "Proposed from a Watch & Learn recording. Review every step before running.");
        EXPECT_EQ(document.metadata.tags, std::vector<std::string>{"recorded"});
        ASSERT_EQ(document.spec.triggers.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<workflow::ManualTrigger>(document.spec.triggers[0]));
        EXPECT_TRUE(document.spec.steps.empty());
        EXPECT_TRUE(document.spec.permissions.isEmpty());
        EXPECT_EQ(proposal.notes, std::vector<std::string>{"No recorded action could be turned into a step."});
        EXPECT_EQ(proposal.convertedActions, 0);
    }
    EXPECT_EQ(RecordingToWorkflow::convert({}, "  Invoices  ", "   ").document.metadata.description, "   ");
    EXPECT_EQ(RecordingToWorkflow::convert({}, "  Invoices  ", "").document.metadata.name, "Invoices");
}

TEST(RecordingToWorkflowTest, ChainsStepsNumberedByConvertedAction) {
    RecordedAction secure = element(9, Kind::focusChanged, "Password");
    secure.subrole = "AXSecureTextField";
    const struct {
        const char* label;
        std::vector<ReviewedAction> items;
        std::vector<std::string> ids;
        int converted;
    } rows[] = {
        {"repeated activation",
         {kept(action(1, Kind::appActivated)), kept(action(2, Kind::appActivated))},
         {"open1"},
         1},
        {"activation after work in the app",
         {kept(action(1, Kind::appActivated)), kept(element(2, Kind::focusChanged, "Subject")),
          kept(action(3, Kind::appActivated))},
         {"open1", "find2", "focus2", "check2", "open3"},
         3},
        {"launch, quit, relaunch",
         {kept(action(1, Kind::appLaunched)), kept(action(2, Kind::appTerminated)),
          kept(action(3, Kind::appActivated))},
         {"open1", "quit2", "open3"},
         3},
        {"a secure field uses no number",
         {kept(action(1, Kind::appActivated)), kept(secure), kept(element(3, Kind::windowCreated, "Draft"))},
         {"open1", "window2"},
         2},
        {"no bundle identifier: ignored",
         {kept(action(1, Kind::appActivated, std::nullopt)), kept(action(2, Kind::appTerminated))},
         {"quit1"},
         1},
    };
    for (const auto& row : rows) {
        const auto proposal = RecordingToWorkflow::convert(row.items, "Chain", "");
        EXPECT_EQ(ids(proposal), row.ids) << row.label;
        EXPECT_EQ(proposal.convertedActions, row.converted) << row.label;
        const auto& steps = proposal.document.spec.steps;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::vector<std::string> needs =
                i == 0 ? std::vector<std::string>{} : std::vector<std::string>{steps[i - 1].id};
            EXPECT_EQ(steps[i].needs, needs) << row.label << " " << steps[i].id;
        }
    }

    const auto mixed = RecordingToWorkflow::convert(
        {kept(action(1, Kind::appActivated)), kept(element(2, Kind::focusChanged, "Subject", "subject")),
         kept(action(3, Kind::appTerminated, mail))},
        "Chain", "");
    EXPECT_EQ(mixed.document.spec.permissions.apps.control, (std::vector<std::string>{editor, mail}));
    EXPECT_EQ(mixed.document.spec.permissions.apps.accessibility, std::vector<std::string>{editor});
    EXPECT_TRUE(mixed.document.spec.permissions.apps.automation.empty());
    EXPECT_EQ(tool(mixed, "open1").tool, "system.launchApp");
    EXPECT_EQ(tool(mixed, "open1").arguments,
              (JSONValue::Object{{"bundleID", editor}, {"activate", true}}));
    EXPECT_EQ(mixed.document.spec.steps[0].name, "Open Editor");
    EXPECT_EQ(mixed.document.spec.steps[1].name, "Find text field \u201CSubject\u201D");
    const JSONValue::Object locator{
        {"bundleID", editor}, {"role", "AXTextField"}, {"title", "Subject"}, {"identifier", "subject"}};
    JSONValue::Object find = locator;
    find.emplace("maxResults", 1);
    EXPECT_EQ(tool(mixed, "find2").arguments, find);
    EXPECT_EQ(tool(mixed, "focus2").arguments,
              (JSONValue::Object{{"bundleID", editor},
                                 {"element", "${{ steps.find2.output.matches[0].path }}"},
                                 {"expectedTitle", "Subject"}}));
    JSONValue::Object check = locator;
    check.emplace("condition", "focused");
    EXPECT_EQ(tool(mixed, "check2").arguments, check);
    EXPECT_EQ(tool(mixed, "quit3").arguments, (JSONValue::Object{{"bundleID", mail}}));
    EXPECT_EQ(mixed.document.spec.steps[4].name, "Quit org.example.Mail");
}

TEST(RecordingToWorkflowTest, ValueChangesSetTextsNumbersOrParameters) {
    const auto proposal = RecordingToWorkflow::convert(
        {kept(valueChange(1, "Email", JSONValue("hello")), false, "  Email address "),
         kept(valueChange(2, "Count", JSONValue(42))),
         kept(valueChange(7, "Subject", std::nullopt)),
         kept(valueChange(8, "First", JSONValue("Ann")), false, "name"),
         kept(valueChange(9, "Second", JSONValue(3)), false, "Name!"),
         kept(valueChange(10, "Body", JSONValue("typed")))},
        "Values", "");

    const auto& parameters = proposal.document.spec.parameters;
    ASSERT_EQ(parameters.size(), 4u);
    const struct {
        std::string name;
        std::optional<JSONValue> defaultValue;
        bool required;
        std::string description;
    } expected[] = {
        {"emailAddress", JSONValue("hello"), false, "Value for Email"},
        {"subject", std::nullopt, true, "Text for Subject (the recording kept only its length)"},
        {"name", JSONValue("Ann"), false, "Value for First"},
        {"name2", JSONValue("3"), false, "Value for Second"},
    };
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        EXPECT_EQ(parameters[i].name, expected[i].name);
        EXPECT_EQ(parameters[i].type, workflow::WorkflowParameterType::string) << expected[i].name;
        EXPECT_EQ(parameters[i].defaultValue, expected[i].defaultValue) << expected[i].name;
        EXPECT_EQ(parameters[i].required, expected[i].required) << expected[i].name;
        EXPECT_EQ(parameters[i].description, expected[i].description) << expected[i].name;
    }

    const struct {
        const char* step;
        JSONValue value;
        std::string expected;
    } sets[] = {
        {"1", JSONValue("${{ params.emailAddress }}"), "${{ params.emailAddress }}"},
        {"2", JSONValue(42), "42"},
        {"3", JSONValue("${{ params.subject }}"), "${{ params.subject }}"},
        {"4", JSONValue("${{ params.name }}"), "${{ params.name }}"},
        {"5", JSONValue("${{ params.name2 }}"), "${{ params.name2 }}"},
        {"6", JSONValue("typed"), "typed"},
    };
    for (const auto& row : sets) {
        const std::string n = row.step;
        const auto& set = tool(proposal, "set" + n);
        EXPECT_EQ(set.tool, "accessibility.setValue");
        EXPECT_EQ(set.arguments.at("value"), row.value) << n;
        EXPECT_EQ(set.arguments.at("element"), JSONValue("${{ steps.find" + n + ".output.matches[0].path }}"));
        const auto& check = tool(proposal, "check" + n);
        EXPECT_EQ(check.arguments.at("condition"), JSONValue("valueEquals")) << n;
        EXPECT_EQ(check.arguments.at("expected"), JSONValue(row.expected)) << n;
    }
    EXPECT_EQ(proposal.notes,
              std::vector<std::string>{"Action 3 (value change): the text itself was not recorded, so "
                                       "it became the required parameter \u201Csubject\u201D."});
    EXPECT_EQ(proposal.convertedActions, 6);
}

// A repeated name takes the first free suffix, stepping over names another
// stem or an earlier suffix already holds.
TEST(RecordingToWorkflowTest, RepeatedParameterNamesTakeTheFirstFreeSuffix) {
    std::vector<ReviewedAction> items;
    int sequence = 0;
    for (const char* variable : {"name", "name", "name3", "name", "name2", "name"})
        items.push_back(kept(valueChange(++sequence, "Field", JSONValue("x")), false, variable));
    const auto proposal = RecordingToWorkflow::convert(items, "Names", "");
    std::vector<std::string> names;
    for (const auto& parameter : proposal.document.spec.parameters)
        names.push_back(parameter.name);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "name2", "name3", "name4", "name22", "name5"}));
}

TEST(RecordingToWorkflowTest, LeavesOutWhatCannotBeReplayedWithANote) {
    RecordedAction secureFocus = element(4, Kind::focusChanged, "Password", std::nullopt, "AXSecureTextField");
    RecordedAction secureValue = valueChange(5, "Password", std::nullopt);
    secureValue.subrole = "AXSecureTextField";
    RecordedAction untitledMenu = element(6, Kind::menuItemSelected, "Save", std::nullopt, "AXMenuItem");
    const struct {
        const char* label;
        ReviewedAction item;
        std::string note; // empty: ignored without a note
    } rows[] = {
        {"selection without application", kept(action(3, Kind::selectionChanged, std::nullopt)),
         "Action 1 (selection change) was left out: a selection change cannot be replayed reliably "
         "from what Accessibility reports."},
        {"secure focus", kept(secureFocus), "Action 1 (focus change) was on a secure field and is never replayed."},
        {"secure value", kept(secureValue),
         "Action 1 (value change) edited a secure field. Its content was never recorded and it is "
         "never replayed."},
        {"redacted focus with a title only", kept(element(12, Kind::focusChanged, "Subject"), true),
         "Action 1 (focus change) was left out: the element has no title or identifier to find it by."},
        {"focus without role", kept(element(13, Kind::focusChanged, "Subject", "s", "")),
         "Action 1 (focus change) was left out: the element has no title or identifier to find it by."},
        {"redacted value with a title only", kept(valueChange(14, "Subject", JSONValue("x")), true),
         "Action 1 (value change) was left out: the field has no title or identifier to find it by."},
        {"redacted menu item", kept(untitledMenu, true),
         "Action 1 (menu choice) was left out: the menu item has no title to find it by."},
        {"redacted window", kept(element(15, Kind::windowCreated, "Draft"), true),
         "Action 1 (window opened) was left out: the window has no title to wait for."},
        {"untitled window", kept(element(16, Kind::windowFocused, "")),
         "Action 1 (window to the front) was left out: the window has no title to wait for."},
        {"focus without application", kept(element(17, Kind::focusChanged, "Subject")), ""},
    };
    for (auto row : rows) {
        if (std::string(row.label) == "focus without application")
            row.item.action.bundleID.reset();
        const auto proposal = RecordingToWorkflow::convert({row.item}, "Left out", "");
        std::vector<std::string> notes;
        if (!row.note.empty())
            notes.push_back(row.note);
        notes.push_back("No recorded action could be turned into a step.");
        EXPECT_EQ(proposal.notes, notes) << row.label;
        EXPECT_EQ(proposal.convertedActions, 0) << row.label;
    }

    // A redacted row keeps the identifier but never the title or the value.
    const auto redacted = RecordingToWorkflow::convert(
        {kept(element(1, Kind::menuItemSelected, "Save", "save-item", "AXMenuItem"), true),
         kept(element(2, Kind::valueChanged, "Secret plan", "body"), true)},
        "Redacted", "");
    EXPECT_EQ(tool(redacted, "find1").arguments,
              (JSONValue::Object{{"bundleID", editor},
                                 {"role", "AXMenuItem"},
                                 {"includeMenuBar", true},
                                 {"maxResults", 1},
                                 {"identifier", "save-item"}}));
    EXPECT_EQ(tool(redacted, "press1").arguments,
              (JSONValue::Object{{"bundleID", editor},
                                 {"element", "${{ steps.find1.output.matches[0].path }}"}}));
    EXPECT_EQ(redacted.document.spec.parameters.at(0).name, "body");
    EXPECT_TRUE(redacted.yaml.find("Secret plan") == std::string::npos);
}

TEST(RecordingToWorkflowTest, MenuItemsAndWindowsBecomeFindPressAndWaitSteps) {
    const auto proposal = RecordingToWorkflow::convert(
        {kept(element(1, Kind::menuItemSelected, "Export…", std::nullopt, "AXButton")),
         kept(element(2, Kind::windowCreated, "Export"))},
        "Menus", "");
    EXPECT_EQ(ids(proposal), (std::vector<std::string>{"find1", "press1", "window2"}));
    EXPECT_EQ(tool(proposal, "find1").arguments,
              (JSONValue::Object{{"bundleID", editor},
                                 {"role", "AXMenuItem"},
                                 {"includeMenuBar", true},
                                 {"maxResults", 1},
                                 {"title", "Export…"}}));
    EXPECT_EQ(tool(proposal, "press1").arguments.at("expectedTitle"), JSONValue("Export…"));
    EXPECT_EQ(tool(proposal, "window2").arguments,
              (JSONValue::Object{{"bundleID", editor},
                                 {"role", "AXWindow"},
                                 {"title", "Export"},
                                 {"condition", "exists"}}));
    EXPECT_EQ(proposal.document.spec.steps[0].name, "Find menu item \u201CExport…\u201D");
    EXPECT_EQ(proposal.document.spec.steps[2].name, "Wait for window \u201CExport\u201D");
}

TEST(RecordingToWorkflowTest, RecordedTextStaysLiteralAndTheYAMLReadsBack) {
    const auto proposal = RecordingToWorkflow::convert(
        {kept(action(1, Kind::appActivated)),
         kept(element(2, Kind::focusChanged, "${{ env.HOME }}", "id ${{")),
         kept(valueChange(3, "Note", JSONValue("a ${{ b"))),
         kept(valueChange(4, "Other", JSONValue("$${{ x }}")), false, "Other"),
         kept(valueChange(5, "List", JSONValue::array({JSONValue("${{ y }}")})))},
        "Literal", "");
    EXPECT_EQ(tool(proposal, "find2").arguments.at("title"), JSONValue("$${{ env.HOME }}"));
    EXPECT_EQ(tool(proposal, "find2").arguments.at("identifier"), JSONValue("id $${{"));
    EXPECT_EQ(tool(proposal, "focus2").arguments.at("expectedTitle"), JSONValue("$${{ env.HOME }}"));
    EXPECT_EQ(tool(proposal, "set3").arguments.at("value"), JSONValue("a $${{ b"));
    EXPECT_EQ(tool(proposal, "check3").arguments.at("expected"), JSONValue("a $${{ b"));
    EXPECT_EQ(proposal.document.spec.parameters.at(0).defaultValue, JSONValue("$$${{ x }}"));
    EXPECT_EQ(tool(proposal, "set5").arguments.at("value"), JSONValue::array({JSONValue("$${{ y }}")}));
    EXPECT_EQ(tool(proposal, "check5").arguments.at("expected"), JSONValue("[\"$${{ y }}\"]"));
    // The step name is shown, never evaluated: the title stands as recorded.
    EXPECT_EQ(proposal.document.spec.steps[1].name, "Find text field \u201C${{ env.HOME }}\u201D");

    EXPECT_EQ(workflow::WorkflowCodec::parse(proposal.yaml), proposal.document);
    EXPECT_EQ(RecordingToWorkflow::convert({kept(action(1, Kind::appActivated))}, "Same", ""),
              RecordingToWorkflow::convert({kept(action(1, Kind::appActivated))}, "Same", ""));
}

// A click shows in a recording only as the button's focus and its effects: a
// focused button whose effect follows (a label or a window) is pressed; one
// reached and left with Tab is only focused. A value is set only where a
// person edits one: a label's change is an effect and is left out.
TEST(RecordingToWorkflowTest, PressesAButtonWhoseEffectFollowedAndSetsOnlyEditableValues) {
    const auto button = [](std::int64_t sequence) {
        return element(sequence, Kind::focusChanged, "Save", std::nullopt, "AXButton");
    };
    const auto label = [](std::int64_t sequence) {
        return element(sequence, Kind::valueChanged, "Saved: Buy milk", std::nullopt, "AXStaticText");
    };
    const auto field = [](std::int64_t sequence) { return element(sequence, Kind::focusChanged, "Name"); };
    const auto box = [](std::int64_t sequence, Kind kind) {
        RecordedAction made = element(sequence, kind, "Urgent", std::nullopt, "AXCheckBox");
        if (kind == Kind::valueChanged)
            made.value = JSONValue(true);
        return made;
    };
    const struct {
        const char* label;
        std::vector<ReviewedAction> items;
        std::vector<std::string> steps;
    } rows[] = {
        {"a label changed after the focus", {kept(button(1)), kept(label(2))}, {"find1", "press1"}},
        {"a window opened after the focus",
         {kept(button(1)), kept(element(2, Kind::windowCreated, "Export"))},
         {"find1", "press1", "window2"}},
        {"a selection between focus and effect",
         {kept(button(1)), kept(element(2, Kind::selectionChanged, "List")), kept(label(3))},
         {"find1", "press1"}},
        {"the focus moved on first", {kept(button(1)), kept(field(2)), kept(label(3))},
         {"find1", "focus1", "check1", "find2", "focus2", "check2"}},
        {"nothing followed", {kept(button(1))}, {"find1", "focus1", "check1"}},
        {"a field, not a button", {kept(field(1)), kept(label(2))}, {"find1", "focus1", "check1"}},
        {"a checked box is set", {kept(element(1, Kind::valueChanged, "Urgent", std::nullopt, "AXCheckBox"))},
         {"find1", "set1", "check1"}},
        // A box ticked, then a button pressed, as the accessibility bus tells
        // it: the box's focus is said again as it is ticked and as its window
        // comes back. The box is set once, and not focused first: setting it
        // needs no focus.
        {"a tick, then a press",
         {kept(box(1, Kind::focusChanged)), kept(box(2, Kind::valueChanged)),
          kept(box(3, Kind::focusChanged)), kept(box(4, Kind::focusChanged)), kept(button(5)),
          kept(label(6))},
         {"find1", "set1", "check1", "find2", "press2"}},
        {"a field focused, then set",
         {kept(field(1)), kept(valueChange(2, "Name", JSONValue("x")))}, {"find1", "set1", "check1"}},
        {"a field focused, then another set",
         {kept(field(1)), kept(valueChange(2, "Title", JSONValue("x")))},
         {"find1", "focus1", "check1", "find2", "set2", "check2"}},
        {"the box focused again after another element",
         {kept(box(1, Kind::focusChanged)), kept(field(2)), kept(box(3, Kind::focusChanged))},
         {"find1", "focus1", "check1", "find2", "focus2", "check2", "find3", "focus3", "check3"}},
    };
    for (const auto& row : rows) {
        const auto proposal = RecordingToWorkflow::convert(row.items, "", "");
        EXPECT_EQ(ids(proposal), row.steps) << row.label;
        for (const auto& step : proposal.document.spec.steps)
            EXPECT_EQ(step.name->find("Saved"), std::string::npos) << row.label;
    }
    const auto pressed = RecordingToWorkflow::convert({kept(button(1)), kept(label(2))}, "", "");
    EXPECT_EQ(tool(pressed, "press1").tool, "accessibility.press");
    EXPECT_EQ(tool(pressed, "press1").arguments,
              (JSONValue::Object{{"bundleID", editor},
                                 {"element", "${{ steps.find1.output.matches[0].path }}"},
                                 {"expectedTitle", "Save"}}));
    EXPECT_EQ(pressed.document.spec.steps[1].name, "Press it");
    EXPECT_EQ(pressed.document.spec.steps[0].name, "Find button \u201CSave\u201D");
    EXPECT_EQ(pressed.notes, (std::vector<std::string>{
                                 "Action 2 (value change) was left out: it changed an element that cannot be "
                                 "edited, an effect of an earlier action, so it is not replayed."}));
    EXPECT_TRUE(pressed.document.spec.parameters.empty()) << "a label's text is no parameter";
    // A button only focused is said to be so: it may have been clicked.
    const auto focused = RecordingToWorkflow::convert({kept(field(1)), kept(button(2))}, "", "");
    EXPECT_EQ(focused.notes, (std::vector<std::string>{
                                 "Action 2 (focus change) on a button became a focus only: a recording "
                                 "cannot show whether it was clicked. If it was, add a press "
                                 "(accessibility.press) after it."}));
}

// Text typed into a field, then its button: GTK 4 answers every request to
// move its focus no, so a focus is proposed only where the toolkit takes one,
// and one left out says what the person can add.
TEST(RecordingToWorkflowTest, ProposesAFocusOnlyWhereTheToolkitMovesIt) {
    const auto in = [](RecordedAction made, const char* toolkit) {
        made.appName = "Parcel Note";
        made.toolkit = toolkit ? std::optional<std::string>(toolkit) : std::nullopt;
        return kept(std::move(made));
    };
    const std::string leftOut =
        "Action 2 (focus change) on a button was left out: Parcel Note lets no "
        "other program move its keyboard focus, and a recording cannot show "
        "whether the button was clicked. If it was, add a press "
        "(accessibility.press) of it.";
    const std::string focusOnly =
        "Action 2 (focus change) on a button became a focus only: a recording "
        "cannot show whether it was clicked. If it was, add a press "
        "(accessibility.press) after it.";
    const struct {
        const char* toolkit;
        bool effect; // the label changed after the focus
        std::vector<std::string> steps;
        std::string note;
    } rows[] = {
        {"GTK 4.8.3", false, {"find1", "set1", "check1"}, leftOut},
        {"GTK 4.8.3", true, {"find1", "set1", "check1", "find2", "press2"}, ""},
        {"gtk 3.24.38", false, {"find1", "set1", "check1", "find2", "focus2", "check2"}, focusOnly},
        {"Qt 6.4.2", false, {"find1", "set1", "check1", "find2", "focus2", "check2"}, focusOnly},
        {nullptr, false, {"find1", "set1", "check1", "find2", "focus2", "check2"}, focusOnly},
    };
    for (const auto& row : rows) {
        const std::string label = std::string(row.toolkit ? row.toolkit : "no toolkit") +
                                  (row.effect ? ", an effect followed" : "");
        std::vector<ReviewedAction> items{
            in(valueChange(1, "Parcel name", JSONValue("Secret gift")), row.toolkit),
            in(element(2, Kind::focusChanged, "Save parcel", std::nullopt, "AXButton"),
               row.toolkit)};
        if (row.effect)
            items.push_back(
                in(element(3, Kind::valueChanged, "Saved", std::nullopt, "AXStaticText"),
                   row.toolkit));
        const auto proposal = RecordingToWorkflow::convert(items, "", "");
        EXPECT_EQ(ids(proposal), row.steps) << label;
        const bool noted = std::ranges::find(proposal.notes, row.note) != proposal.notes.end();
        EXPECT_EQ(noted, !row.note.empty()) << label;
    }
    // A field it focuses without a set after it is left out too.
    const auto field = RecordingToWorkflow::convert(
        {in(element(1, Kind::focusChanged, "Parcel name"), "GTK 4.8.3")}, "", "");
    EXPECT_TRUE(field.document.spec.steps.empty());
    EXPECT_EQ(field.notes.front(),
              "Action 1 (focus change) was left out: Parcel Note lets no other "
              "program move its keyboard focus, so a replay cannot focus it.");
}

// Every kind of action, in many applications, with titles and values that
// take each quoting rule, literal blocks, flow lists too long for one line,
// nested values, redaction, variables and secure fields.
std::vector<ReviewedAction> variedRecording(int count) {
    constexpr Kind kinds[] = {Kind::appActivated,  Kind::focusChanged,     Kind::valueChanged,
                              Kind::windowCreated, Kind::valueChanged,     Kind::menuItemSelected,
                              Kind::appLaunched,   Kind::focusChanged,     Kind::windowFocused,
                              Kind::valueChanged,  Kind::selectionChanged, Kind::appTerminated,
                              Kind::valueChanged,  Kind::recordingPaused};
    const std::vector<std::string> titles = {
        "Field", "Caf\u00E9 \u201Cmenu\u201D", "a: b", "x #tag", "true", "12", "- dash",
        "${{ env.HOME }}", " padded ", "tab\there",
        "A title long enough that no list holding it can stay on a single line of eighty"};
    const std::vector<JSONValue> values = {
        JSONValue("plain text"), JSONValue("two\nlines"), JSONValue("ends with feed\n"),
        JSONValue(42), JSONValue(2.5), JSONValue(true), JSONValue(nullptr), JSONValue("null"),
        JSONValue::array({JSONValue("a"), JSONValue(1), JSONValue("b, c")}),
        JSONValue::object({{"k", JSONValue("v: w")}, {"n", JSONValue::array()}}),
        JSONValue("\"quoted\" \\ \u2028"), JSONValue("")};
    std::vector<ReviewedAction> items;
    for (int i = 0; i < count; ++i) {
        const Kind kind = kinds[i % std::size(kinds)];
        const std::string bundle = "org.example.App" + std::to_string(i % 23);
        const std::string& title = titles[i % titles.size()];
        RecordedAction made =
            kind == Kind::valueChanged
                ? valueChange(i + 1, title + " " + std::to_string(i % 7), values[i % values.size()])
                : element(i + 1, kind, i % 9 == 4 ? std::optional<std::string>() : title,
                          i % 5 == 0 ? std::optional<std::string>("id-" + std::to_string(i)) : std::nullopt,
                          kind == Kind::menuItemSelected ? "AXMenuItem" : "AXTextField");
        made.bundleID = i % 31 == 30 ? std::nullopt : std::optional<std::string>(bundle);
        made.appName = i % 3 == 0 ? std::nullopt : std::optional<std::string>("App " + std::to_string(i % 23));
        if (i % 29 == 7)
            made.role = "AXSecureTextField";
        const bool redacted = i % 17 == 3;
        std::optional<std::string> variable;
        if (i % 11 == 2)
            variable = i % 22 == 2 ? title : "  Amount ";
        items.push_back(kept(std::move(made), redacted, std::move(variable)));
    }
    return items;
}

TEST(RecordingToWorkflowTest, ALongRecordingKeepsItsCanonicalTextByteForByte) {
    // Digests of the texts the canonical writers gave before they were made
    // faster (step names since with plain role words); any change to a byte
    // of either text changes them.
    const auto proposal = RecordingToWorkflow::convert(variedRecording(2000), "Long recording", "");
    EXPECT_EQ(proposal.yaml.size(), 775144u);
    EXPECT_EQ(SHA256::hex(proposal.yaml), "1b8ca37541bcb19e2d74d0a71c3fbfced0ec1a60bc87e377922c85ea974d9bea");
    const auto json = workflow::WorkflowCodec::emit(proposal.document, workflow::WorkflowFormat::json);
    EXPECT_EQ(json.size(), 1099920u);
    EXPECT_EQ(SHA256::hex(json), "7bf6379d70df3734a41e24357393316d9fb51db915d88511432052fde2f81e5f");
    EXPECT_EQ(workflow::WorkflowCodec::parse(proposal.yaml), proposal.document);
    EXPECT_EQ(workflow::WorkflowCodec::emit(proposal.document, workflow::WorkflowFormat::yaml), proposal.yaml);
}

} // namespace
} // namespace tarq::features::recorder
