#include "platform/ApplicationIndex.h"
#include "platform/SystemBus.h"
#include "platform/SystemEvents.h"
#include "platform/SystemWake.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace tarq::platform {
namespace {

using tarq::test::eventually;
using namespace std::chrono_literals;

TEST(SystemEventsTest, PowerSupplyFolderTellsMainsFromBattery) {
    struct Supply {
        std::string name, type, online;
    };
    struct Row {
        const char* label;
        std::vector<Supply> supplies;
        bool onAC;
    };
    const std::vector<Row> rows = {
        {"no supply at all", {}, true},
        {"battery only", {{"BAT0", "Battery", ""}}, false},
        {"mains offline", {{"AC", "Mains", "0"}, {"BAT0", "Battery", ""}}, false},
        {"mains online", {{"AC", "Mains", "1"}, {"BAT0", "Battery", ""}}, true},
        {"usb online", {{"usb", "USB", "1"}, {"BAT1", "Battery", ""}}, true},
        {"desktop with mains", {{"AC", "Mains", "1"}}, true},
    };
    for (const auto& row : rows) {
        test::TempDir temp;
        for (const auto& supply : row.supplies) {
            temp.write(supply.name + "/type", supply.type + "\n");
            if (!supply.online.empty())
                temp.write(supply.name + "/online", supply.online + "\n");
        }
        EXPECT_EQ(sysfsOnACPower(temp.path().string()), row.onAC) << row.label;
    }
    test::TempDir temp;
    temp.write("stat", "cpu 1 2 3\nbtime 1700000000\nprocesses 5\n");
    EXPECT_EQ(bootDate((temp / "stat").string()), Date::fromUnixSeconds(1'700'000'000));
    EXPECT_EQ(bootDate((temp / "none").string()), std::nullopt);
    EXPECT_TRUE(bootDate().has_value());
}

// logind and UPower as this test serves them on a private bus.
struct FakeSystemServices {
    sd_bus* bus = nullptr;
    sd_bus_slot* slots[2] = {};
    std::atomic<bool> onBattery = false;
    std::uint64_t sessionStart = 1'700'000'000'123'456;
    std::recursive_mutex mutex;
    std::jthread thread;

    static int getOnBattery(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* self, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", int(static_cast<FakeSystemServices*>(self)->onBattery));
    }
    static int getTimestamp(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* self, sd_bus_error*) {
        return sd_bus_message_append(reply, "t", static_cast<FakeSystemServices*>(self)->sessionStart);
    }

    explicit FakeSystemServices(const std::string& address) {
        static const sd_bus_vtable upower[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("OnBattery", "b", getOnBattery, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_VTABLE_END};
        static const sd_bus_vtable session[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Timestamp", "t", getTimestamp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_VTABLE_END};
        sd_bus_new(&bus);
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0)
            throw std::runtime_error("no private bus");
        sd_bus_add_object_vtable(bus, &slots[0], "/org/freedesktop/UPower", "org.freedesktop.UPower",
                                 upower, this);
        sd_bus_add_object_vtable(bus, &slots[1], "/org/freedesktop/login1/session/self",
                                 "org.freedesktop.login1.Session", session, this);
        sd_bus_request_name(bus, "org.freedesktop.UPower", 0);
        sd_bus_request_name(bus, "org.freedesktop.login1", 0);
        thread = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                {
                    std::lock_guard lock(mutex);
                    while (sd_bus_process(bus, nullptr) > 0) {
                    }
                }
                sd_bus_wait(bus, 20'000);
            }
        });
    }
    ~FakeSystemServices() {
        thread.request_stop();
        thread.join();
        for (auto* slot : slots)
            sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }
    void setOnBattery(bool value) {
        onBattery = value;
        std::lock_guard lock(mutex);
        sd_bus_emit_properties_changed(bus, "/org/freedesktop/UPower", "org.freedesktop.UPower",
                                       "OnBattery", nullptr);
    }
    void prepareForSleep(bool starting) {
        std::lock_guard lock(mutex);
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", int(starting));
    }
};

TEST(SystemEventsTest, LogindAndUPowerOnAPrivateBus) {
    std::optional<test::PrivateSessionBus> privateBus;
    try {
        privateBus.emplace();
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no private bus: " << error.what();
    }
    FakeSystemServices services(privateBus->address());
    auto bus = BusConnection::open(privateBus->address());
    ASSERT_TRUE(bus) << bus.error();

    EXPECT_EQ(loginSessionStart(bus->get()), Date::fromUnixSeconds(1'700'000'000.123456));
    EXPECT_EQ(loginSessionStart(nullptr), std::nullopt);

    auto power = makePowerMonitor(*bus, "/nonexistent");
    EXPECT_TRUE(power->isOnACPower());
    std::mutex mutex;
    std::vector<bool> readings;
    auto observation = power->observe([&](bool onAC) {
        std::lock_guard lock(mutex);
        readings.push_back(onAC);
    });
    services.setOnBattery(true);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return readings.size() >= 2 && readings.back() == false;
    }));
    EXPECT_TRUE(readings.front());

    auto wake = makeSystemWake(*bus, 3600);
    std::atomic<int> wakes = 0;
    auto watching = wake->observe([&] { ++wakes; });
    services.prepareForSleep(true);
    services.prepareForSleep(false);
    ASSERT_TRUE(eventually([&] { return wakes == 1; }));
    watching.reset();
    observation.reset();
}

TEST(SystemEventsTest, WithoutUPowerPowerComesFromTheFolder) {
    test::TempDir temp;
    temp.write("BAT0/type", "Battery\n");
    auto power = makePowerMonitor(nullptr, temp.path().string(), 0.01);
    EXPECT_FALSE(power->isOnACPower());
    std::atomic<int> onAC = -1;
    auto observation = power->observe([&](bool value) { onAC = value; });
    ASSERT_TRUE(eventually([&] { return onAC == 0; }));
    temp.write("AC/type", "Mains\n");
    temp.write("AC/online", "1\n");
    ASSERT_TRUE(eventually([&] { return onAC == 1; }));
}

// A program the test starts as a terminal would, from its words, in a process
// group of its own so that its helpers end with it. It executes the program
// only once the file STARTED_GATE names exists: until then it is a fork on its
// way to exec, as a shell's child is for a moment.
TARQ_CHILD_BODY(startProgram) {
    ::setpgid(0, 0);
    const char* gate = std::getenv("STARTED_GATE");
    for (int i = 0; gate && !std::filesystem::exists(gate) && i < 3000; ++i)
        std::this_thread::sleep_for(10ms);
    std::vector<char*> argv;
    for (const auto& word : arguments)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return 127;
}

struct Started {
    Started(const std::vector<std::string>& words, const std::string& gate,
            std::map<std::string, std::string> environment = {})
        : child("startProgram", (environment.emplace("STARTED_GATE", gate), environment), words) {}
    ~Started() { ::kill(-child.pid(), SIGKILL); }
    pid_t pid() const { return child.pid(); }
    test::ChildProcess child;
};

void writeFile(const std::filesystem::path& path, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Applications started from their entries' Exec lines without a launcher are
// seen: a program by its executable, a script by the interpreter running it,
// each start once however many helpers it starts of itself; a launcher's
// environment names its entry. A process that merely names a program is none.
TEST(SystemEventsTest, SeesApplicationsStartHoweverTheyWereStarted) {
    test::TempDir home;
    const auto apps = home.path() / "share" / "applications";
    const auto bin = home.path() / "bin";
    const std::string notes = test::ownApplicationID("walk-notes");
    const std::string script = test::ownApplicationID("walk-script");
    const std::string launched = "sub-" + test::ownApplicationID("launched"); // in a subfolder
    const std::string notesProgram = (bin / notes).string();
    const std::string scriptProgram = (bin / script).string();
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sh"), notesProgram);
    std::filesystem::permissions(notesProgram, std::filesystem::perms::owner_all);
    writeFile(scriptProgram, "#!/bin/sh\nsleep 60\n", true);
    writeFile(apps / (notes + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=Walk notes\nExec=" + notesProgram + " -c 'sleep 60; :' %U\n");
    writeFile(apps / (script + ".desktop"), "[Desktop Entry]\nType=Application\nName=Walk script\nExec=" + scriptProgram + "\n");

    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<int> scans = 0;
    auto monitor = makeAppLaunchMonitor(0.05, [&] {
        ++scans;
        return std::vector<std::string>{apps.string()};
    });
    auto observation = monitor->observe([&](const std::string& id) {
        std::lock_guard lock(mutex);
        if (id == notes || id == script || id == launched)
            seen.push_back(id);
    });
    const auto count = [&](const std::string& id) {
        std::lock_guard lock(mutex);
        return std::ranges::count(seen, id);
    };
    ASSERT_TRUE(eventually([&] { return scans >= 2; })) << "the first scan only records";

    const std::string gate = (home.path() / "gate").string();
    std::vector<std::unique_ptr<Started>> started;
    // Three starts, the last one starting a helper of its own program.
    started.push_back(std::make_unique<Started>(std::vector<std::string>{notesProgram, "-c", "sleep 60; :"}, gate));
    started.push_back(std::make_unique<Started>(std::vector<std::string>{notesProgram, "-c", "sleep 60; :"}, gate));
    started.push_back(std::make_unique<Started>(
        std::vector<std::string>{notesProgram, "-c", "\"$0\" -c 'sleep 60; :' & sleep 60; :"}, gate));
    started.push_back(std::make_unique<Started>(std::vector<std::string>{scriptProgram}, gate));
    // Not instances: a program reading the script, another program.
    started.push_back(std::make_unique<Started>(std::vector<std::string>{"/usr/bin/tail", "-f", scriptProgram}, gate));
    started.push_back(std::make_unique<Started>(std::vector<std::string>{"/bin/sleep", "60"}, gate));
    // Started by a launcher: its environment names the entry's file.
    started.push_back(std::make_unique<Started>(
        std::vector<std::string>{"/bin/sleep", "60"}, gate,
        std::map<std::string, std::string>{{"GIO_LAUNCHED_DESKTOP_FILE", (apps / "sub" / (launched.substr(4) + ".desktop")).string()}}));
    for (const auto& process : started)
        ASSERT_GT(process->pid(), 0);
    // Each is seen before it executes its program, then again after.
    const int forked = scans;
    ASSERT_TRUE(eventually([&] { return scans >= forked + 2; }));
    std::ofstream(gate).put('\n');

    ASSERT_TRUE(eventually([&] {
        return count(notes) >= 3 && count(script) >= 1 && count(launched) >= 1;
    })) << count(notes) << " " << count(script);
    // Two scans more find no further start.
    const int after = scans;
    ASSERT_TRUE(eventually([&] { return scans >= after + 2; }));
    observation.reset();
    EXPECT_EQ(count(notes), 3);
    EXPECT_EQ(count(script), 1);
    EXPECT_EQ(count(launched), 1);
}

TEST(SystemEventsTest, ApplicationIndexTellsWhichStartsCanBeSeen) {
    test::TempDir home;
    const auto apps = home.path() / "applications";
    writeFile(apps / "real.desktop", "[Desktop Entry]\nType=Application\nName=Real\nExec=/bin/sleep %U\n");
    writeFile(apps / "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=/nowhere/gone\n");
    writeFile(apps / "shell.desktop", "[Desktop Entry]\nType=Application\nName=Shell\nExec=sh\n");
    writeFile(home.path() / "bin" / "wrapped", "#!/bin/sh\nexec /opt/wrapped/wrapped \"$@\"\n", true);
    writeFile(apps / "wrapped.desktop",
              "[Desktop Entry]\nType=Application\nName=Wrapped\nExec=" + (home.path() / "bin" / "wrapped").string() + "\n");
    writeFile(apps / "flat.desktop",
              "[Desktop Entry]\nType=Application\nName=Flat\nExec=/bin/sh -c 'run flat' %U\n");
    ApplicationIndex index([&] { return std::vector<std::string>{apps.string()}; });
    using Sight = ApplicationIndex::Sight;
    EXPECT_EQ(index.sight("real"), Sight::seen);
    EXPECT_EQ(index.sight("gone"), Sight::noProgram);
    EXPECT_EQ(index.sight("shell"), Sight::noProgram) << "a bare shell says nothing of what runs";
    EXPECT_EQ(index.sight("flat"), Sight::seen);
    EXPECT_EQ(index.sight("missing"), Sight::notInstalled);

    // A shell matches only with every further word of the entry's Exec.
    UserProcess shell{1, 0, std::filesystem::canonical("/bin/sh").string(), {"/bin/sh", "-c", "run flat"}};
    EXPECT_EQ(index.idsOf(shell), std::vector<std::string>{"flat"});
    shell.arguments = {"/bin/sh", "-c", "other"};
    EXPECT_TRUE(index.idsOf(shell).empty());
    // A wrapper script hands over to a program of its own name.
    const UserProcess wrapped{3, 0, "/opt/wrapped/wrapped", {"/opt/wrapped/wrapped"}};
    EXPECT_EQ(index.idsOf(wrapped), std::vector<std::string>{"wrapped"});
    EXPECT_EQ(index.sight("wrapped"), Sight::seen);
    // An entry added later is found once the folder changed.
    writeFile(apps / "later.desktop", "[Desktop Entry]\nType=Application\nName=Later\nExec=/bin/sleep --later\n");
    std::filesystem::last_write_time(apps, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    index.refresh();
    UserProcess sleeper{2, 0, std::filesystem::canonical("/bin/sleep").string(), {"sleep", "--later"}};
    EXPECT_EQ(index.idsOf(sleeper), std::vector<std::string>{"later"}) << "the entry whose words it holds wins";
    sleeper.arguments = {"sleep", "5"};
    EXPECT_EQ(index.idsOf(sleeper), std::vector<std::string>{"real"}) << "else the entry without further words";
}

// Changes that leave the applications folder's own time as it was are seen
// too: an entry edited in place, one in a subfolder, and a program installed
// after the entry naming it was read.
TEST(SystemEventsTest, ApplicationIndexSeesChangesBelowAndBesideItsFolder) {
    test::TempDir home;
    const auto apps = home.path() / "applications";
    const auto programs = home.path() / "opt";
    std::filesystem::create_directories(programs);
    writeFile(apps / "edited.desktop", "[Desktop Entry]\nType=Application\nName=Edited\nExec=/nowhere/edited\n");
    writeFile(apps / "late.desktop",
              "[Desktop Entry]\nType=Application\nName=Late\nExec=" + (programs / "late").string() + "\n");
    std::filesystem::create_directories(apps / "vendor");
    ApplicationIndex index([&] { return std::vector<std::string>{apps.string()}; });
    using Sight = ApplicationIndex::Sight;
    ASSERT_EQ(index.sight("edited"), Sight::noProgram);
    ASSERT_EQ(index.sight("late"), Sight::noProgram);
    ASSERT_EQ(index.sight("vendor-tool"), Sight::notInstalled);
    const auto folderTime = std::filesystem::last_write_time(apps);
    // Each change is stamped ahead so that it shows on a file system with coarse times.
    const auto ahead = [](const std::filesystem::path& path, int seconds) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds));
    };

    writeFile(apps / "edited.desktop", "[Desktop Entry]\nType=Application\nName=Edited\nExec=/bin/sleep --edited\n");
    ahead(apps / "edited.desktop", 5);
    std::filesystem::last_write_time(apps, folderTime);
    EXPECT_EQ(index.sight("edited"), Sight::seen) << "edited in place";

    writeFile(apps / "vendor" / "tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=/bin/sleep --tool\n");
    ahead(apps / "vendor", 6);
    std::filesystem::last_write_time(apps, folderTime);
    EXPECT_EQ(index.sight("vendor-tool"), Sight::seen) << "in a subfolder";

    writeFile(programs / "late", "#!/bin/sh\nexit 0\n", true);
    ahead(programs, 7);
    EXPECT_EQ(index.sight("late"), Sight::seen) << "its program installed later";
    const UserProcess late{4, 0, std::filesystem::canonical("/bin/sh").string(), {"/bin/sh", (programs / "late").string()}};
    EXPECT_EQ(index.idsOf(late), std::vector<std::string>{"late"});
}

// In a network namespace of its own: a default route through an up veth
// counts, the same route through a link that goes down does not.
TARQ_CHILD_BODY(networkNamespace) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return 77;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    if (hasDefaultRoute() != false)
        return 2;
    std::mutex mutex;
    std::vector<bool> states;
    auto monitor = makeNetworkMonitor();
    auto observation = monitor->observe([&](bool satisfied) {
        std::lock_guard lock(mutex);
        states.push_back(satisfied);
    });
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return states.empty() ? std::optional<bool>() : std::optional<bool>(states.back());
    };
    if (!eventually([&] { return last() == false; }))
        return 3;
    if (std::system("ip link add v0 type veth peer name v1 && ip link set v1 up && ip link set v0 up"
                    " && ip addr add 10.9.0.1/24 dev v0 && ip route add default via 10.9.0.2 dev v0") != 0)
        return 77;
    if (!eventually([&] { return last() == true; }) || hasDefaultRoute() != true)
        return 4;
    if (std::system("ip link set v0 down") != 0)
        return 77;
    if (!eventually([&] { return last() == false; }))
        return 5;
    return 0;
}

TEST(SystemEventsTest, NetworkFollowsTheDefaultRouteInANamespace) {
    const auto result = test::runChild("networkNamespace");
    if (result.exitCode == 77)
        GTEST_SKIP() << "no network namespace can be made here: " << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace tarq::platform
