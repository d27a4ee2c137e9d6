// A draft's life over real ends of the built application, one row each: text
// typed into one kind of field (a line, a text, a key, a form), the process
// ended one way (a signal, two signals, the session's end, the close button,
// Ctrl+Q, a lost display, kill -9), at times with the keyring stopped at the
// end, and what the person does at the next start (Save, Discard, send, open
// another document of the same kind, Quit again). Each row checks where the
// text lands and that nothing comes back once it ended, in the window, in
// the store and in the keyring. Every row
// has a desktop of its own (home, data folder, display, bus and keyring);
// CTest runs the rows in a few processes side by side.

#include "tests/explore/Explorer.h"

#include "platform/LibsecretStore.h"
#include "security/KeyringStore.h"
#include "services/AppSettings.h"
#include "services/Collections.h"
#include "services/ProviderHub.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/WorkflowCodec.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Missing.h"
#include "tests/support/PrivateSessionManager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

namespace tarq::test::explore {
namespace {

enum class Kind { line, text, key, form };
enum class End {
    term,
    termThenHup,
    // SIGTERM, and SIGHUP once the end said it ran past its bound.
    termThenLateHup,
    // SIGTERM, SIGHUP and SIGINT 20 ms apart.
    threeSignals,
    // SIGTERM, and the display lost while that end waits for the keyring.
    termThenLostDisplay,
    interrupt,
    sessionEnd,
    closeButton,
    quitSaveAll,
    quitDiscard,
    lostDisplay,
    kill9,
};
enum class Next { save, discard, send, openOther, quitAgain };

struct Row {
    const char* name; // the test's name: kind, end, next
    Kind kind;
    End end;
    Next next;
    // The keyring's daemon is stopped as the end begins (a hung keyring),
    // and goes on once the process ended: a key cannot be kept then.
    bool keyringStopped = false;
    // Stopped already before the text is typed: no write of it reaches the keyring.
    bool keyringStoppedFirst = false;
};

// Where a kind of field is: the section a start shows first, the sidebar
// entry that leads from there to its screen (none: it is that section), what
// shows it on that screen (a pane's entry or a button; none: shown with it),
// and its accessible name.
struct Place {
    const char* section;
    const char* sidebar;
    const char* opener;
    const char* field;
    bool secret;
    const char* named; // what the next start's note names the kept text by
};

Place placeOf(Kind kind) {
    switch (kind) {
    case Kind::line:
        return {"workflows", nullptr, nullptr, "Name", false, "Own"};
    case Kind::text:
        return {"chat", nullptr, nullptr, "Message", false, "message"};
    case Kind::key:
        return {"settings", nullptr, "Providers", "OpenAI API key", true, "the OpenAI API key you entered"};
    case Kind::form:
        // Reached as a person reaches it after a start on the dashboard.
        return {"dashboard", "Skills", "New skill", "What it does, in one sentence", false, "skill"};
    }
    std::unreachable();
}

// Whether the end lets the window ask or finish its own end: after those the
// text is saved or discarded as answered; after the others it is kept.
bool endAsks(End end) {
    return end == End::closeButton || end == End::quitSaveAll || end == End::quitDiscard;
}
// Whether the end comes with no hook of the window's: only what the
// as-typed writer wrote before it is kept, so the row waits for that first.
bool endUnseen(End end) { return end == End::lostDisplay || end == End::kill9; }
// Whether the end is cut short at once by a repeated signal: only what was
// written before it counts.
bool endCutShort(End end) { return end == End::threeSignals; }

constexpr const char* kWorkflow = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: %ID%, name: %NAME%, description: Seeded description}
spec:
  steps:
    - id: gate
      approval: Go on?
)";

// One row: its desktop, its data folder with two stored workflows ("Own" and
// "Other"), and the starts of the window over it.
class Life {
public:
    explicit Life(const Row& row)
        : m_row(row), m_place(placeOf(row.kind)),
          m_token(fmt::format("{}{}", m_place.secret ? "sk" : "kept",
                              std::hash<std::string>{}(row.name) % 100000000)) {
        auto services = services::TARQServices::bootstrap(services::TARQPaths{m_data});
        for (const auto& [id, name] : {std::pair{"own", "Own"}, {"other", "Other"}}) {
            std::string source = kWorkflow;
            source.replace(source.find("%ID%"), 4, id);
            source.replace(source.find("%NAME%"), 6, name);
            services->workflows().save(
                workflow::WorkflowCodec::emit(
                    workflow::WorkflowCodec::parse(source, workflow::WorkflowFormat::yaml),
                    workflow::WorkflowFormat::yaml),
                workflow::WorkflowFormat::yaml);
        }
        if (row.kind == Kind::text) {
            // A message is sent only with a model chosen: OpenAI's, with a key.
            auto settings = services->store()
                                .get<services::AppSettings>(services::Collections::settings,
                                                            services::AppSettings::documentID)
                                .value_or(services::AppSettings{});
            settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-4o-mini"};
            settings.onboardingCompleted = true;
            services->store().put(settings, services::Collections::settings,
                                  services::AppSettings::documentID);
            services->providers().setKey("sk-stored-0123456789abcdef", ProviderID::openai());
        }
        services->shutdown();
        if (row.end == End::sessionEnd)
            m_session.emplace();
    }

    // Starts the window on its field's section: false with the reason.
    bool start() {
        m_app.reset();
        m_onScreen = false;
        std::vector<std::string> environment;
        if (m_session)
            environment.push_back("SESSION_MANAGER=" + m_session->address());
        // The run a sent message starts reaches no vendor: its connection is refused here.
        for (const char* proxy : {"https_proxy", "HTTPS_PROXY"})
            environment.push_back(fmt::format("{}=http://127.0.0.1:9", proxy));
        m_app.emplace(m_desktop, m_folder.path(), m_data,
                      std::vector<std::string>{"-TARQSection", m_place.section}, environment);
        if (!m_app->answers() || !m_app->settle())
            return fail("the started window does not answer");
        return true;
    }

    // The field of the row's kind, shown as a person shows it; `other`: the
    // same kind's field of another document.
    std::optional<platform::AccessibleRef> field(bool other = false) {
        const std::string name = other ? otherField() : m_place.field;
        if (m_place.sidebar && !m_onScreen) {
            if (!eventually([&] { return press(m_place.sidebar); }, kBound)) {
                fail(fmt::format("the sidebar shows no {}", m_place.sidebar));
                return std::nullopt;
            }
            m_onScreen = true;
        }
        if (m_row.kind == Kind::line && !chooseWorkflow(other ? "Other" : "Own"))
            return std::nullopt;
        std::optional<platform::AccessibleRef> found;
        bool opened = !m_place.opener;
        eventually(
            [&] {
                found = m_app->find([&](const platform::AccessibleSnapshot& shot) {
                    return (shot.role.name == "text" || shot.role.name == "password text") &&
                           shot.name == name && shot.role.has(platform::stateEditable);
                });
                if (!found && !opened)
                    opened = press(m_place.opener);
                return found.has_value() || m_app->ended();
            },
            kBound);
        if (!found)
            fail(fmt::format("{} shows no field \"{}\"", m_place.section, name));
        return found;
    }

    // Whether the field holds the token: its text, or for a key, which no
    // reader is given, as many characters as the token.
    bool holds(const platform::AccessibleRef& ref) {
        if (m_place.secret)
            return m_app->characterCount(ref) == static_cast<int>(m_token.size());
        return m_app->textOf(ref).value_or("").find(m_token) != std::string::npos;
    }
    bool empty(const platform::AccessibleRef& ref) {
        if (m_place.secret)
            return m_app->characterCount(ref) == 0;
        return m_app->textOf(ref).value_or("").find(m_token) == std::string::npos;
    }

    // Types the token at the end of what the field holds, as a person does.
    bool type() {
        const auto ref = field();
        if (!ref)
            return false;
        const auto focused = [&] {
            const auto shot = m_app->snapshot(*ref);
            return shot && shot->role.has(platform::stateFocused);
        };
        if (m_row.keyringStoppedFirst) {
            if (::kill(m_desktop.keyringDaemon(), SIGSTOP) != 0)
                return fail("the keyring's daemon could not be stopped");
            m_keyringStopped = true;
        }
        if (!m_app->focusWindow() ||
            !((m_desktop.atspi().grabFocus(*ref, {}) && eventually(focused, 5s)) ||
              (m_app->click(*ref) && eventually(focused, kBound))))
            return fail("the field does not take the focus");
        if (!m_app->key(m_row.kind == Kind::form ? "ctrl+End" : "End") || !m_app->type(m_token))
            return fail("the keys did not go to the window");
        m_typedAt = std::chrono::steady_clock::now();
        if (!eventually([&] { return holds(*ref); }, kBound))
            return fail("the field does not show what was typed");
        // The form's choice too: the runtime, which the template has as Python.
        if (m_row.kind == Kind::form &&
            (!press("bash") || !eventually([&] { return chosen("bash"); }, kBound)))
            return fail("the form's runtime cannot be chosen");
        return true;
    }

    // Whether the form's runtime choice shows `runtime` chosen.
    bool chosen(const char* runtime) {
        const auto found = m_app->findAll(
            [&](const platform::AccessibleSnapshot& shot) {
                return shot.role.name == "check box" && shot.name == runtime;
            },
            true);
        return !found.empty() && found.front().second.role.has(platform::stateChecked);
    }

    // Whether a draft kept for the next start holds the token: a key's in the
    // keyring under an item the store's record of kept work names, any other
    // in the store's records. `named`: in the record of kept work, which names
    // what the next start's note says (the studio writes its own record first).
    bool kept(bool named = false) {
        if (m_place.secret) {
            const auto record = store::document(database(), "typedText", "kept").value_or("");
            for (const auto& account : draftAccounts())
                if (record.find('"' + account + '"') != std::string::npos &&
                    read(account) == m_token)
                    return true;
            return false;
        }
        for (const auto& [collection, id] :
             {std::pair{"typedText", "kept"}, {"workflow-studio", "drafts"}}) {
            const auto record = store::document(database(), collection, id).value_or("");
            if (named && (std::string_view(collection) != "typedText" ||
                          record.find(R"("names":[")") == std::string::npos))
                continue;
            // The form is kept whole, as JSON within the record: its choice with its text.
            if (record.find(m_token) != std::string::npos &&
                (m_row.kind != Kind::form ||
                 record.find(R"(\"runtime\":\"bash\")") != std::string::npos))
                return true;
        }
        return false;
    }
    // Whether any draft item is left in the keyring.
    bool keyringHoldsDrafts() { return !draftAccounts().empty(); }
    // Whether the document holds the token as saved: the workflow's name, the
    // provider's key, the installed skill's summary.
    bool saved() {
        if (m_place.secret)
            return read(security::KeyringStore::providerAccount("openai")) == m_token;
        if (m_row.kind == Kind::form)
            return fileHolds(m_data / "skills" / "installed", m_token);
        if (m_row.kind == Kind::line)
            return store::holds(database(), m_token) && !kept();
        return false;
    }

    // Ends the window the row's way; false with the reason.
    bool end() {
        if (endUnseen(m_row.end) && !eventually([&] { return kept(true); }, kBound))
            return fail("the as-typed writer kept nothing of the text");
        // A key the keyring does not take is recorded as not kept by the as-typed writer.
        if (endCutShort(m_row.end) && !eventually([&] { return notKeptRecorded(); }, kBound))
            return fail("the as-typed writer recorded nothing of the key");
        if (m_row.keyringStopped) {
            if (::kill(m_desktop.keyringDaemon(), SIGSTOP) != 0)
                return fail("the keyring's daemon could not be stopped");
            m_keyringStopped = true;
        }
        const bool ended = endThisWay();
        if (m_keyringStopped && ::kill(m_desktop.keyringDaemon(), SIGCONT) == 0)
            m_keyringStopped = false;
        return ended;
    }

    // The end itself.
    bool endThisWay() {
        switch (m_row.end) {
        case End::term:
        case End::interrupt:
            m_app->signal(m_row.end == End::term ? SIGTERM : SIGINT);
            return endsWith({0});
        case End::termThenHup:
            // A logout's, 0.2 s after the last key, long before the as-typed
            // writer writes: SIGTERM and, 20 ms later, SIGHUP, one end.
            std::this_thread::sleep_until(m_typedAt + 200ms);
            m_app->signal(SIGTERM);
            std::this_thread::sleep_for(20ms);
            m_app->signal(SIGHUP);
            return endsWith({0});
        case End::termThenLateHup:
            // Past the bound the end says what it could not keep; a repeat then ends it at once.
            m_app->signal(SIGTERM);
            if (!eventually([&] { return m_app->ended() || saysPastItsBound(); }, kBound))
                return fail("the end never said it ran past its bound");
            m_app->signal(SIGHUP);
            return endsWith({0, 128 + SIGHUP});
        case End::threeSignals:
            m_app->signal(SIGTERM);
            std::this_thread::sleep_for(20ms);
            m_app->signal(SIGHUP);
            std::this_thread::sleep_for(20ms);
            m_app->signal(SIGINT);
            return endsWith({0, 128 + SIGINT});
        case End::termThenLostDisplay:
            // The end waits on the stopped keyring for the key; the display goes meanwhile.
            m_app->signal(SIGTERM);
            if (!eventually([&] { return m_app->ended() || m_app->log().find("was asked to end (signal 15)") != std::string::npos; }, kBound))
                return fail("the end did not begin");
            m_desktop.loseDisplay();
            return endsWith({0});
        case End::sessionEnd: {
            m_session->endSession(false);
            if (!endsWith({0}))
                return false;
            const auto outcome = m_session->waitForAnswer(kBound);
            return outcome.ended || fail("the session manager was not let end the session");
        }
        case End::closeButton:
            if (!m_app->closeWindow())
                return fail("the window could not be asked to close");
            return answer("Save all") && endsWith({0});
        case End::quitSaveAll:
        case End::quitDiscard:
            if (!m_app->key("ctrl+q"))
                return fail("the keys did not go to the window");
            return answer(m_row.end == End::quitSaveAll ? "Save all" : "Discard") && endsWith({0});
        case End::lostDisplay:
            m_desktop.loseDisplay();
            return endsWith({1});
        case End::kill9:
            m_app->kill9();
            return true;
        }
        std::unreachable();
    }

    // What holds right after the end, before any start.
    bool afterEnd() {
        if (m_place.secret &&
            (store::holds(database(), m_token) || fileHolds(m_data, m_token)))
            return fail("the key is written in the clear");
        if (lost())
            return !kept() || fail("a key the keyring did not take is named as kept");
        if (!endAsks(m_row.end))
            return kept() || fail("the end kept nothing of the text");
        if (kept() || keyringHoldsDrafts())
            return fail("a draft is left after the question was answered");
        const bool savedAll = m_row.end != End::quitDiscard;
        if (m_row.kind != Kind::text && m_row.kind != Kind::form && saved() != savedAll)
            return fail(savedAll ? "Save all did not save the text" : "Discard saved the text");
        return true;
    }

    // The start after the end, and what the person does there.
    bool next() {
        if (!start())
            return false;
        if (lost())
            return notKeptSaid();
        if (!endAsks(m_row.end)) {
            if (!eventually([&] { return note().has_value(); }, kBound))
                return fail("the start does not say what it kept");
            if (const auto said = m_app->textOf(*note());
                !said || said->find(m_place.named) == std::string::npos)
                return fail(fmt::format("the note does not name {}: {}", m_place.named,
                                        said.value_or("(gone)")));
            const auto ref = field();
            if (!ref)
                return false;
            if (!eventually([&] { return holds(*ref); }, kBound))
                return fail("the kept text is not back in its field");
            if (m_row.kind == Kind::form && !eventually([&] { return chosen("bash"); }, kBound))
                return fail("the kept choice is not back in the form");
        }
        switch (m_row.next) {
        case Next::save:
            return saveHere();
        case Next::discard:
            if (!m_app->key("ctrl+q") || !answer("Discard") || !endsWith({0}))
                return false;
            if (kept() || keyringHoldsDrafts())
                return fail("Discard left a draft in the store or the keyring");
            return !saved() || fail("Discard saved the text");
        case Next::send: {
            const auto ref = field();
            if (!ref || !m_app->key("Return"))
                return fail("the message could not be sent");
            if (!eventually([&] { return empty(*ref) && !kept(); }, kBound))
                return fail("the sent message stays in its box or in the drafts");
            m_app->signal(SIGTERM);
            return endsWith({0});
        }
        case Next::openOther: {
            if (m_row.kind == Kind::form)
                return openOtherDocument();
            const auto other = field(true);
            if (!other)
                return false;
            // A late adoption lands before this is read.
            if (!m_app->settle() || !empty(*other))
                return fail("the other document's field received the text");
            const auto own = field();
            if (!own || !eventually([&] { return holds(*own); }, kBound))
                return fail("the own document lost the text after another was opened");
            m_app->signal(SIGTERM);
            return endsWith({0}) && (kept() || fail("the text is no longer kept"));
        }
        case Next::quitAgain:
            if (!m_app->key("ctrl+q"))
                return fail("the keys did not go to the window");
            if (endAsks(m_row.end))
                // Nothing changed since the answered question: no question now.
                return endsWith({0}, true);
            // The kept text is asked about, not dropped; it stays kept past the question.
            if (!answer("Cancel"))
                return false;
            m_app->signal(SIGTERM);
            return endsWith({0}) && (kept() || fail("the text is no longer kept"));
        }
        std::unreachable();
    }

    // The start after that: what ended does not come back, what stays kept does.
    bool last() {
        if (!start())
            return false;
        const bool stillKept =
            !lost() && (m_row.next == Next::openOther ||
                        (m_row.next == Next::quitAgain && !endAsks(m_row.end)));
        const auto ref = field();
        if (!ref)
            return false;
        if (stillKept)
            return (eventually([&] { return holds(*ref); }, kBound) &&
                    (m_row.kind != Kind::form ||
                     eventually([&] { return chosen("bash"); }, kBound))) ||
                   fail("the text still kept is not back");
        if (!m_app->settle())
            return fail("the window does not answer");
        if (note())
            return fail("the start says it kept something after the text ended");
        if (kept() || keyringHoldsDrafts())
            return fail("a draft of the ended text is stored");
        const bool inDocument = m_row.kind == Kind::line &&
                                (m_row.next == Next::save || m_row.end == End::quitSaveAll ||
                                 m_row.end == End::closeButton);
        if (!inDocument && !empty(*ref))
            return fail("the ended text came back in its field");
        if (m_row.kind == Kind::form && !chosen("python"))
            return fail("the ended choice came back in the form");
        return true;
    }

    std::string story() const { return m_failure; }

    ~Life() {
        if (m_keyringStopped)
            ::kill(m_desktop.keyringDaemon(), SIGCONT);
    }

private:
    // Whether the row's text is a key the stopped keyring could not take.
    bool lost() const { return (m_row.keyringStopped || m_row.keyringStoppedFirst) && m_place.secret; }
    // Whether the end said it could not keep something in time.
    bool saysPastItsBound() const {
        return m_app->log().find("could not keep") != std::string::npos;
    }
    // Whether the store records the key as not kept, for the next start to say.
    bool notKeptRecorded() {
        return store::document(database(), "typedText", "notKept").value_or("").find(m_place.named) !=
               std::string::npos;
    }

    // The start after an end that could not keep the key: its note says so
    // and never that it was kept, the field is empty, and a Quit then asks
    // nothing.
    bool notKeptSaid() {
        std::optional<std::string> said;
        if (!eventually(
                [&] {
                    const auto found = m_app->find([](const platform::AccessibleSnapshot& shot) {
                        return shot.name.value_or("").find("could not be kept") != std::string::npos;
                    });
                    said = found ? m_app->snapshot(*found).and_then(
                                       [](const auto& shot) { return shot.name; })
                                 : std::nullopt;
                    return said.has_value();
                },
                kBound))
            return fail("the start does not say that the key could not be kept");
        if (said->find(m_place.named) == std::string::npos)
            return fail("the note does not name the key it could not keep: " + *said);
        if (m_row.keyringStoppedFirst && said->find(std::string(m_place.named) + " (the keyring did not answer)") == std::string::npos)
            return fail("the note does not say that the keyring did not answer: " + *said);
        if (note() || said->find("Kept from") != std::string::npos)
            return fail("the note names the key as kept too: " + *said);
        const auto ref = field();
        if (!ref || !m_app->settle() || !empty(*ref))
            return fail("the field holds a key that was not kept");
        if (!m_app->key("ctrl+q"))
            return fail("the keys did not go to the window");
        return endsWith({0}, true);
    }

    std::filesystem::path database() const { return m_data / "tarq.sqlite"; }
    platform::LibsecretStore& keyring() {
        if (!m_keyring)
            m_keyring.emplace(std::string(security::KeyringStore::defaultService));
        return *m_keyring;
    }
    // The accounts of the keyring's draft items; listed again when an item
    // goes while the list is read.
    std::vector<std::string> draftAccounts() {
        for (int attempt = 0;; ++attempt) {
            try {
                std::vector<std::string> accounts;
                for (const auto& item : keyring().list())
                    if (item.account.starts_with("draft."))
                        accounts.push_back(item.account);
                return accounts;
            } catch (const platform::SecretStoreError&) {
                if (attempt == 10)
                    throw;
            }
        }
    }
    // The item's secret; nothing when it is not there, or went since it was listed.
    std::optional<std::string> read(const std::string& account) {
        try {
            return keyring().read(account);
        } catch (const platform::SecretStoreError&) {
            return std::nullopt;
        }
    }

    std::string otherField() const {
        switch (m_row.kind) {
        case Kind::key:
            return "Anthropic API key";
        case Kind::line:
        case Kind::text:
        case Kind::form:
            return m_place.field;
        }
        std::unreachable();
    }

    bool fail(const std::string& why) {
        m_failure = fmt::format("{}: broken: {}\n  kept: {}\n", m_row.name, why,
                                store::document(database(), "typedText", "kept")
                                    .value_or("nothing"));
        if (m_app && !m_app->ended())
            m_failure += "  the window's tree:\n" + m_app->tree();
        if (m_app)
            m_failure += "  the application's output (end):\n" + m_app->log();
        return false;
    }

    // Presses the button or clicks the pane's entry named `name`.
    bool press(const char* name) {
        const auto found = m_app->findAll(
            [&](const platform::AccessibleSnapshot& shot) {
                return shot.name == name &&
                       (shot.role.name == "push button" || shot.role.name == "check box" ||
                        shot.role.name == "list item");
            },
            true);
        if (found.empty())
            return false;
        if (found.front().second.role.name == "push button")
            return m_desktop.atspi().doAction(found.front().first, 0, {}) !=
                   platform::ActionOutcome::refused;
        return m_app->click(found.front().first) && m_app->settle();
    }

    // Opens the workflow named `name` from the studio's list of workflows.
    bool chooseWorkflow(const char* name) {
        const auto nameField = [&] {
            return m_app->find([&](const platform::AccessibleSnapshot& shot) {
                return shot.role.name == "text" && shot.name == m_place.field;
            });
        };
        const auto shows = [&] {
            const auto ref = nameField();
            return ref && m_app->textOf(*ref).value_or("").starts_with(name);
        };
        if (eventually(shows, 5s))
            return true;
        if (!eventually([&] { return press(name); }, kBound))
            return fail(fmt::format("the studio's list shows no workflow \"{}\"", name));
        return eventually(shows, kBound) || fail(fmt::format("\"{}\" does not open", name));
    }

    // The "Kept from…" note when the window shows it.
    std::optional<platform::AccessibleRef> note() {
        return m_app->find([](const platform::AccessibleSnapshot& shot) {
            return shot.name.value_or("").starts_with(
                "Kept from when TARQ OS Automation last ended");
        });
    }

    // Presses `button` in the question once it is up.
    bool answer(const std::string& button) {
        std::optional<platform::AccessibleRef> found;
        if (!eventually(
                [&] {
                    for (const auto& [name, ref] : m_app->dialog().buttons)
                        if (name == button)
                            found = ref;
                    return found.has_value() || m_app->ended();
                },
                kBound) ||
            !found)
            return fail(fmt::format("no question offers \"{}\"", button));
        if (m_desktop.atspi().doAction(*found, 0, {}) == platform::ActionOutcome::refused)
            return fail(fmt::format("\"{}\" refuses to be pressed", button));
        return true;
    }

    // Waits for the end; one of `statuses` (any when empty). `unasked`: a
    // question on the way fails the row.
    bool endsWith(const std::vector<int>& statuses, bool unasked = false) {
        bool asked = false;
        if (!eventually(
                [&] {
                    asked = asked || (unasked && !m_app->dialog().buttons.empty());
                    return m_app->ended().has_value() || asked;
                },
                kBound))
            return fail("the window did not end");
        if (asked)
            return fail(fmt::format("a plain Quit asked \"{}\"", m_app->dialog().title));
        const int status = *m_app->ended();
        if (!statuses.empty() && std::ranges::find(statuses, status) == statuses.end())
            return fail(fmt::format("it ended with status {}", status));
        return true;
    }

    // Saves the text the way its screen does.
    bool saveHere() {
        const auto ref = field();
        if (!ref)
            return false;
        if (m_row.kind == Kind::form)
            return installHere();
        if (!m_app->focusWindow() || !m_desktop.atspi().grabFocus(*ref, {}) ||
            !m_app->key(m_place.secret ? "Return" : "ctrl+s"))
            return fail("the keys did not go to the window");
        if (!eventually([&] { return saved() && !kept(); }, kBound))
            return fail("the text is not saved in its document, or its draft stays");
        if (!m_app->key("ctrl+q"))
            return fail("the keys did not go to the window");
        return endsWith({0}, true);
    }

    // A new skill's form has no other of its kind: another document is
    // opened elsewhere (the workflow "Other" in the studio), and the form
    // still holds the text when the person comes back to it.
    bool openOtherDocument() {
        if (!eventually([&] { return press("Workflow Studio"); }, kBound))
            return fail("the sidebar shows no Workflow Studio");
        const auto name = [&] {
            return m_app->find([](const platform::AccessibleSnapshot& shot) {
                return shot.role.name == "text" && shot.name == "Name";
            });
        };
        if (!eventually([&] { return press("Other"); }, kBound) ||
            !eventually(
                [&] {
                    const auto ref = name();
                    return ref && m_app->textOf(*ref).value_or("").starts_with("Other");
                },
                kBound))
            return fail("the workflow \"Other\" does not open");
        if (!m_app->settle())
            return fail("the window does not answer");
        for (const auto& [ref, shot] : m_app->findAll([](const auto& shot) {
                 return shot.role.name == "text" || shot.role.name == "password text";
             }))
            if (m_app->textOf(ref).value_or("").find(m_token) != std::string::npos)
                return fail(fmt::format("the other document's \"{}\" received the text",
                                        shot.name.value_or("")));
        m_onScreen = false;
        const auto own = field();
        if (!own || !eventually([&] { return holds(*own); }, kBound) ||
            !eventually([&] { return chosen("bash"); }, kBound))
            return fail("the form lost the text after another document was opened");
        m_app->signal(SIGTERM);
        return endsWith({0}) && (kept() || fail("the text is no longer kept"));
    }

    // A new skill is saved by installing it: its runtime back to the
    // template's Python, "Analyse and test", then Install on its draft's card
    // and in the confirmation.
    bool installHere() {
        if (!press("python") || !eventually([&] { return chosen("python"); }, kBound))
            return fail("the form's runtime cannot be chosen");
        if (!press("Analyse and test"))
            return fail("the form offers no \"Analyse and test\"");
        if (!eventually([&] { return press("Install\u2026"); }, kBound))
            return fail("the proposed skill's card offers no Install");
        if (!answer("Install"))
            return false;
        if (!eventually([&] { return saved() && !kept(); }, kBound))
            return fail("the skill is not installed with the text, or its draft stays");
        if (!m_app->key("ctrl+q"))
            return fail("the keys did not go to the window");
        return endsWith({0}, true);
    }

    Row m_row;
    Place m_place;
    std::string m_token;
    TempDir m_folder;
    std::filesystem::path m_data = m_folder / "data";
    Desktop m_desktop;
    std::optional<PrivateSessionManager> m_session;
    std::optional<App> m_app;
    bool m_onScreen = false; // the start's sidebar entry was clicked
    std::chrono::steady_clock::time_point m_typedAt; // the last key went to the window
    bool m_keyringStopped = false;
    std::optional<platform::LibsecretStore> m_keyring;
    std::string m_failure;
};

// Every end with the key and with a line; every next step with each kind
// after a SIGTERM, the end that cannot ask.
const Row kRows[] = {
    {"KeyLostDisplayDiscard", Kind::key, End::lostDisplay, Next::discard},
    {"LineLostDisplaySave", Kind::line, End::lostDisplay, Next::save},
    {"KeyTermSave", Kind::key, End::term, Next::save},
    {"KeyTermHupDiscard", Kind::key, End::termThenHup, Next::discard},
    {"TextTermHupQuitAgain", Kind::text, End::termThenHup, Next::quitAgain},
    {"TextLostDisplaySend", Kind::text, End::lostDisplay, Next::send},
    {"TextSessionEndDiscard", Kind::text, End::sessionEnd, Next::discard},
    {"KeyInterruptOpenOther", Kind::key, End::interrupt, Next::openOther},
    {"KeySessionEndSave", Kind::key, End::sessionEnd, Next::save},
    {"KeyCloseSaveAllQuitAgain", Kind::key, End::closeButton, Next::quitAgain},
    {"KeyQuitSaveAllQuitAgain", Kind::key, End::quitSaveAll, Next::quitAgain},
    {"KeyQuitDiscardQuitAgain", Kind::key, End::quitDiscard, Next::quitAgain},
    {"KeyKill9Save", Kind::key, End::kill9, Next::save},
    {"KeyTermDiscard", Kind::key, End::term, Next::discard},
    {"KeyTermQuitAgain", Kind::key, End::term, Next::quitAgain},
    {"KeyTermOpenOther", Kind::key, End::term, Next::openOther},
    {"LineTermSave", Kind::line, End::term, Next::save},
    {"LineTermHupOpenOther", Kind::line, End::termThenHup, Next::openOther},
    {"LineInterruptDiscard", Kind::line, End::interrupt, Next::discard},
    {"LineSessionEndDiscard", Kind::line, End::sessionEnd, Next::discard},
    {"LineCloseSaveAllQuitAgain", Kind::line, End::closeButton, Next::quitAgain},
    {"LineQuitSaveAllQuitAgain", Kind::line, End::quitSaveAll, Next::quitAgain},
    {"LineQuitDiscardQuitAgain", Kind::line, End::quitDiscard, Next::quitAgain},
    {"LineKill9Discard", Kind::line, End::kill9, Next::discard},
    {"LineTermDiscard", Kind::line, End::term, Next::discard},
    {"LineTermOpenOther", Kind::line, End::term, Next::openOther},
    {"LineTermQuitAgain", Kind::line, End::term, Next::quitAgain},
    {"TextTermSend", Kind::text, End::term, Next::send},
    {"TextTermDiscard", Kind::text, End::term, Next::discard},
    {"TextTermQuitAgain", Kind::text, End::term, Next::quitAgain},
    {"TextKill9Send", Kind::text, End::kill9, Next::send},
    {"FormTermDiscard", Kind::form, End::term, Next::discard},
    {"FormTermSave", Kind::form, End::term, Next::save},
    {"FormTermOpenOther", Kind::form, End::term, Next::openOther},
    {"FormTermQuitAgain", Kind::form, End::term, Next::quitAgain},
    {"FormKill9Discard", Kind::form, End::kill9, Next::discard},
    // The keyring stopped at each end that cannot ask: the end finishes,
    // keeps what needs no keyring, and the next start names a key it could
    // not keep as such, never as kept.
    {"KeyTermKeyringStoppedQuitAgain", Kind::key, End::term, Next::quitAgain, true},
    {"KeyTermHupKeyringStoppedQuitAgain", Kind::key, End::termThenHup, Next::quitAgain, true},
    {"KeySessionEndKeyringStoppedQuitAgain", Kind::key, End::sessionEnd, Next::quitAgain, true},
    {"LineTermHupKeyringStoppedDiscard", Kind::line, End::termThenHup, Next::discard, true},
    {"TextTermKeyringStoppedSend", Kind::text, End::term, Next::send, true},
    {"FormInterruptKeyringStoppedDiscard", Kind::form, End::interrupt, Next::discard, true},
    // A key typed while the keyring was silent already, and a repeated
    // signal past the end's bound or a third one: the end is cut short, and
    // the next start says the key could not be kept, never that it was.
    {"KeyKeyringSilentTermLateHupQuitAgain", Kind::key, End::termThenLateHup, Next::quitAgain, false, true},
    {"KeyKeyringSilentThreeSignalsQuitAgain", Kind::key, End::threeSignals, Next::quitAgain, false, true},
    // The display lost while a signal's end waits for the keyring: the end
    // ends as it would, and names the key as not kept.
    {"KeyTermLostDisplayKeyringStoppedQuitAgain", Kind::key, End::termThenLostDisplay, Next::quitAgain, true},
};

// One row in a process of its own: the desktop it makes sets this
// process's display and session bus, which the toolkit libraries it uses
// remember for the rest of the process.
TARQ_CHILD_BODY(draftLifeRow) {
    for (const auto& row : kRows)
        if (!arguments.empty() && arguments.front() == row.name) {
            Life life(row);
            const bool held = life.start() && life.type() && life.end() && life.afterEnd() &&
                              life.next() && life.last();
            if (held)
                return 0;
            fmt::print("{}", life.story());
            return 1;
        }
    fmt::print("no row of that name\n");
    return 2;
}

class DraftLifeTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (!PrivateDisplay::isAvailable() || !PrivateAccessibilityBus::isAvailable() ||
            !PrivateKeyring::isAvailable())
            TARQ_MISSING("needs Xvfb, openbox, at-spi2-core and gnome-keyring");
    }
};

TEST_P(DraftLifeTest, TheTextLandsWhereTheRowSaysAndNothingEndedComesBack) {
    ChildProcess row("draftLifeRow", {}, {GetParam().name});
    // Each wait of a row is bounded; so is the row, a few of those waits long.
    const auto status = row.waitForExit(10min);
    ASSERT_TRUE(status) << "the row did not end: " << row.output();
    EXPECT_EQ(*status, 0) << row.output();
}

INSTANTIATE_TEST_SUITE_P(Rows, DraftLifeTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarq::test::explore
