#pragma once

#include "core/JSONValue.h"
#include "core/ToolContracts.h"

#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// The read-only system tools. None asks for a capability; all ask for the
// lowest tier and support no dry run. Facts come from the kernel's files
// (/proc, /sys), statvfs and, for processes, ps. Stateless; any thread.
class SystemTool : public TARQTool {
public:
    const ToolManifest& manifest() const override { return m_manifest; }

protected:
    explicit SystemTool(ToolManifest manifest) : m_manifest(std::move(manifest)) {}
    ToolManifest m_manifest;
};

// system.info: operating system, model, processor, cores, memory, uptime.
class SystemInfoTool : public SystemTool {
public:
    SystemInfoTool();
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// system.processes: the busiest processes by CPU or memory, from
// "ps -Ao pid,ppid,pcpu,pmem,rss,user,comm". ps runs unconfined: in the
// sandbox's own process namespace it would see only itself.
class SystemProcessesTool : public SystemTool {
public:
    explicit SystemProcessesTool(ProcessRunner& runner);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    // The process objects of ps's listing, header skipped, bad lines dropped.
    static std::vector<JSONValue> parse(std::string_view listing);

private:
    ProcessRunner& m_runner;
};

// system.diskUsage: mounted file systems with their capacity; pseudo and
// system mounts only on request.
class SystemDiskUsageTool : public SystemTool {
public:
    // `mountTable`: the file listing the mounts (tests give their own).
    explicit SystemDiskUsageTool(std::string mountTable = "/proc/self/mounts");
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    std::string m_mountTable;
};

// system.powerState: mains or battery, and each system battery, from the
// kernel's power-supply class. A machine without one answers as a desktop.
class SystemPowerStateTool : public SystemTool {
public:
    explicit SystemPowerStateTool(std::string powerSupplies = "/sys/class/power_supply");
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    std::string m_powerSupplies;
};

// system.networkState: whether a default route exists over an interface that
// is up, and the kinds of the interfaces, from the routing table and the
// interfaces' files; no host is contacted.
class SystemNetworkStateTool : public SystemTool {
public:
    struct Sources {
        std::string ipv4Routes = "/proc/net/route";
        std::string ipv6Routes = "/proc/net/ipv6_route";
        std::string interfaces = "/sys/class/net";
        std::string resolverConfig = "/etc/resolv.conf";
    };
    SystemNetworkStateTool();
    explicit SystemNetworkStateTool(Sources sources);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    Sources m_sources;
};

} // namespace tarq::tools::dev
