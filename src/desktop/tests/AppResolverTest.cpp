#include "desktop/AppResolver.h"

#include "core/ToolError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

extern char** environ;

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;

TARQ_CHILD_BODY(desktopInstance) {
    std::this_thread::sleep_for(60s); // ended by the test
    return 0;
}

std::string entryText(const std::string& name, const std::string& exec = "true",
                      const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// Two application folders, the first the user's, the second the system's.
struct Fixture {
    test::TempDir root;
    std::string user = (root / "user/applications").string();
    std::string system = (root / "system/applications").string();
    AppResolver resolver{{user, system}};

    Fixture() {
        root.write("user/applications/org.example.Editor.desktop", entryText("Text Editor"));
        root.write("system/applications/org.example.Editor.desktop", entryText("Old Editor"));
        root.write("system/applications/org.example.Viewer.desktop", entryText("Viewer"));
        root.write("system/applications/kde/Tool.desktop", entryText("KTool"));
        root.write("system/applications/org.example.Gone.desktop",
                   entryText("Gone", "true", "Hidden=true\n"));
        root.write("user/applications/org.example.Gone.desktop",
                   entryText("Gone", "true", "Hidden=true\n"));
        root.write("system/applications/org.example.Link.desktop",
                   "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n");
    }
};

TEST(AppResolverTest, BundleIdentifierGrammar) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"org.gnome.Calculator", true}, {"a", true},          {"9_x-y.z", true},
        {"", false},                    {".org", false},      {"-org", false},
        {" org.x", false},              {"org x", false},     {"org/x", false},
        {"orgé", false},                {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppResolver::isValidBundleID(c.text), c.valid) << '"' << c.text << '"';
}

TEST(AppResolverTest, ValidatesAndCanonicalisesIdentifiers) {
    Fixture f;
    EXPECT_EQ(f.resolver.validatedBundleID("  ORG.example.viewer\n"), "org.example.Viewer");
    EXPECT_EQ(f.resolver.validatedBundleID(" org.example.Unknown "), "org.example.Unknown");
    const auto error = test::thrown<ToolError>([&] { f.resolver.validatedBundleID(" bad id"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(),
              ToolError::Case(ToolError::InvalidInput{"\" bad id\" is not a valid bundle identifier"}));
}

TEST(AppResolverTest, FindsEntriesByIdNameAndPath) {
    Fixture f;
    const std::string userEditor = f.user + "/org.example.Editor.desktop";
    const std::string viewer = f.system + "/org.example.Viewer.desktop";
    const std::string tool = f.system + "/kde/Tool.desktop";
    const struct {
        const char* label;
        std::optional<std::string> url;
        std::optional<std::string> expected;
    } cases[] = {
        {"the first folder wins", f.resolver.urlForBundleID("org.example.Editor"), userEditor},
        {"an id in other case", f.resolver.urlForBundleID("ORG.EXAMPLE.EDITOR"), userEditor},
        {"an id from a subfolder", f.resolver.urlForBundleID("kde-Tool"), tool},
        {"a hidden entry hides the system's", f.resolver.urlForBundleID("org.example.Gone"), {}},
        {"a link is no application", f.resolver.urlForBundleID("org.example.Link"), {}},
        {"an exact file name", f.resolver.urlForName("org.example.Viewer"), viewer},
        {"with the suffix", f.resolver.urlForName("org.example.Viewer.desktop"), viewer},
        {"a file name in other case", f.resolver.urlForName("org.EXAMPLE.viewer"), viewer},
        {"the entry's Name in other case", f.resolver.urlForName("text editor"), userEditor},
        {"the suffix alone", f.resolver.urlForName(".desktop"), {}},
        {"an empty name", f.resolver.urlForName(""), {}},
        {"a name with a slash", f.resolver.urlForName("kde/Tool"), {}},
        {"an unknown name", f.resolver.urlForName("Nothing"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.url, c.expected) << c.label;

    EXPECT_EQ(f.resolver.bundleIDForAppAt(tool), "kde-Tool");
    EXPECT_EQ(f.resolver.bundleIDForName("KTool"), "kde-Tool");
    EXPECT_EQ(f.resolver.displayName("org.example.Editor"), "Text Editor");
    EXPECT_EQ(f.resolver.displayName("org.example.None"), "org.example.None");
}

TEST(AppResolverTest, ReadsReferencesAsPathNameOrIdentifier) {
    Fixture f;
    test::TempDir home;
    home.write("apps/org.example.Home.desktop", entryText("Home App"));
    const test::ScopedVariable homeVariable("HOME", home.path().string());
    const struct {
        const char* reference;
        std::optional<std::string> expected;
    } cases[] = {
        {"~/apps/org.example.Home.desktop", "org.example.Home"},
        {" /nowhere/org.example.Viewer.desktop ", std::nullopt},
        {"viewer", "org.example.Viewer"},
        {"org.example.VIEWER", "org.example.Viewer"},
        {"Unknownapp", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.resolver.bundleIDForReference(c.reference), c.expected) << c.reference;
}

// A copy of sleep that only this test runs, so its path names our child alone.
// The program run with `arguments` (a copy of sleep: they are seconds it adds up).
pid_t spawnProgram(const std::filesystem::path& program, std::vector<std::string> arguments) {
    pid_t pid = 0;
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid, words[0].c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

pid_t spawnCopy(const std::filesystem::path& program) {
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return spawnProgram(program, {"60"});
}

TEST(AppResolverTest, FindsInstancesByEnvironmentExecutableAndWindow) {
    Fixture f;
    // An instance is also one whose launcher file has the entry's id as its name.
    const std::string launchedID = test::ownApplicationID("org.example.Launched");
    const std::string launcherFile = f.user + "/" + launchedID + ".desktop";
    f.root.write("user/applications/" + launchedID + ".desktop", entryText("Launched"));
    test::ChildProcess launched("desktopInstance", {{"GIO_LAUNCHED_DESKTOP_FILE", launcherFile}});
    // A process started by the launched one inherits its environment but is no instance.
    test::ChildProcess descendant("desktopInstance",
                                  {{"GIO_LAUNCHED_DESKTOP_FILE", launcherFile},
                                   {"GIO_LAUNCHED_DESKTOP_FILE_PID", "1"}});
    const std::string boxed = test::ownApplicationID("org.example.Boxed");
    test::ChildProcess flatpak("desktopInstance", {{"FLATPAK_ID", boxed}});

    const auto program = f.root / "bin/fixture-sleep";
    const pid_t byExec = spawnCopy(program);
    f.root.write("system/applications/org.example.Sleeper.desktop",
                 entryText("Sleeper", "\"" + program.string() + "\" %U"));
    f.root.write("system/applications/org.example.Windowed.desktop",
                 entryText("Windowed", "true", "StartupWMClass=WindowedClass\n"));
    const pid_t windowPid = launched.pid();
    const AppResolver withWindows({f.user, f.system}, [&] {
        return std::vector<WindowOwner>{{windowPid, "windowed", "WindowedClass"}};
    });

    const auto pids = [](const std::vector<RunningApplication>& apps) {
        std::vector<pid_t> found;
        for (const auto& app : apps)
            found.push_back(app.pid);
        return found;
    };
    ASSERT_TRUE(test::eventually(
        [&] { return !f.resolver.running(launchedID).empty(); }));
    const auto instances = f.resolver.running(launchedID);
    ASSERT_EQ(pids(instances), std::vector<pid_t>{launched.pid()});
    EXPECT_EQ(instances[0],
              (RunningApplication{launched.pid(), launchedID, "Launched", launcherFile}));
    EXPECT_EQ(f.resolver.displayName(launchedID), "Launched");
    EXPECT_EQ(pids(f.resolver.running(boxed)), std::vector<pid_t>{flatpak.pid()});
    EXPECT_EQ(f.resolver.canonicalBundleID("ORG.example.boxed"), "ORG.example.boxed");
    EXPECT_EQ(pids(f.resolver.running("org.example.Sleeper")), std::vector<pid_t>{byExec});
    EXPECT_EQ(f.resolver.urlForName("sleeper"), f.system + "/org.example.Sleeper.desktop");
    EXPECT_EQ(pids(withWindows.running("org.example.Windowed")), std::vector<pid_t>{windowPid});
    EXPECT_TRUE(f.resolver.running("org.example.Windowed").empty());
    EXPECT_TRUE(f.resolver.running("org.example.Viewer").empty());

    ::kill(byExec, SIGKILL);
    ::waitpid(byExec, nullptr, 0);
}

// One interpreter runs several applications: each of its processes is the
// entry whose Exec says most of its command line, and one that two entries
// say equally well is neither's.
TEST(AppResolverTest, TellsTheApplicationsOfOneInterpreterApart) {
    Fixture f;
    const auto interpreter = f.root / "bin/interpreter";
    const pid_t any = spawnCopy(interpreter); // "interpreter 60"
    const pid_t tk = spawnProgram(interpreter, {"60", "1"});
    const pid_t gtk = spawnProgram(interpreter, {"60", "2"});
    const pid_t twin = spawnProgram(interpreter, {"60", "3"});
    const std::string program = "\"" + interpreter.string() + "\"";
    f.root.write("user/applications/org.example.Tk.desktop", entryText("Tiny Tk Parcel", program + " 60 1"));
    f.root.write("user/applications/org.example.Gtk.desktop", entryText("Parcel Note", program + " 60 2 %f"));
    f.root.write("user/applications/org.example.Plain.desktop", entryText("Interpreter", program));
    f.root.write("user/applications/org.example.TwinA.desktop", entryText("Twin A", program + " 60 3"));
    f.root.write("user/applications/org.example.TwinB.desktop", entryText("Twin B", program + " 60 3"));
    // A hidden handler with the same command line leaves the shown entry its process.
    f.root.write("user/applications/org.example.GtkHandler.desktop",
                 entryText("Parcel Note handler", program + " 60 2 %u", "NoDisplay=true\n"));

    const auto ids = [&](std::initializer_list<pid_t> pids) {
        std::map<pid_t, std::string> found;
        for (const auto& app : f.resolver.runningApplications()) {
            if (std::find(pids.begin(), pids.end(), app.pid) != pids.end())
                found[app.pid] = app.bundleID.value_or("");
        }
        return found;
    };
    const std::map<pid_t, std::string> expected{
        {any, "org.example.Plain"}, {tk, "org.example.Tk"}, {gtk, "org.example.Gtk"}};
    ASSERT_TRUE(test::eventually([&] { return ids({any, tk, gtk, twin}) == expected; }))
        << ids({any, tk, gtk, twin}).size();
    // Looked up alone, an entry is still weighed against the others.
    const auto pids = [&](const std::string& id) {
        std::vector<pid_t> found;
        for (const auto& app : f.resolver.running(id))
            found.push_back(app.pid);
        return found;
    };
    EXPECT_EQ(pids("org.example.Tk"), std::vector<pid_t>{tk});
    EXPECT_EQ(pids("org.example.Gtk"), std::vector<pid_t>{gtk});
    EXPECT_EQ(pids("org.example.Plain"), std::vector<pid_t>{any});
    EXPECT_TRUE(pids("org.example.TwinA").empty());
    EXPECT_EQ(f.resolver.displayName("org.example.Gtk"), "Parcel Note");

    for (const pid_t pid : {any, tk, gtk, twin}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace
} // namespace tarq::desktop
