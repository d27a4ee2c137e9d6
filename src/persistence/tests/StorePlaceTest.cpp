#include "persistence/TARQStore.h"

#include "persistence/tests/StorePrinters.h"

#include "platform/InMemorySignal.h"

#include "tests/support/PastedCommand.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarq::persistence {
namespace {

namespace fs = std::filesystem;

struct Memo {
    std::string text;
    bool operator==(const Memo&) const = default;
};
TARQ_CODABLE(Memo, text);

// A store whose data folder, database file or lock file is moved away
// refuses every write with words that say where it went, and writes again
// once it is back.
TEST(StorePlaceTest, WritesAreRefusedWhileTheStoresFilesAreMovedAway) {
    tarq::test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path data = root / "TARQ Automation";
    const struct {
        const char* label;
        fs::path from;
        fs::path to;
        MovedAway::What what;
        std::string said;
    } cases[] = {
        {"folder renamed", data, root / "Elsewhere", MovedAway::What::dataFolder,
         "The data folder was moved while TARQ was open: it was “" + data.string() + "” and is now “" +
             (root / "Elsewhere").string() + "”."},
        {"folder above moved", root / "above", root / "moved above", MovedAway::What::dataFolder,
         "is now “" + (root / "moved above/TARQ Automation").string() + "”"},
        {"database file moved", data / "tarq.sqlite", root / "tarq.sqlite", MovedAway::What::databaseFile,
         "The database file was moved while TARQ was open"},
        {"lock file removed", data / "tarq.sqlite.lock", {}, MovedAway::What::lockFile,
         "The database's lock file “" + (data / "tarq.sqlite.lock").string() + "” was deleted or moved away"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root / "above");
        const bool nested = c.from == root / "above";
        const fs::path folder = nested ? root / "above/TARQ Automation" : data;
        fs::remove_all(data);
        fs::create_directories(folder);
        TARQStore store(folder / "tarq.sqlite", std::make_shared<platform::InMemorySignal>());
        store.put(Memo{"before"}, "memos", "a");
        EXPECT_EQ(store.movedAway(), std::nullopt) << c.label;

        if (c.to.empty())
            fs::remove(c.from);
        else
            fs::rename(c.from, c.to);
        const auto moved = store.movedAway();
        ASSERT_TRUE(moved) << c.label;
        EXPECT_EQ(moved->what, c.what) << c.label;
        const auto refused =
            tarq::test::thrown<MovedAwayError>([&] { store.put(Memo{"after"}, "memos", "a"); });
        ASSERT_TRUE(refused) << c.label << ": the write went through";
        const std::string words = refused->what();
        EXPECT_TRUE(words.starts_with("Nothing was written. ")) << c.label << ": " << words;
        EXPECT_NE(words.find(c.said), std::string::npos) << c.label << ": " << words;

        if (c.to.empty())
            continue;
        fs::rename(c.to, c.from);
        EXPECT_EQ(store.movedAway(), std::nullopt) << c.label;
        EXPECT_EQ(store.get<Memo>("memos", "a"), Memo{"before"}) << c.label << ": nothing was written";
        store.put(Memo{"back"}, "memos", "a");
        EXPECT_EQ(store.get<Memo>("memos", "a"), Memo{"back"}) << c.label;
    }
}

// The command that starts TARQ on a moved folder's new place works pasted
// into a shell as it stands, whatever the folder's name holds, and names the
// program so that the shell runs it from any folder: this process by the way
// it was started, a program in a build folder by its absolute path, whatever
// that holds.
TEST(StorePlaceTest, TheCommandForAMovedFolderPastesIntoAShellAsItStands) {
    const std::string names[] = {"Moved Away", "Bob's data", "it's 'quoted'", "“curly” $HOME `id` \\ \"x\" ;&|*"};
    for (const std::string& name : names) {
        const fs::path now = fs::path("/home/me") / name;
        const std::string words = movedAwayText({MovedAway::What::dataFolder, "/home/me/TARQ Automation", now});
        EXPECT_EQ(tarq::test::pastedDataFolder(words), now.string()) << name << ": " << words;
    }

    // A stand-in for the program, which prints its second argument, in folders
    // a shell would take apart.
    tarq::test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    for (const std::string folder : {"build/run", "Bob's tree/build run", "$HOME `id` ;&|*"}) {
        const fs::path program = root / folder / "tarq";
        fs::create_directories(program.parent_path());
        {
            std::ofstream script(program);
            script << "#!/bin/sh\nprintf '%s' \"$2\"\n";
        }
        fs::permissions(program, fs::perms::owner_all);
        for (const std::string& name : names) {
            const fs::path now = root / name;
            const std::string words =
                movedAwayText({MovedAway::What::dataFolder, root / "TARQ Automation", now}, program.string());
            const auto command = tarq::test::pastedCommand(words);
            ASSERT_TRUE(command) << words;
            // Pasted in another folder, with nothing of TARQ on PATH.
            EXPECT_EQ(tarq::test::pastedIntoShell(*command, "cd / && PATH=/usr/bin:/bin\n"), now.string())
                << folder << ", " << name << ": " << words;
        }
    }
}

// Reading while the database file is away makes no new file where it was,
// which the next start there would take for an empty database.
TEST(StorePlaceTest, AReadWhileTheDatabaseFileIsAwayMakesNoFileInItsPlace) {
    tarq::test::TempDir temp;
    const fs::path data = fs::canonical(temp.path()) / "TARQ Automation";
    fs::create_directories(data);
    TARQStore store(data / "tarq.sqlite", std::make_shared<platform::InMemorySignal>());
    store.put(Memo{"before"}, "memos", "a");
    fs::rename(data / "tarq.sqlite", temp.path() / "tarq.sqlite");

    try {
        (void)store.get<Memo>("memos", "a");
    } catch (const std::exception&) {
        // Unreadable while it is away: what matters is what the read left behind.
    }
    EXPECT_FALSE(fs::exists(data / "tarq.sqlite")) << "a read made a database file in its place";

    fs::rename(temp.path() / "tarq.sqlite", data / "tarq.sqlite");
    EXPECT_EQ(store.movedAway(), std::nullopt);
    EXPECT_EQ(store.get<Memo>("memos", "a"), Memo{"before"});
}

} // namespace
} // namespace tarq::persistence
