// Seeded sequences of a person's actions at the built application, each
// checked afterwards against what must always hold: nothing typed is lost
// without a question (the text is in its field, stored, or a question about
// it is up), the window answers, and the process lives unless it was quit or
// killed. Faults sit between two states that other tests set up one at a
// time; a random walk reaches those moments.
//
//   TARQ_EXPLORE_SEED=<n>     replays that sequence (a failure prints its seed)
//   TARQ_EXPLORE_RUNS=<n>     that many sequences of new seeds in place of the fixed ones
//   TARQ_EXPLORE_STEPS=<n>    actions per sequence (24 by default)

#include "tests/explore/Explorer.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/WorkflowCodec.h"

#include "tests/support/Eventually.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <random>

namespace tarq::test::explore {
namespace {

constexpr const char* kWorkflow = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: explored, name: Explored, description: Seeded description}
spec:
  steps:
    - id: gate
      approval: Go on?
)";

// The fields a person types into, in the studio's workflow settings.
constexpr std::array<const char*, 2> kFields{"Name", "Description"};

// Whether `token` is stored for the workflow: in its current version or in
// the studio's drafts, which the next start takes back.
bool stored(const std::filesystem::path& database, const std::string& token) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt* query = nullptr;
    const char* sql =
        "SELECT (SELECT count(*) FROM workflow_versions v JOIN workflows w ON w.id = v.workflow_id "
        "AND v.version = w.current_version WHERE instr(v.source, ?1) > 0) + "
        "(SELECT count(*) FROM documents WHERE collection = 'workflow-studio' AND instr(json, ?1) "
        "> 0)";
    bool found = false;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(query, 1, token.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(query) == SQLITE_ROW && sqlite3_column_int(query, 0) > 0;
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return found;
}

enum class Act {
    start,
    typeName,
    typeDescription,
    tab,
    escape,
    save,
    quit,
    closeWindow,
    switchSection,
    secondStart,
    kill9,
    answer,
    run,
    approve,
};

const char* nameOf(Act act) {
    static constexpr const char* names[] = {"start",
                                            "type into Name",
                                            "type into Description",
                                            "Tab",
                                            "Escape",
                                            "Ctrl+S",
                                            "Ctrl+Q",
                                            "close the window",
                                            "switch section",
                                            "a second start",
                                            "kill -9",
                                            "answer",
                                            "start a run",
                                            "answer an approval"};
    return names[static_cast<int>(act)];
}

// One person at one data folder, acting as the seed chooses.
class Person {
public:
    Person(Desktop& desktop, std::uint64_t seed)
        : m_desktop(desktop), m_seed(seed), m_random(seed) {
        auto services = services::TARQServices::bootstrap(services::TARQPaths{m_data});
        // In the form the studio writes, so that its Save asks nothing about rewriting.
        const auto canonical = workflow::WorkflowCodec::emit(
            workflow::WorkflowCodec::parse(kWorkflow, workflow::WorkflowFormat::yaml),
            workflow::WorkflowFormat::yaml);
        services->workflows().save(canonical, workflow::WorkflowFormat::yaml);
        services->shutdown();
    }

    // Runs `steps` actions; false at the first broken rule, with the story told.
    bool walk(int steps) {
        if (!act(Act::start))
            return false;
        for (int step = 0; step < steps; ++step)
            if (!act(choose()))
                return false;
        return true;
    }
    std::string story() const {
        std::string told = fmt::format("seed {} (replay: TARQ_EXPLORE_SEED={}):\n", m_seed, m_seed);
        for (std::size_t i = 0; i < m_done.size(); ++i)
            told += fmt::format("  {:2}. {}\n", i + 1, m_done[i]);
        return told + m_failure;
    }

private:
    bool running() { return m_app && !m_app->ended(); }

    Act choose() {
        std::vector<std::pair<Act, int>> weighted;
        if (!running())
            weighted = {{Act::start, 1}};
        else if (!m_dialog.empty())
            weighted = {{Act::answer, 6}, {Act::escape, 1}, {Act::secondStart, 1}, {Act::kill9, 1}};
        else {
            weighted = {{Act::tab, 3},         {Act::escape, 2},      {Act::save, 2},
                        {Act::quit, 3},        {Act::closeWindow, 1}, {Act::switchSection, 2},
                        {Act::secondStart, 1}, {Act::kill9, 1}};
            if (m_onStudio)
                weighted.insert(weighted.end(),
                                {{Act::typeName, 3}, {Act::typeDescription, 4}, {Act::run, 1}});
            if (!m_approval.empty())
                weighted.emplace_back(Act::approve, 3);
        }
        int total = 0;
        for (const auto& [act, weight] : weighted)
            total += weight;
        int pick = std::uniform_int_distribution<int>(0, total - 1)(m_random);
        for (const auto& [act, weight] : weighted)
            if ((pick -= weight) < 0)
                return act;
        return weighted.back().first;
    }

    bool fail(const std::string& why) {
        m_failure = "  broken: " + why + "\n";
        if (running())
            m_failure += "  the window's tree:\n" + m_app->tree();
        if (m_app)
            m_failure += "  the application's output (end):\n" + m_app->log();
        return false;
    }

    // The field's object in the window, once the studio shows it: the one
    // found before while it still is that field on screen.
    std::optional<platform::AccessibleRef> field(std::size_t index) {
        const std::string name = kFields[index];
        const auto isField = [&](const platform::AccessibleSnapshot& shot) {
            return shot.role.name == "text" && shot.name == name && shot.parentRole &&
                   shot.parentRole->name != "dialog";
        };
        if (m_fieldRefs[index])
            if (const auto shot = m_app->snapshot(*m_fieldRefs[index]);
                shot && isField(*shot) && shown(*shot))
                return m_fieldRefs[index];
        m_fieldRefs[index].reset();
        eventually(
            [&] {
                m_fieldRefs[index] = m_app->find(isField);
                return m_fieldRefs[index].has_value() || m_app->ended();
            },
            kBound);
        return m_fieldRefs[index];
    }

    // The buttons of the dialog that is up (the question about unsaved work
    // among them); empty when none is.
    std::vector<std::pair<std::string, platform::AccessibleRef>> dialog() {
        std::vector<std::pair<std::string, platform::AccessibleRef>> buttons;
        const auto root = m_app->application();
        if (!root)
            return buttons;
        auto& atspi = m_desktop.atspi();
        for (const auto& window : atspi.children(*root, {})) {
            const auto shot = atspi.snapshot(window.ref, false, {});
            if (!shot || shot->role.name != "dialog" || !shown(*shot))
                continue;
            m_dialogTitle = shot->name.value_or("");
            // Its buttons wherever they sit in it, those that can be pressed.
            std::deque<platform::AccessibleRef> inside{window.ref};
            while (!inside.empty()) {
                const auto ref = inside.front();
                inside.pop_front();
                for (const auto& child : atspi.children(ref, {})) {
                    const auto part = atspi.snapshot(child.ref, false, {});
                    if (!part || !shown(*part))
                        continue;
                    if (part->role.name == "push button" && part->role.has(platform::stateEnabled))
                        buttons.emplace_back(part->name.value_or(""), child.ref);
                    inside.push_back(child.ref);
                }
            }
        }
        return buttons;
    }
    // One walk of the window: whether it shows the studio (its sidebar entry
    // is the checked one) and the buttons of the approvals it shows.
    void look() {
        m_onStudio = false;
        m_approval.clear();
        for (const auto& [ref, shot] : m_app->findAll([](const platform::AccessibleSnapshot& shot) {
                 return (shot.role.name == "check box" && shot.name == "Workflow Studio") ||
                        (shot.role.name == "push button" &&
                         (shot.name == "Allow once" || shot.name == "Deny"));
             })) {
            if (shot.role.name == "check box")
                m_onStudio = shot.role.has(platform::stateChecked);
            else
                m_approval.emplace_back(shot.name.value_or(""), ref);
        }
    }

    bool typeInto(std::size_t index) {
        const auto ref = field(index);
        if (!ref)
            return fail(fmt::format("the {} field is not in the window", kFields[index]));
        const std::string token =
            fmt::format("{}{}x{}", index == 0 ? "named" : "noted", m_seed % 1000, ++m_typed);
        if (!m_app->focusWindow() || !m_desktop.atspi().grabFocus(*ref, {}) ||
            !eventually(
                [&] {
                    const auto shot = m_app->snapshot(*ref);
                    return shot && shot->role.has(platform::stateFocused);
                },
                kBound))
            return fail(fmt::format("the {} field does not take the focus", kFields[index]));
        if (!m_app->key("ctrl+a") || !m_app->type(token))
            return fail("the keys did not go to the window");
        if (!eventually(
                [&] { return m_app->textOf(*ref).value_or("").find(token) != std::string::npos; },
                kBound))
            return fail(fmt::format("typed \"{}\", the {} field shows \"{}\"", token,
                                    kFields[index], m_app->textOf(*ref).value_or("?")));
        m_intended[index] = token;
        m_focused = index;
        return true;
    }

    // Waits for what a quit leads to: the question, or the end.
    bool quitLeads() {
        if (!eventually([&] { return m_app->ended() || !dialog().empty(); }, kBound))
            return fail("neither a question nor the end after quitting");
        m_quit = m_app->ended().has_value();
        return true;
    }

    bool act(Act act) {
        m_done.push_back(nameOf(act));
        switch (act) {
        case Act::start:
            m_app.reset();
            m_app.emplace(m_desktop, m_folder.path(), m_data);
            m_quit = false;
            m_dialog.clear();
            m_approval.clear();
            m_fieldRefs = {};
            m_focused.reset();
            if (!m_app->answers() || !m_app->settle())
                return fail("the started window does not answer");
            // The studio shows the fields before the workflow has loaded into them;
            // a workflow always has a name.
            for (std::size_t i = 0; i < kFields.size(); ++i)
                if (!field(i))
                    return fail("the studio does not show the workflow after a start");
            if (!eventually([&] { return !m_app->textOf(*field(0)).value_or("").empty(); }, kBound))
                return fail("the studio does not load the workflow after a start");
            // What the window shows after a start is what the person meets: adopted
            // after a kill, checked below after a quit.
            if (m_killed)
                for (std::size_t i = 0; i < kFields.size(); ++i) {
                    const auto ref = field(i);
                    if (!ref)
                        return fail("the studio does not show the workflow after a start");
                    m_intended[i] = m_app->textOf(*ref).value_or("");
                }
            m_killed = false;
            break;
        case Act::typeName:
        case Act::typeDescription:
            if (!typeInto(act == Act::typeName ? 0 : 1))
                return false;
            break;
        case Act::tab:
            m_focused.reset();
            if (!m_app->key("Tab"))
                return fail("the keys did not go to the window");
            break;
        case Act::escape:
            if (!m_app->key("Escape") || !m_app->settle())
                return fail("the keys did not go to the window");
            if (m_dialog.empty() && m_focused) {
                // Escape in a field takes back what was typed there: the person's choice.
                const auto ref = field(*m_focused);
                m_intended[*m_focused] = ref ? m_app->textOf(*ref).value_or("") : "";
                m_focused.reset();
            }
            break;
        case Act::save:
            if (!m_app->key("ctrl+s"))
                return fail("the keys did not go to the window");
            break;
        case Act::quit:
            if (!m_app->key("ctrl+q") || !quitLeads())
                return false;
            break;
        case Act::closeWindow:
            if (!m_app->closeWindow())
                return fail("the window could not be asked to close");
            if (!quitLeads())
                return false;
            break;
        case Act::switchSection: {
            const int section = std::uniform_int_distribution<int>(1, 9)(m_random);
            m_done.back() += fmt::format(" (Ctrl+{})", section);
            m_focused.reset();
            if (!m_app->key(fmt::format("ctrl+{}", section)))
                return fail("the keys did not go to the window");
            break;
        }
        case Act::secondStart: {
            App second(m_desktop, m_folder.path(), m_data);
            const auto status = second.waitForEnd();
            if (!status)
                return fail("a second start did not end");
            if (*status != 0)
                return fail(fmt::format("a second start ended with {}: {}", *status, second.log()));
            break;
        }
        case Act::run: {
            const auto run = m_app->find([](const platform::AccessibleSnapshot& shot) {
                return shot.role.name == "push button" && shot.name == "Run";
            });
            if (!run)
                return fail("the studio shows no Run button");
            if (m_desktop.atspi().doAction(*run, 0, {}) == platform::ActionOutcome::refused)
                return fail("Run refuses to be pressed");
            // The run asks first (a review of what it may do): its start button is
            // enabled once the review has come, and is pressed then. A run whose
            // review is not asked for comes to its approval at once.
            std::optional<std::pair<std::string, platform::AccessibleRef>> begin;
            if (!eventually(
                    [&] {
                        for (const auto& button : dialog())
                            if (m_dialogTitle == "Review before running" &&
                                (button.first == "Accept and run" || button.first == "Run")) {
                                begin = button;
                                return true;
                            }
                        look();
                        return !m_approval.empty() || m_app->ended().has_value();
                    },
                    kBound))
                return fail("Run leads to neither its review nor its approval");
            if (begin) {
                m_done.back() += ", " + begin->first;
                if (m_desktop.atspi().doAction(begin->second, 0, {}) ==
                    platform::ActionOutcome::refused)
                    return fail("the review's " + begin->first + " refuses to be pressed");
                if (!eventually(
                        [&] {
                            look();
                            return !m_approval.empty() || m_app->ended().has_value();
                        },
                        kBound))
                    return fail("the run started from its review comes to no approval");
            }
            break;
        }
        case Act::approve: {
            const auto& [button, ref] = m_approval[std::uniform_int_distribution<std::size_t>(
                0, m_approval.size() - 1)(m_random)];
            m_done.back() += " " + button;
            if (m_desktop.atspi().doAction(ref, 0, {}) == platform::ActionOutcome::refused)
                return fail("the approval's " + button + " refuses to be pressed");
            if (!eventually(
                    [&] {
                        const auto shot = m_app->snapshot(ref);
                        return !shot || !shown(*shot) || m_app->ended();
                    },
                    kBound))
                return fail("the approval stays after " + button);
            break;
        }
        case Act::kill9:
            m_app->kill9();
            m_killed = true;
            break;
        case Act::answer: {
            const auto& [button, ref] = m_dialog[std::uniform_int_distribution<std::size_t>(
                0, m_dialog.size() - 1)(m_random)];
            m_done.back() += fmt::format(" {} to \"{}\"", button, m_dialogTitle);
            m_focused.reset();
            if (m_desktop.atspi().doAction(ref, 0, {}) == platform::ActionOutcome::refused)
                return fail("the button " + button + " refuses to be pressed");
            // Discarding is the person's choice: what the window shows next is kept.
            m_discarded = button.starts_with("Discard");
            // The question about unsaved work ends the application unless cancelled.
            const bool quits =
                m_dialogTitle.find("unsaved changes") != std::string::npos && button != "Cancel";
            if (quits ? !m_app->waitForEnd()
                      : !eventually([&] { return dialog().empty() || m_app->ended(); }, kBound))
                return fail(fmt::format("the dialog \"{}\" stays after {}", m_dialogTitle, button));
            // Another question may end the application too: it ends or it answers.
            if (!quits && !m_app->ended() && !m_app->settle() && !m_app->waitForEnd())
                return fail(fmt::format("after {} to \"{}\" the window neither answers nor ends",
                                        button, m_dialogTitle));
            m_quit = m_app->ended().has_value();
            break;
        }
        }
        return holds();
    }

    // What must hold after every action.
    bool holds() {
        if (m_killed)
            return !running() || fail("alive after kill -9");
        if (m_quit) {
            const auto status = m_app->waitForEnd();
            if (!status)
                return fail("did not end after quitting");
            if (*status != 0)
                return fail(fmt::format("ended with status {} after quitting", *status));
            for (std::size_t i = 0; i < kFields.size(); ++i)
                if (!m_discarded && !m_intended[i].empty() &&
                    !stored(m_data / "tarq.sqlite", m_intended[i]))
                    return fail(
                        fmt::format("\"{}\" typed into {} is lost: it ended without a question and "
                                    "nothing stored holds it",
                                    m_intended[i], kFields[i]));
            if (m_discarded) {
                // What the next start shows is what the person kept.
                m_killed = false;
                m_discarded = false;
                m_adoptAfterDiscard = true;
            }
            return true;
        }
        if (!running())
            return fail(fmt::format("the process ended by itself (status {})",
                                    m_app->ended().value_or(-1)));
        if (!m_app->settle() || !m_app->answers())
            return fail("the window does not answer");
        m_dialog = dialog();
        m_onStudio = false;
        m_approval.clear();
        if (m_dialog.empty())
            look();
        if (m_discarded) {
            m_discarded = false;
            m_adoptAfterDiscard = true;
        }
        if (!m_onStudio)
            return true;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            const auto ref = field(i);
            if (!ref)
                return fail(fmt::format("the {} field is gone from the studio", kFields[i]));
            if (m_adoptAfterDiscard) {
                m_intended[i] = m_app->textOf(*ref).value_or("");
                continue;
            }
            // A start shows the field before the workflow has loaded into it.
            if (!eventually([&] { return m_app->textOf(*ref) == m_intended[i]; }, kBound))
                return fail(fmt::format("{} shows \"{}\", the person left \"{}\" there", kFields[i],
                                        m_app->textOf(*ref).value_or("?"), m_intended[i]));
        }
        m_adoptAfterDiscard = false;
        return true;
    }

    Desktop& m_desktop;
    std::uint64_t m_seed;
    std::mt19937_64 m_random;
    TempDir m_folder;
    std::filesystem::path m_data = m_folder / "data";
    std::optional<App> m_app;
    std::array<std::string, 2> m_intended{"Explored", "Seeded description"};
    std::optional<std::size_t> m_focused;
    std::array<std::optional<platform::AccessibleRef>, 2> m_fieldRefs;
    std::vector<std::pair<std::string, platform::AccessibleRef>> m_dialog;
    std::string m_dialogTitle;
    std::vector<std::pair<std::string, platform::AccessibleRef>> m_approval;
    bool m_onStudio = true;
    int m_typed = 0;
    bool m_quit = false;
    bool m_killed = false;
    bool m_discarded = false;
    bool m_adoptAfterDiscard = false;
    std::vector<std::string> m_done;
    std::string m_failure;
};

int fromEnvironment(const char* name, int otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : otherwise;
}

// The fixed seeds of make test: 4 closes the window with the cursor still in
// Description, 8 and 5 quit with it there (5 after kills and starts), 2
// starts runs among the rest.
constexpr std::array<std::uint64_t, 4> kFixedSeeds{4, 8, 5, 2};

TEST(ExploreTest, SeededSequencesOfAPersonsActionsKeepWhatMustHold) {
    if (!PrivateDisplay::isAvailable() || !PrivateAccessibilityBus::isAvailable() ||
        !PrivateKeyring::isAvailable())
        GTEST_SKIP() << "needs Xvfb, openbox, at-spi2-core and gnome-keyring";
    Desktop desktop;
    std::vector<std::uint64_t> seeds(kFixedSeeds.begin(), kFixedSeeds.end());
    if (const char* seed = std::getenv("TARQ_EXPLORE_SEED"); seed && *seed)
        seeds = {std::strtoull(seed, nullptr, 10)};
    else if (const int runs = fromEnvironment("TARQ_EXPLORE_RUNS", 0); runs > 0) {
        seeds.clear();
        std::random_device fresh;
        for (int i = 0; i < runs; ++i)
            seeds.push_back((std::uint64_t(fresh()) << 32 | fresh()) % 1'000'000'000);
    }
    const int steps = fromEnvironment("TARQ_EXPLORE_STEPS", 24);
    for (const auto seed : seeds) {
        std::printf("explore: seed %llu, %d steps\n", static_cast<unsigned long long>(seed), steps);
        std::fflush(stdout);
        Person person(desktop, seed);
        const bool held = person.walk(steps);
        EXPECT_TRUE(held) << person.story();
        if (held)
            std::printf("%s", person.story().c_str());
    }
}

} // namespace
} // namespace tarq::test::explore
