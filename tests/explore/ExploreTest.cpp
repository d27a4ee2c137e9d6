// Seeded sequences of a person's actions at the built application, each
// checked afterwards against what must always hold: nothing typed is lost
// without a question (the text is in its field, stored, or a question about
// it is up), the window answers, a run that waits for the person shows what
// it waits for, a second start brings the first window forward, and the
// process lives unless it was quit or killed; after each end the store reads
// whole and keeps what it must. Faults sit between two states that other
// tests set up one at a time; a random walk reaches those moments.
//
//   TARQ_EXPLORE_SEED=<n>     replays that sequence (a failure prints its seed)
//   TARQ_EXPLORE_RUNS=<n>     that many sequences of new seeds in place of the fixed ones
//   TARQ_EXPLORE_STEPS=<n>    actions per sequence (24 by default)

#include "tests/explore/Explorer.h"

#include "platform/LibsecretStore.h"
#include "security/KeyringStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/WorkflowCodec.h"

#include "tests/support/Eventually.h"
#include "tests/support/Missing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <utility>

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

// The sidebar's entries, in its order; the first nine have Ctrl+1 … Ctrl+9.
constexpr std::array<const char*, 11> kSections{
    "Dashboard", "Agent",  "Workflow Studio", "Code Studio", "Runs",    "Scheduler",
    "Agents",    "Skills", "Watch & Learn",   "Permissions", "Settings"};

// What Return does in a field: a new line or a commit keeps the text there,
// a message box sends it.
enum class OnReturn { keeps, sends };

// A field a person writes in: its screen, what shows it there when it is not
// shown (a button pressed, a pane or view chosen), its accessible name.
struct Place {
    const char* section;
    const char* opener; // nullptr: shown with its screen
    const char* field;
    OnReturn onReturn = OnReturn::keeps;
    bool secret = false;  // a key: unreadable on screen, kept in the keyring only
    bool reopens = false; // the next start shows what it stored in the same field
    // The opener is offered only in some states of its screen (a case is added
    // to a saved agent, not to a new one being written).
    bool openerAtTimes = false;
    // A key's field: the provider whose key it stores (Return saves it).
    const char* provider = nullptr;
};

const std::vector<Place>& places() {
    static const std::vector<Place> all{
        {"Workflow Studio", nullptr, "Name", OnReturn::keeps, false, true},
        {"Workflow Studio", nullptr, "Description", OnReturn::keeps, false, true},
        {"Agent", nullptr, "Message", OnReturn::sends},
        // A built-in agent is read-only until duplicated: a new one is the person's own.
        {"Agents", "New agent", "Instructions"},
        {"Agents", "Add a case", "Objective", OnReturn::keeps, false, false, true},
        {"Skills", "New skill", "What it does, in one sentence"},
        {"Code Studio", "Scripts", "Code editor"},
        {"Code Studio", "Assistant", "Prompt"},
        {"Settings", "Providers", "OpenAI API key", OnReturn::keeps, true, false, false, "openai"},
    };
    return all;
}

enum class Act {
    start,
    type,
    paste,
    returnKey,
    tab,
    escape,
    save,
    quit,
    closeWindow,
    switchSection,
    open,
    secondStart,
    secondStartBusy,
    kill9,
    term,
    answer,
    run,
    approve,
};

// How long after typing pauses the window writes what was typed as a draft, about.
constexpr auto kWrittenAsTyped = 1s;

const char* nameOf(Act act) {
    static constexpr const char* names[] = {"start",
                                            "type into",
                                            "paste into",
                                            "Return",
                                            "Tab",
                                            "Escape",
                                            "Ctrl+S",
                                            "Ctrl+Q",
                                            "close the window",
                                            "switch section",
                                            "open",
                                            "a second start",
                                            "a second start while the first is busy",
                                            "kill -9",
                                            "kill -TERM",
                                            "answer",
                                            "start a run",
                                            "answer an approval"};
    return names[static_cast<int>(act)];
}

// One person at one data folder, acting as the seed chooses.
class Person {
public:
    Person(Desktop& desktop, Clipboard& clipboard, std::uint64_t seed)
        : m_desktop(desktop), m_clipboard(clipboard), m_seed(seed), m_random(seed) {
        auto services = services::TARQServices::bootstrap(services::TARQPaths{m_data});
        // In the form the studio writes, so that its Save asks nothing about rewriting.
        const auto canonical = workflow::WorkflowCodec::emit(
            workflow::WorkflowCodec::parse(kWorkflow, workflow::WorkflowFormat::yaml),
            workflow::WorkflowFormat::yaml);
        services->workflows().save(canonical, workflow::WorkflowFormat::yaml);
        services->shutdown();
        for (std::size_t i = 0; i < places().size(); ++i)
            m_reachable.push_back(i);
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
    // The screens this walk wrote in.
    const std::set<std::string>& reached() const { return m_reached; }

private:
    // What the person typed into a place and left there.
    struct Typed {
        std::string token;
        std::string before; // the field's text before it
        // The field's whole text when last read with the token in it (a key's
        // field: only how many characters it holds, the key's).
        std::string left;
        // When its keys went to the window.
        std::chrono::steady_clock::time_point at;
    };

    bool running() { return m_app && !m_app->ended(); }

    template <typename T> T pick(const std::vector<T>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(m_random)];
    }

    Act choose() {
        std::vector<std::pair<Act, int>> weighted;
        if (!running())
            weighted = {{Act::start, 1}};
        else if (!m_dialog.empty())
            weighted = {{Act::answer, 6}, {Act::escape, 1}, {Act::secondStart, 1}, {Act::kill9, 1}};
        else {
            weighted = {{Act::tab, 2},  {Act::escape, 2},      {Act::save, 2},
                        {Act::quit, 3}, {Act::closeWindow, 1}, {Act::switchSection, 3},
                        {Act::open, 3}, {Act::secondStart, 1}, {Act::secondStartBusy, 1},
                        {Act::kill9, 1},  {Act::term, 1}};
            if (!m_shownPlaces.empty())
                weighted.insert(weighted.end(), {{Act::type, 7}, {Act::paste, 2}});
            if (m_focused)
                weighted.emplace_back(Act::returnKey, 2);
            if (m_section == "Workflow Studio")
                weighted.emplace_back(Act::run, 1);
            if (!m_approval.empty())
                weighted.emplace_back(Act::approve, 3);
        }
        int total = 0;
        for (const auto& [act, weight] : weighted)
            total += weight;
        int left = std::uniform_int_distribution<int>(0, total - 1)(m_random);
        for (const auto& [act, weight] : weighted)
            if ((left -= weight) < 0)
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

    // A field the person can write in: a read-only or disabled one (a built-in
    // agent's) is not one, so that its opener is pressed.
    static bool isField(const platform::AccessibleSnapshot& shot, const Place& place) {
        return (shot.role.name == "text" || shot.role.name == "password text") &&
               shot.name == place.field && shot.parentRole && shot.parentRole->name != "dialog" &&
               shot.role.has(platform::stateEnabled) && shot.role.has(platform::stateEditable);
    }

    // The buttons of the dialog that is up (the question about unsaved work
    // among them); empty when none is.
    std::vector<std::pair<std::string, platform::AccessibleRef>> dialog() {
        auto shown = m_app->dialog();
        if (!shown.title.empty() || !shown.buttons.empty())
            m_dialogTitle = shown.title;
        return std::move(shown.buttons);
    }

    // One walk of the window: the section it shows (its sidebar entry is the
    // checked one), the places of that section on screen, the buttons of the
    // approvals it shows and whether a run goes in the studio (its Stop).
    void look() {
        m_section.clear();
        m_shownPlaces.clear();
        m_approval.clear();
        m_runGoing = false;
        const std::set<std::string> sections(kSections.begin(), kSections.end());
        std::vector<std::pair<platform::AccessibleRef, platform::AccessibleSnapshot>> texts;
        for (auto& [ref, shot] : m_app->findAll([&](const platform::AccessibleSnapshot& shot) {
                 const auto& role = shot.role.name;
                 const auto name = shot.name.value_or("");
                 return (role == "check box" && sections.contains(name)) ||
                        (role == "push button" &&
                         (name == "Allow once" || name == "Deny" || name == "Stop the run")) ||
                        role == "text" || role == "password text";
             })) {
            const auto name = shot.name.value_or("");
            if (shot.role.name == "check box") {
                if (shot.role.has(platform::stateChecked))
                    m_section = name;
            } else if (name == "Stop the run")
                m_runGoing = true;
            else if (shot.role.name == "push button")
                m_approval.emplace_back(name, ref);
            else
                texts.emplace_back(ref, shot);
        }
        for (std::size_t i : m_reachable)
            if (places()[i].section == m_section)
                for (const auto& [ref, shot] : texts)
                    if (isField(shot, places()[i])) {
                        m_shownPlaces[i] = ref;
                        break;
                    }
    }

    std::string label(std::size_t index) const {
        return fmt::format("{} › {}", places()[index].section, places()[index].field);
    }

    // The place's field, once the window shows it again after an action.
    std::optional<platform::AccessibleRef> fieldOf(std::size_t index) {
        if (const auto found = m_shownPlaces.find(index); found != m_shownPlaces.end())
            if (const auto shot = m_app->snapshot(found->second);
                shot && shown(*shot) && isField(*shot, places()[index]))
                return found->second;
        look();
        const auto found = m_shownPlaces.find(index);
        return found == m_shownPlaces.end() ? std::nullopt : std::optional(found->second);
    }

    // Whether the field holds what was typed there: the token in its text (kept
    // as what the person left), or for a key's field, which no reader is
    // given, as many characters as the key.
    bool holdsTyped(std::size_t index, const platform::AccessibleRef& ref, Typed& typed) {
        if (places()[index].secret) {
            // Saved (Return, Save all), the field is empty and the key is the provider's.
            const auto count = m_app->characterCount(ref);
            return count == static_cast<int>(typed.token.size()) ||
                   (count == 0 && storedKey(index) == typed.token);
        }
        const auto text = m_app->textOf(ref);
        if (!text || text->find(typed.token) == std::string::npos)
            return false;
        typed.left = *text;
        return true;
    }

    // What the field shows, for a failure's words.
    std::string showing(std::size_t index, const platform::AccessibleRef& ref) {
        if (!places()[index].secret)
            return fmt::format("\"{}\"", m_app->textOf(ref).value_or("(gone)"));
        const auto count = m_app->characterCount(ref);
        return count ? fmt::format("a key of {} characters", *count) : "(gone)";
    }

    // Puts the focus in the field and selects what it holds.
    bool focusInto(std::size_t index, const platform::AccessibleRef& ref) {
        const auto focused = [&] {
            const auto shot = m_app->snapshot(ref);
            return shot && shot->role.has(platform::stateFocused);
        };
        // A text editor of several lines takes no focus asked for over the
        // accessibility bus: the person clicks into it.
        if (!m_app->focusWindow() ||
            !((m_desktop.atspi().grabFocus(ref, {}) && eventually(focused, 5s)) ||
              (m_app->click(ref) && eventually(focused, kBound))))
            return fail(fmt::format("{} does not take the focus", label(index)));
        return m_app->key("ctrl+a") || fail("the keys did not go to the window");
    }

    // Types or pastes a fresh token into a shown place, replacing what it held.
    bool writeInto(bool paste) {
        std::vector<std::size_t> shownNow;
        for (const auto& [index, ref] : m_shownPlaces)
            shownNow.push_back(index);
        const std::size_t index = pick(shownNow);
        const Place& place = places()[index];
        m_done.back() += " " + label(index);
        m_reached.insert(place.section);
        const auto ref = m_shownPlaces[index];
        const std::string before = place.secret ? "" : m_app->textOf(ref).value_or("");
        const std::string token =
            fmt::format("{}{}x{}", paste ? "pasted" : "typed", m_seed % 1000, ++m_typed);
        if (!focusInto(index, ref))
            return false;
        if (paste ? !m_clipboard.set(token) || !m_app->key("ctrl+v") : !m_app->type(token))
            return fail("the keys did not go to the window");
        Typed typed{token, before, {}, std::chrono::steady_clock::now()};
        if (!eventually([&] { return holdsTyped(index, ref, typed); }, kBound))
            return fail(fmt::format("{} \"{}\", {} shows {}", paste ? "pasted" : "typed", token,
                                    label(index), showing(index, ref)));
        m_intended[index] = typed;
        m_focused = index;
        return true;
    }

    // Shows the place as a person reaches it: its sidebar entry, then its
    // opener unless the field shows already. False with the story told when
    // the window offers neither; an opener offered only at times may be absent.
    bool openPlace(std::size_t index) {
        const Place& place = places()[index];
        if (m_section != place.section) {
            const auto entry = m_app->find([&](const platform::AccessibleSnapshot& shot) {
                return shot.role.name == "check box" && shot.name == place.section;
            });
            if (!entry || !m_app->click(*entry) || !m_app->settle())
                return fail(fmt::format("the sidebar shows no {} to click", place.section));
            m_section = place.section;
        }
        if (!place.opener || fieldOf(index))
            return true;
        std::optional<std::pair<platform::AccessibleRef, platform::AccessibleSnapshot>> opener;
        eventually(
            [&] {
                const auto all = m_app->findAll(
                    [&](const platform::AccessibleSnapshot& shot) {
                        return shot.name == place.opener && (shot.role.name == "push button" ||
                                                             shot.role.name == "check box");
                    },
                    true);
                if (!all.empty())
                    opener = all.front();
                return opener.has_value() || m_app->ended();
            },
            // The window has settled: an opener offered at times shows at once or not now.
            place.openerAtTimes ? std::chrono::milliseconds(10000) : kBound);
        if (!opener && place.openerAtTimes && !m_app->ended()) {
            m_done.back() += " (not offered now)";
            return true;
        }
        if (!opener)
            return fail(fmt::format("{} shows no \"{}\"", place.section, place.opener));
        if (!pressOpener(*opener))
            return fail(fmt::format("\"{}\" refuses to be pressed", place.opener));
        return true;
    }

    // A button is pressed, a view's or pane's entry clicked, as a person does.
    bool pressOpener(const std::pair<platform::AccessibleRef, platform::AccessibleSnapshot>& opener) {
        return opener.second.role.name == "push button"
                   ? m_desktop.atspi().doAction(opener.first, 0, {}) != platform::ActionOutcome::refused
                   : m_app->click(opener.first);
    }

    // Whether the place's opener, pressed as a person would, shows the field
    // again with what was typed in it.
    bool reopensWith(std::size_t index, Typed& typed) {
        const Place& place = places()[index];
        const auto all = m_app->findAll(
            [&](const platform::AccessibleSnapshot& shot) {
                return shot.name == place.opener &&
                       (shot.role.name == "push button" || shot.role.name == "check box");
            },
            true);
        if (all.empty())
            return false;
        const bool pressed = pressOpener(all.front());
        m_done.back() += fmt::format(" (\"{}\" opens it again)", place.opener);
        return pressed && eventually(
                              [&] {
                                  const auto field = fieldOf(index);
                                  return field && holdsTyped(index, *field, typed);
                              },
                              std::chrono::milliseconds(20000));
    }

    // After an end that could not ask, the start gives back exactly what the
    // person left in each place, in that place and no other: each is opened
    // as a person opens it and read there. Then the walk goes on from the
    // studio, where a start shows it.
    bool givesBack() {
        for (auto& [index, typed] : m_intended) {
            const Place& place = places()[index];
            m_done.back() += fmt::format(", gives back {}", label(index));
            if (!openPlace(index))
                return false;
            std::optional<platform::AccessibleRef> ref;
            const auto back = [&] {
                ref = fieldOf(index);
                if (!ref)
                    return false;
                if (place.secret)
                    return holdsTyped(index, *ref, typed);
                return m_app->textOf(*ref) == typed.left;
            };
            if (!eventually(back, kBound))
                return fail(fmt::format(
                    "after the end the next start shows {} in {}, the person left {} there",
                    ref ? showing(index, *ref) : "no field", label(index),
                    place.secret ? fmt::format("a key of {} characters", typed.token.size())
                                 : fmt::format("\"{}\"", typed.left)));
            // Nothing typed elsewhere landed in a field of this screen other than its own.
            for (const auto& [other, shot] : m_app->findAll([](const auto& shot) {
                     return shot.role.name == "text" || shot.role.name == "password text";
                 })) {
                if (other == *ref)
                    continue;
                const auto text = m_app->textOf(other).value_or("");
                for (const auto& [elsewhere, left] : m_intended)
                    if (text.find(left.token) != std::string::npos &&
                        !(places()[elsewhere].section == place.section &&
                          fieldOf(elsewhere) == other))
                        return fail(fmt::format("after the end \"{}\" typed into {} shows in "
                                                "\"{}\" of {}",
                                                left.token, label(elsewhere),
                                                shot.name.value_or(""), place.section));
            }
        }
        m_focused.reset();
        const auto studio = m_app->find([](const platform::AccessibleSnapshot& shot) {
            return shot.role.name == "check box" && shot.name == "Workflow Studio";
        });
        if (!studio || !m_app->click(*studio) || !m_app->settle())
            return fail("the sidebar shows no Workflow Studio to click");
        return true;
    }

    // The key the keyring holds for the provider of a key's place.
    static std::optional<std::string> storedKey(std::size_t index) {
        platform::LibsecretStore keyring(std::string(security::KeyringStore::defaultService));
        return keyring.read(security::KeyringStore::providerAccount(places()[index].provider));
    }

    // Whether what was typed at the place is kept where it belongs: a key in
    // the keyring (and nowhere in the clear), anything else in the store or a
    // file of the data folder.
    bool kept(std::size_t index, const std::string& token) {
        if (places()[index].secret) {
            platform::LibsecretStore keyring(std::string(security::KeyringStore::defaultService));
            for (const auto& item : keyring.list())
                if (keyring.read(item.account) == token)
                    return true;
            return false;
        }
        return store::holds(m_data / "tarq.sqlite", token) || fileHolds(m_data, token);
    }

    // What the store must show after the process ended: it reads whole; after
    // a quit it keeps what the person left and no run is left going.
    bool storeAfterEnd(bool quit, const char* how) {
        if (const auto damage = store::damage(m_data / "tarq.sqlite"))
            return fail(fmt::format("after {} the store does not read whole: {}", how, *damage));
        for (const auto& [index, typed] : m_intended) {
            if (places()[index].secret && (store::holds(m_data / "tarq.sqlite", typed.token) ||
                                           fileHolds(m_data, typed.token)))
                return fail(fmt::format("the key pasted into {} is written in the clear after {}",
                                        label(index), how));
            if (quit && !m_discarded && !kept(index, typed.token))
                return fail(fmt::format("\"{}\" typed into {} is lost: it ended by {} without a "
                                        "question and nothing stored holds it",
                                        typed.token, label(index), how));
        }
        if (quit)
            if (const auto going = store::goingRuns(m_data / "tarq.sqlite"); !going.empty())
                return fail(
                    fmt::format("after {} the store still has {} going", how, going.front()));
        return true;
    }

    // Before a kill -9: drafts are written as typed, about a second after
    // typing pauses, so what was typed longer ago than that is kept by now
    // and is to come back; what was typed since may be lost.
    bool keptBeforeKill() {
        const auto now = std::chrono::steady_clock::now();
        for (auto typed = m_intended.begin(); typed != m_intended.end();) {
            if (now - typed->second.at < kWrittenAsTyped) {
                typed = m_intended.erase(typed);
                continue;
            }
            if (!eventually([&] { return kept(typed->first, typed->second.token); }, kBound))
                return fail(fmt::format("\"{}\" typed into {} more than a second before kill -9 "
                                        "is kept nowhere",
                                        typed->second.token, label(typed->first)));
            ++typed;
        }
        m_done.back() += fmt::format(" ({} typed more than a second before)", m_intended.size());
        return true;
    }

    // Waits for what a quit leads to: the question, or the end.
    bool quitLeads() {
        if (!eventually([&] { return m_app->ended() || !dialog().empty(); }, kBound))
            return fail("neither a question nor the end after quitting");
        m_quit = m_app->ended().has_value();
        return true;
    }

    // A second start of the same data folder: it hands over to the first
    // window, which comes forward, and ends. `busy`: the first does not
    // answer (stopped) until the second shows that it waits for it.
    bool secondStart(bool busy) {
        if (!m_app->minimize())
            return fail("the window could not be minimized");
        if (busy)
            m_app->signal(SIGSTOP);
        App second(m_desktop, m_folder.path(), m_data);
        if (busy) {
            const bool waits =
                eventually([&] { return second.showsWindow() || second.ended(); }, kBound);
            m_app->signal(SIGCONT);
            if (!waits)
                return fail("a second start beside a busy window neither waits nor ends");
        }
        const auto status = second.waitForEnd();
        if (!status)
            return fail("a second start did not end");
        if (*status != 0)
            return fail(fmt::format("a second start ended with {}: {}", *status, second.log()));
        if (!eventually([&] { return m_app->hasFocus(); }, kBound))
            return fail("a second start ended without bringing the first window forward");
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
            m_shownPlaces.clear();
            m_focused.reset();
            if (!m_app->answers() || !m_app->settle())
                return fail("the started window does not answer");
            // The studio shows its fields before the workflow has loaded into them;
            // a workflow always has a name.
            if (!eventually(
                    [&] {
                        const auto name = fieldOf(0);
                        return (name && !m_app->textOf(*name).value_or("").empty()) ||
                               m_app->ended();
                    },
                    kBound) ||
                !fieldOf(1))
                return fail("the studio does not load the workflow after a start");
            // After a quit what it stored comes back where it reopens; after
            // kill -TERM everything typed comes back, each in its own place, and
            // after kill -9 what was typed more than a second before it.
            for (auto typed = m_intended.begin(); typed != m_intended.end();)
                typed = !m_givesBack && (m_killed || !places()[typed->first].reopens)
                            ? m_intended.erase(typed)
                            : std::next(typed);
            m_killed = false;
            if (std::exchange(m_givesBack, false) && !givesBack())
                return false;
            break;
        case Act::type:
        case Act::paste:
            if (!writeInto(act == Act::paste))
                return false;
            break;
        case Act::returnKey: {
            const std::size_t index = *m_focused;
            m_done.back() += " in " + label(index);
            if (!m_app->key("Return") || !m_app->settle())
                return fail("the keys did not go to the window");
            if (places()[index].onReturn == OnReturn::sends) {
                // Sent: the message is the run's now, not a text left in the box.
                m_intended.erase(index);
                m_focused.reset();
            }
            break;
        }
        case Act::tab:
            m_focused.reset();
            if (!m_app->key("Tab"))
                return fail("the keys did not go to the window");
            break;
        case Act::escape:
            if (!m_app->key("Escape") || !m_app->settle())
                return fail("the keys did not go to the window");
            if (m_dialog.empty() && m_focused && m_intended.contains(*m_focused) &&
                !places()[*m_focused].secret) {
                // Escape in a field may take back what was typed there, to the text
                // before it: the person's choice. Anything else is a loss.
                const std::size_t index = *m_focused;
                const auto ref = fieldOf(index);
                const auto now = ref ? m_app->textOf(*ref) : std::nullopt;
                const auto& typed = m_intended[index];
                if (now && *now == typed.before)
                    m_intended.erase(index);
                else if (!now || now->find(typed.token) == std::string::npos)
                    return fail(fmt::format("after Escape {} shows \"{}\": neither \"{}\" typed "
                                            "there nor \"{}\" before it",
                                            label(index), now.value_or("(gone)"), typed.token,
                                            typed.before));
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
            const std::size_t section =
                std::uniform_int_distribution<std::size_t>(0, kSections.size() - 1)(m_random);
            m_focused.reset();
            if (section < 9) {
                m_done.back() += fmt::format(" (Ctrl+{})", section + 1);
                if (!m_app->key(fmt::format("ctrl+{}", section + 1)))
                    return fail("the keys did not go to the window");
                break;
            }
            m_done.back() += fmt::format(" ({} in the sidebar)", kSections[section]);
            const auto entry = m_app->find([&](const platform::AccessibleSnapshot& shot) {
                return shot.role.name == "check box" && shot.name == kSections[section];
            });
            if (!entry || !m_app->click(*entry))
                return fail(fmt::format("the sidebar shows no {} to click", kSections[section]));
            break;
        }
        case Act::open: {
            // A screen with one of its forms or views shown: its sidebar entry, then its opener.
            const std::size_t index = pick(m_reachable);
            m_done.back() += " " + label(index);
            m_focused.reset();
            if (!openPlace(index))
                return false;
            break;
        }
        case Act::secondStart:
        case Act::secondStartBusy:
            if (!secondStart(act == Act::secondStartBusy))
                return false;
            break;
        case Act::run: {
            // A run going shows Stop, and it waits at its gate for the person: the
            // approval must be where they look. Otherwise Run starts one.
            if (m_runGoing) {
                m_done.back() += ": a run is going";
                if (!eventually(
                        [&] {
                            look();
                            return !m_approval.empty() || !m_runGoing || m_app->ended();
                        },
                        kBound))
                    return fail(
                        "a run waits at its gate, and the studio does not show its approval");
                break;
            }
            const auto run = m_app->find([](const platform::AccessibleSnapshot& shot) {
                return shot.role.name == "push button" && shot.name == "Run";
            });
            if (!run)
                return fail("the studio shows neither Run nor a run's Stop");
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
            const auto [button, ref] = pick(m_approval);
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
            if (!keptBeforeKill())
                return false;
            m_app->kill9();
            m_killed = true;
            // What was written as typed comes back at the next start.
            m_givesBack = !m_intended.empty();
            if (!storeAfterEnd(false, "kill -9"))
                return false;
            break;
        case Act::term: {
            // A quit that cannot ask: what was typed is committed or kept as a draft,
            // runs stop with their reason, and the process ends well. The first
            // of a walk, and every other one after it, is a logout's: SIGHUP
            // right after SIGTERM, the same end.
            const bool logout = m_terms++ % 2 == 0;
            m_done.back() += logout ? " then kill -HUP 20 ms later" : "";
            m_app->signal(SIGTERM);
            if (logout) {
                std::this_thread::sleep_for(20ms);
                m_app->signal(SIGHUP);
            }
            const auto status = m_app->waitForEnd();
            const char* how = logout ? "kill -TERM then kill -HUP" : "kill -TERM";
            if (!status || *status != 0)
                return fail(fmt::format("{} ended it with {}", how,
                                        status ? std::to_string(*status) : "no end"));
            if (!storeAfterEnd(true, how))
                return false;
            // The next start gives back what was typed; it is read back there.
            m_killed = true;
            m_givesBack = true;
            break;
        }
        case Act::answer: {
            const auto [button, ref] = pick(m_dialog);
            m_done.back() += fmt::format(" {} to \"{}\"", button, m_dialogTitle);
            m_focused.reset();
            if (m_desktop.atspi().doAction(ref, 0, {}) == platform::ActionOutcome::refused)
                return fail("the button " + button + " refuses to be pressed");
            // Discarding is the person's choice: what the window shows next is kept.
            m_discarded = button.starts_with("Discard");
            // The question about unsaved work ends the application unless cancelled,
            // or unless Save all could not save everything: then the window stays and
            // says what stopped it, with the edits still in their fields.
            const bool quits =
                m_dialogTitle.find("unsaved changes") != std::string::npos && button != "Cancel";
            const auto stopped = [&] {
                return m_app->find([](const platform::AccessibleSnapshot& shot) {
                    return shot.role.name == "label" &&
                           shot.name.value_or("").starts_with("Save all did not finish");
                });
            };
            if (!eventually(
                    [&] {
                        return m_app->ended() || (quits ? stopped().has_value() : dialog().empty());
                    },
                    kBound))
                return fail(fmt::format("the dialog \"{}\" stays after {}", m_dialogTitle, button));
            // Another question may end the application too: it ends or it answers.
            if (!m_app->ended() && !m_app->settle() && !m_app->waitForEnd())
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
            return !running() || fail("alive after a kill");
        if (m_quit) {
            const auto status = m_app->waitForEnd();
            if (!status)
                return fail("did not end after quitting");
            if (*status != 0)
                return fail(fmt::format("ended with status {} after quitting", *status));
            if (!storeAfterEnd(true, "a quit"))
                return false;
            if (m_discarded) {
                // What the next start shows is what the person kept.
                m_intended.clear();
                m_discarded = false;
            }
            return true;
        }
        if (!running())
            return fail(fmt::format("the process ended by itself (status {})",
                                    m_app->ended().value_or(-1)));
        if (!m_app->settle() || !m_app->answers())
            return fail("the window does not answer");
        m_dialog = dialog();
        m_shownPlaces.clear();
        m_approval.clear();
        if (!m_dialog.empty())
            return true;
        look();
        if (m_discarded) {
            // Discarded at a question that did not end the application: the
            // fields show what the person kept.
            m_discarded = false;
            m_intended.clear();
        }
        for (auto& [index, typed] : m_intended) {
            const Place& place = places()[index];
            if (place.section != m_section)
                continue;
            const auto ref = fieldOf(index);
            if (!ref) {
                // Its form or view went while its screen shows: what it held is back
                // in the field once its opener opens it again, or it is kept.
                if (place.opener && reopensWith(index, typed))
                    continue;
                if (!eventually([&] { return kept(index, typed.token); }, kBound))
                    return fail(fmt::format("{} is gone from {} and \"{}\" typed there is kept "
                                            "nowhere",
                                            label(index), place.section, typed.token));
                continue;
            }
            // A start shows the field before what it stored has loaded into it.
            if (!eventually([&] { return holdsTyped(index, *ref, typed); }, kBound))
                return fail(fmt::format("{} shows {}, the person left \"{}\" there", label(index),
                                        showing(index, *ref), typed.token));
        }
        return true;
    }

    Desktop& m_desktop;
    Clipboard& m_clipboard;
    std::uint64_t m_seed;
    std::mt19937_64 m_random;
    std::vector<std::size_t> m_reachable; // the places this walk may write in
    TempDir m_folder;
    std::filesystem::path m_data = m_folder / "data";
    std::optional<App> m_app;
    std::map<std::size_t, Typed> m_intended; // by place
    std::optional<std::size_t> m_focused;
    std::string m_section;
    std::map<std::size_t, platform::AccessibleRef> m_shownPlaces;
    std::vector<std::pair<std::string, platform::AccessibleRef>> m_dialog;
    std::string m_dialogTitle;
    std::vector<std::pair<std::string, platform::AccessibleRef>> m_approval;
    bool m_runGoing = false;
    int m_typed = 0;
    bool m_quit = false;
    bool m_killed = false;
    // Ended by kill -TERM, or by kill -9 after drafts were written: the next
    // start gives back what was typed.
    bool m_givesBack = false;
    int m_terms = 0;
    bool m_discarded = false;
    std::set<std::string> m_reached;
    std::vector<std::string> m_done;
    std::string m_failure;
};

int fromEnvironment(const char* name, int otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : otherwise;
}

// The fixed seeds of make test: 432632573 writes in the skill form, ends it
// by a logout's kill -TERM and kill -HUP, pastes into the message box and
// quits by Save all; 893440452 pastes and types the key, writes in the Code
// Studio's editor and starts beside the window; 556618827 writes in an agent
// of its own, ends by a logout's signals and kill -9, denies a run's approval
// and starts beside a busy window. Together they write in every screen of places().
constexpr std::array<std::uint64_t, 3> kFixedSeeds{432632573, 893440452, 556618827};

TEST(ExploreTest, SeededSequencesOfAPersonsActionsKeepWhatMustHold) {
    if (!PrivateDisplay::isAvailable() || !PrivateAccessibilityBus::isAvailable() ||
        !PrivateKeyring::isAvailable())
        TARQ_MISSING("needs Xvfb, openbox, at-spi2-core and gnome-keyring");
    Desktop desktop;
    Clipboard clipboard;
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
    std::set<std::string> reached;
    for (const auto seed : seeds) {
        std::printf("explore: seed %llu, %d steps\n", static_cast<unsigned long long>(seed), steps);
        std::fflush(stdout);
        Person person(desktop, clipboard, seed);
        const bool held = person.walk(steps);
        EXPECT_TRUE(held) << person.story();
        if (held)
            std::printf("%s", person.story().c_str());
        reached.insert(person.reached().begin(), person.reached().end());
    }
    // The fixed seeds write in every screen that takes typing. Which screens a
    // walk reaches follows from what the window shows, so it is read from the walks.
    const char* replayed = std::getenv("TARQ_EXPLORE_SEED");
    if ((!replayed || !*replayed) && fromEnvironment("TARQ_EXPLORE_RUNS", 0) == 0) {
        for (const auto& place : places())
            EXPECT_TRUE(reached.contains(place.section))
                << "the fixed seeds never write in " << place.section;
    }
}

} // namespace
} // namespace tarq::test::explore
