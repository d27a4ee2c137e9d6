#include "platform/InMemorySecretStore.h"
#include "platform/LibsecretStore.h"
#include "platform/SessionBus.h"
#include "tests/support/Eventually.h"
#include "tests/support/Missing.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SecretStoreBackends.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <functional>
#include <string>
#include <vector>

namespace tarq::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

template <class Backend> class SecretStoreTest : public test::SecretBackendTest<Backend> {};
TYPED_TEST_SUITE(SecretStoreTest, test::SecretBackends, test::SecretBackendNames);

TYPED_TEST(SecretStoreTest, KeepsAnItemUnderItsAccountUntilRemoved) {
    auto store = this->makeStore();
    store->add("provider.anthropic", "first value", "Label A");

    EXPECT_EQ(store->read("provider.anthropic"), "first value");
    EXPECT_EQ(store->find("provider.anthropic"), (SecretItemInfo{"provider.anthropic", "Label A"}));
    EXPECT_THAT(store->list(), ElementsAre(SecretItemInfo{"provider.anthropic", "Label A"}));

    EXPECT_TRUE(store->update("provider.anthropic", "second value"));
    EXPECT_EQ(store->read("provider.anthropic"), "second value");
    EXPECT_EQ(store->find("provider.anthropic")->label, "Label A") << "an update keeps the label";

    EXPECT_TRUE(store->remove("provider.anthropic"));
    EXPECT_EQ(store->read("provider.anthropic"), std::nullopt);
    EXPECT_EQ(store->find("provider.anthropic"), std::nullopt);
    EXPECT_THAT(store->list(), IsEmpty());
}

TYPED_TEST(SecretStoreTest, AMissingItemIsAbsentNotAFailure) {
    auto store = this->makeStore();
    EXPECT_EQ(store->read("secret.none"), std::nullopt);
    EXPECT_EQ(store->find("secret.none"), std::nullopt);
    EXPECT_FALSE(store->update("secret.none", "value"));
    EXPECT_FALSE(store->remove("secret.none"));
    EXPECT_THAT(store->list(), IsEmpty()) << "an update of a missing item creates nothing";
}

TYPED_TEST(SecretStoreTest, AddingAnExistingAccountReplacesTheItem) {
    auto store = this->makeStore();
    store->add("secret.token", "old", "Old label");
    store->add("secret.token", "new", "New label");
    EXPECT_EQ(store->read("secret.token"), "new");
    EXPECT_THAT(store->list(), ElementsAre(SecretItemInfo{"secret.token", "New label"}));
}

TYPED_TEST(SecretStoreTest, KeepsValueBytesExactly) {
    struct Case {
        const char* label;
        std::string value;
    };
    const Case cases[] = {
        {"empty", ""},
        {"text", "sk-ant-api03-abcdef"},
        {"multibyte", "p\xC3\xA4sswort \xE2\x80\xA2 \xF0\x9F\x94\x91"},
        {"not utf-8", std::string("\xFF\xFE\x80", 3)},
        {"inner nul", std::string("a\0b", 3)},
        {"large", std::string(64 * 1024, 'k')},
    };
    auto store = this->makeStore();
    for (const auto& c : cases) {
        store->add(c.label, c.value, "label");
        EXPECT_EQ(store->read(c.label), c.value) << c.label;
        EXPECT_TRUE(store->update(c.label, c.value + "!"));
        EXPECT_EQ(store->read(c.label), c.value + "!") << c.label;
    }
}

TYPED_TEST(SecretStoreTest, KeepsServicesApart) {
    auto first = this->makeStore(".first");
    auto second = this->makeStore(".second");
    first->add("secret.shared", "one", "First");
    second->add("secret.shared", "two", "Second");
    second->add("secret.only", "three", "Second");

    EXPECT_EQ(first->read("secret.shared"), "one");
    EXPECT_EQ(second->read("secret.shared"), "two");
    EXPECT_EQ(first->read("secret.only"), std::nullopt);
    EXPECT_THAT(first->list(), ElementsAre(SecretItemInfo{"secret.shared", "First"}));
    EXPECT_THAT(second->list(), UnorderedElementsAre(SecretItemInfo{"secret.shared", "Second"},
                                                     SecretItemInfo{"secret.only", "Second"}));
    EXPECT_TRUE(first->remove("secret.shared"));
    EXPECT_EQ(second->read("secret.shared"), "two");
}

// Each operation, for tests that expect every one of them to fail alike.
const std::vector<std::pair<const char*, std::function<void(SecretStore&)>>> kOperations = {
    {"read", [](SecretStore& store) { store.read("secret.a"); }},
    {"find", [](SecretStore& store) { store.find("secret.a"); }},
    {"list", [](SecretStore& store) { store.list(); }},
    {"update", [](SecretStore& store) { store.update("secret.a", "value"); }},
    {"add", [](SecretStore& store) { store.add("secret.a", "value", "label"); }},
    {"remove", [](SecretStore& store) { store.remove("secret.a"); }},
};

void expectEveryOperationFails(SecretStore& store, const std::string& messagePart,
                               const std::function<std::string()>& why = {}) {
    for (const auto& [name, operation] : kOperations) {
        try {
            operation(store);
            ADD_FAILURE() << name << " succeeded";
        } catch (const SecretStoreError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(messagePart))
                << name << (why ? "\n" + why() : "");
        }
    }
}

TEST(LibsecretStoreTest, ReportsASessionBusThatIsNotThere) {
    test::TempDir folder;
    test::SessionBusAddress nowhere("unix:path=" + (folder / "no-bus").string());
    LibsecretStore store("tarq.test.unreachable");
    expectEveryOperationFails(store, "No Secret Service is reachable: ");
}

// Without a bus address, a user bus socket or dbus-launch, GIO would fork to
// run the missing dbus-launch on every call, stalling the window's thread:
// the call fails at once, saying why, and a bus named later is still found.
TEST(LibsecretStoreTest, NoSessionBusAnywhereFailsWithoutAskingGIO) {
    test::TempDir folder;
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::create_directories(folder / "run");
    const test::ScopedVariable path("PATH", (folder / "bin").string());
    const test::ScopedVariable runtime("XDG_RUNTIME_DIR", (folder / "run").string());
    {
        const test::ScopedVariable none("DBUS_SESSION_BUS_ADDRESS", "");
        EXPECT_FALSE(sessionBusMayExist());
        LibsecretStore store("tarq.test.no-bus");
        expectEveryOperationFails(store, "No Secret Service is reachable: there is no session bus");
        EXPECT_EQ(openSessionBus(), nullptr);
        const struct {
            const char* label;
            std::filesystem::path file;
        } ways[] = {{"the user bus", folder / "run" / "bus"},
                    {"dbus-launch", folder / "bin" / "dbus-launch"}};
        for (const auto& way : ways) {
            folder.write(std::filesystem::relative(way.file, folder.path()).string(), "");
            EXPECT_TRUE(sessionBusMayExist()) << way.label;
            std::filesystem::remove(way.file);
        }
    }
    const test::ScopedVariable named("DBUS_SESSION_BUS_ADDRESS",
                                     "unix:path=" + (folder / "no-bus").string());
    EXPECT_TRUE(sessionBusMayExist());
}

TEST(LibsecretStoreTest, ReportsABusWithoutSecretService) {
    if (!test::PrivateKeyring::isAvailable())
        TARQ_MISSING("dbus-daemon or gnome-keyring-daemon is not installed");
    test::PrivateSessionBus bus;
    test::SessionBusAddress address(bus.address());
    LibsecretStore store("tarq.test.no-service");
    expectEveryOperationFails(store, "org.freedesktop.secrets");
}

TEST(LibsecretStoreTest, OutlivesItsBusAndConnectsToTheNextOne) {
    if (!test::PrivateKeyring::isAvailable())
        TARQ_MISSING("dbus-daemon or gnome-keyring-daemon is not installed");
    // Between the two keyrings the address leads nowhere, never to a real one.
    test::TempDir folder;
    test::SessionBusAddress nowhere("unix:path=" + (folder / "no-bus").string());
    LibsecretStore store("tarq.test.reconnect");
    {
        test::PrivateKeyring first;
        store.add("secret.a", "one", "label");
        EXPECT_EQ(store.read("secret.a"), "one");
    }
    EXPECT_THROW(store.read("secret.a"), SecretStoreError);
    test::PrivateKeyring second;
    EXPECT_EQ(store.read("secret.a"), std::nullopt);
    store.add("secret.a", "two", "label");
    EXPECT_EQ(store.read("secret.a"), "two");
}

// A keyring daemon that has stopped answering (here SIGSTOP) fails each
// call within the bound, in words that say so, and the calls right after
// fail at once with the same words, even once it answers again.
TEST(LibsecretStoreTest, AKeyringThatDoesNotAnswerFailsWithinTheBound) {
    if (!test::PrivateKeyring::isAvailable())
        TARQ_MISSING("dbus-daemon or gnome-keyring-daemon is not installed");
    test::PrivateKeyring keyring;
    LibsecretStore store("tarq.test.stopped", std::chrono::seconds(2));
    ASSERT_EQ(::kill(keyring.daemonPid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{keyring.daemonPid()};
    const std::string words =
        "No Secret Service is reachable: the keyring did not answer within 2 s";
    expectEveryOperationFails(store, words, [&] { return keyring.report(); });
    ::kill(keyring.daemonPid(), SIGCONT);
    try {
        store.read("secret.a");
        ADD_FAILURE() << "read at once after the keyring did not answer";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.what(), words);
    }
}

// A daemon that stops answering once the session is open: each call, the
// writes as well as the lookups, fails within the bound, not after GDBus's
// 25 s or never, and says so.
TEST(LibsecretStoreTest, ACallTheKeyringDoesNotAnswerFailsWithinTheBound) {
    if (!test::PrivateKeyring::isAvailable())
        TARQ_MISSING("dbus-daemon or gnome-keyring-daemon is not installed");
    for (const auto& [name, operation] : kOperations) {
        // A keyring of its own: on a busy machine a daemon stopped and let go
        // again has been seen to quit (status 0) at a later call, its name
        // gone from the bus; each daemon here is stopped once, as in the test
        // above. A store of its own: the rest after one call's silence would
        // fail the next at once.
        test::PrivateKeyring keyring;
        LibsecretStore store("tarq.test.paused", std::chrono::seconds(2));
        try {
            store.add("secret.a", "value", "label");
            ASSERT_EQ(store.read("secret.a"), "value");
        } catch (const SecretStoreError& error) {
            FAIL() << name << ": the keyring did not take the item: " << error.what() << "\n"
                   << keyring.report();
        }
        ASSERT_EQ(::kill(keyring.daemonPid(), SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{keyring.daemonPid()};
        const auto start = std::chrono::steady_clock::now();
        try {
            operation(store);
            ADD_FAILURE() << name << " succeeded";
        } catch (const SecretStoreError& error) {
            EXPECT_EQ(error.code(), SecretStoreError::kUnanswered)
                << name << ": " << error.what() << "\n" << keyring.report();
            EXPECT_STREQ(error.what(), "The keyring did not answer within 2 s") << name;
        }
        // Far short of GDBus's own 25 s, however loaded the machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << name;
    }
}

// The end of the process bounds every call the keyring does not answer,
// one under way included: it fails then, not at its own bound.
TEST(LibsecretStoreTest, TheEndsBoundEndsACallUnderWay) {
    if (!test::PrivateKeyring::isAvailable())
        TARQ_MISSING("dbus-daemon or gnome-keyring-daemon is not installed");
    test::PrivateKeyring keyring;
    LibsecretStore store("tarq.test.ended", std::chrono::minutes(10));
    store.add("secret.a", "value", "label");
    ASSERT_EQ(::kill(keyring.daemonPid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() {
            endSecretStoreWaitsBy(std::nullopt);
            ::kill(pid, SIGCONT);
        }
    } resume{keyring.daemonPid()};
    std::atomic<int> failed = -1;
    std::thread call([&] {
        try {
            store.add("secret.b", "value", "label");
            failed = 0;
        } catch (const SecretStoreError& error) {
            failed = error.code() == SecretStoreError::kUnanswered ? 1 : 0;
        }
    });
    endSecretStoreWaitsBy(std::chrono::steady_clock::now());
    const bool ended = test::eventually([&] { return failed != -1; }, std::chrono::seconds(60));
    if (!ended)
        ::kill(keyring.daemonPid(), SIGCONT);
    call.join();
    EXPECT_TRUE(ended) << "the call waited for its own bound";
    EXPECT_EQ(failed, 1);
}

// After a silence every call fails at once for a while, so that no screen
// waits the bound again; a probe tells when the keyring answers again, and
// the calls then reach it at once.
TEST(LibsecretStoreTest, AKeyringAnsweringAgainIsFoundByItsProbe) {
    if (!test::PrivateKeyring::isAvailable())
        TARQ_MISSING("dbus-daemon or gnome-keyring-daemon is not installed");
    test::PrivateKeyring keyring;
    for (const bool connectedFirst : {true, false}) {
        LibsecretStore store("tarq.test.probed", std::chrono::seconds(2));
        if (connectedFirst)
            store.add("secret.a", "value", "label");
        ASSERT_EQ(::kill(keyring.daemonPid(), SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{keyring.daemonPid()};
        EXPECT_THROW(store.read("secret.a"), SecretStoreError) << connectedFirst;
        EXPECT_FALSE(store.answers()) << connectedFirst;
        ASSERT_EQ(::kill(keyring.daemonPid(), SIGCONT), 0);
        EXPECT_TRUE(test::eventually([&] { return store.answers(); }, std::chrono::seconds(10)))
            << connectedFirst;
        store.add("secret.a", "again", "label");
        EXPECT_EQ(store.read("secret.a"), "again") << connectedFirst;
    }
}

} // namespace
} // namespace tarq::platform
