#include "tools/dev/SystemTools.h"

#include "tools/ProcessRunner.h"
#include "tools/dev/tests/DevToolTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::tools::dev {
namespace {

using support::member;
using support::ToolHarness;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

void expectConforms(const TARQTool& tool, const ToolResult& result) {
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_TRUE(tool.manifest().outputSchema.validate(result.output).empty()) << result.output.serialized();
}

TEST(SystemToolsTest, InfoDescribesThisComputer) {
    SystemInfoTool tool;
    ToolHarness harness;
    const auto result = harness.run(tool, JSONValue::object());
    expectConforms(tool, result);
    EXPECT_GT(member(result.output, "cores").intValue().value_or(0), 0);
    EXPECT_GT(member(result.output, "memoryBytes").intValue().value_or(0), 0);
    EXPECT_THAT(result.summary, MatchesRegex("Linux .*, .*, [0-9]+ cores, [0-9]+ GB"));
    EXPECT_EQ(harness.requirements(tool, JSONValue::object()),
              (ToolRequirements{{}, ApprovalTier::readOnly, "Read system information"}));
}

TEST(SystemToolsTest, ProcessesAreParsedSortedAndCut) {
    const auto parsed = SystemProcessesTool::parse(
        "  PID  PPID %CPU %MEM   RSS USER     COMMAND\n"
        "    1     0  0.5  0.1  1000 root     init\n"
        "   x2     1  9.0  0.1  1000 root     broken\n"
        "   30     1  7.5  2.0    10 ann      Web Content\n");
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(member(parsed[1], "name"), JSONValue("Web Content"));
    EXPECT_EQ(member(parsed[0], "residentBytes"), JSONValue(1'024'000));

    ProcessRunner runner;
    SystemProcessesTool tool(runner);
    ToolHarness harness;
    auto result = harness.run(tool, JSONValue::object({{"sortBy", "memory"}, {"limit", 3}}));
    expectConforms(tool, result);
    const auto processes = member(result.output, "processes");
    ASSERT_EQ(processes.asArray()->size(), 3u);
    EXPECT_GE(member((*processes.asArray())[0], "residentBytes").intValue(),
              member((*processes.asArray())[1], "residentBytes").intValue());
    EXPECT_GT(member(result.output, "total").intValue().value_or(0), 3);
    EXPECT_EQ(member(result.output, "sortedBy"), JSONValue("memory"));
    EXPECT_THAT(result.summary, MatchesRegex("Top 3 of [0-9]+ processes by memory"));
    EXPECT_EQ(harness.requirements(tool, JSONValue::object()).summary, "List the top processes by cpu");
}

TEST(SystemToolsTest, DiskUsageListsRealVolumesAndHidesPseudoOnes) {
    test::TempDir dir;
    const auto table = dir.write("mounts", "proc /proc proc rw 0 0\n"
                                           "/dev/root / ext4 rw 0 0\n"
                                           "tmpfs " + dir.path().string() + " tmpfs rw 0 0\n");
    SystemDiskUsageTool tool(table.string());
    ToolHarness harness;
    auto result = harness.run(tool, JSONValue::object());
    expectConforms(tool, result);
    const auto volumes = member(result.output, "volumes");
    ASSERT_EQ(volumes.asArray()->size(), 1u);
    const auto root = (*volumes.asArray())[0];
    EXPECT_EQ(member(root, "path"), JSONValue("/"));
    EXPECT_EQ(member(root, "format"), JSONValue("ext4"));
    EXPECT_GT(member(root, "totalBytes").intValue().value_or(0), 0);
    EXPECT_EQ(result.summary, "1 volume");
    // Hidden ones on request; /proc has no capacity and stays out.
    result = harness.run(tool, JSONValue::object({{"includeHidden", true}}));
    EXPECT_EQ(result.summary, "2 volumes");
}

TEST(SystemToolsTest, PowerStateReadsSystemBatteriesOnly) {
    test::TempDir dir;
    SystemPowerStateTool desktop((dir / "none").string());
    ToolHarness harness;
    auto result = harness.run(desktop, JSONValue::object());
    expectConforms(desktop, result);
    EXPECT_EQ(result.summary, "On AC power, no battery");
    EXPECT_EQ(member(result.output, "hasBattery"), JSONValue(false));

    dir.write("ps/AC/type", "Mains\n");
    dir.write("ps/AC/online", "0\n");
    dir.write("ps/BAT0/type", "Battery\n");
    dir.write("ps/BAT0/status", "Discharging\n");
    dir.write("ps/BAT0/energy_now", "30000000\n");
    dir.write("ps/BAT0/energy_full", "40000000\n");
    dir.write("ps/BAT0/power_now", "10000000\n");
    dir.write("ps/mouse/type", "Battery\n");
    dir.write("ps/mouse/scope", "Device\n");
    SystemPowerStateTool laptop((dir / "ps").string());
    result = harness.run(laptop, JSONValue::object());
    expectConforms(laptop, result);
    EXPECT_EQ(result.summary, "On battery, 75 %");
    EXPECT_EQ(member(result.output, "batteries"),
              JSONValue::array({JSONValue::object({{"name", "BAT0"},
                                                   {"percent", 75},
                                                   {"charging", false},
                                                   {"charged", false},
                                                   {"powerSource", "Battery Power"},
                                                   {"minutesToEmpty", 180}})}));
}

TEST(SystemToolsTest, NetworkStateFollowsTheDefaultRoute) {
    test::TempDir dir;
    dir.write("net/lo/type", "772\n");
    dir.write("net/lo/operstate", "unknown\n");
    dir.write("net/lo/flags", "0x9\n");
    dir.write("net/eth0/type", "1\n");
    dir.write("net/eth0/operstate", "up\n");
    dir.write("net/eth0/uevent", "INTERFACE=eth0\n");
    dir.write("net/wlan0/type", "1\n");
    dir.write("net/wlan0/operstate", "up\n");
    dir.write("net/wlan0/wireless/x", "");
    dir.write("resolv.conf", "nameserver 192.0.2.1\n");
    dir.write("route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                       "wlan0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n");
    dir.write("ipv6_route", "");
    const SystemNetworkStateTool::Sources sources{(dir / "route").string(), (dir / "ipv6_route").string(),
                                                  (dir / "net").string(), (dir / "resolv.conf").string()};
    SystemNetworkStateTool tool(sources);
    ToolHarness harness;
    auto result = harness.run(tool, JSONValue::object());
    expectConforms(tool, result);
    EXPECT_EQ(result.summary, "Online via wifi");
    EXPECT_EQ(member(result.output, "interfaces"),
              JSONValue::array({JSONValue::object({{"name", "eth0"}, {"type", "wired"}}),
                                JSONValue::object({{"name", "lo"}, {"type", "loopback"}}),
                                JSONValue::object({{"name", "wlan0"}, {"type", "wifi"}})}));
    EXPECT_EQ(member(result.output, "supportsDNS"), JSONValue(true));

    dir.write("route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n");
    result = harness.run(tool, JSONValue::object());
    EXPECT_EQ(result.summary, "Offline (unsatisfied)");
    EXPECT_EQ(member(result.output, "online"), JSONValue(false));

    SystemNetworkStateTool real;
    expectConforms(real, harness.run(real, JSONValue::object()));
}

} // namespace
} // namespace tarq::tools::dev
