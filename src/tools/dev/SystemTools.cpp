#include "tools/dev/SystemTools.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/dev/ProcessToolSupport.h"
#include "tools/ProcessRunner.h"

#include "core/ToolError.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

namespace tarq::tools::dev {

namespace {

namespace fs = std::filesystem;

// Every output property is required.
std::vector<std::string> names(const std::map<std::string, JSONSchema>& properties) {
    std::vector<std::string> list;
    for (const auto& [name, schema] : properties)
        list.push_back(name);
    return list;
}

// The first line of a small file, trimmed; nothing when it cannot be read.
std::optional<std::string> readValue(const std::string& path) {
    auto text = readTextFile(path);
    if (!text)
        return std::nullopt;
    return std::string(unicode::trimmedWhitespaceAndNewlines(text->substr(0, text->find('\n'))));
}

template <class Number> std::optional<Number> parsed(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> readInteger(const std::string& path) {
    const auto value = readValue(path);
    return value ? parsed<std::int64_t>(*value) : std::nullopt;
}

std::vector<std::string_view> words(std::string_view text, std::size_t limit = std::string_view::npos) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        if (parts.size() + 1 == limit) {
            parts.push_back(text.substr(at));
            break;
        }
        const auto end = text.find_first_of(" \t", at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            break;
        at = end;
    }
    return parts;
}

ToolManifest systemManifest(std::string identifier, std::string name, std::string summary,
                            std::map<std::string, JSONSchema> input,
                            std::map<std::string, JSONSchema> output, bool untrusted) {
    return ToolManifest{
        .identifier = std::move(identifier),
        .name = std::move(name),
        .version = "1.0.0",
        .summary = std::move(summary),
        .family = "system",
        .inputSchema = JSONSchema::object(input, {}, false),
        .outputSchema = openObjectSchema(output, names(output)),
        .sideEffect = SideEffect::read,
        .defaultTier = ApprovalTier::readOnly,
        .defaultTimeoutSeconds = 30,
        .maxOutputBytes = 262'144,
        .concurrency = ToolConcurrency::unlimited,
        .supportsDryRun = false,
        .idempotent = true,
        .redactedInputKeys = {},
        .outputIsUntrusted = untrusted,
        .examples = {},
    };
}

ToolRequirements readOnly(std::string summary) {
    return ToolRequirements{{}, ApprovalTier::readOnly, std::move(summary)};
}

ToolResult answer(JSONValue output, std::string summary) {
    return ToolResult::success(std::move(output), std::move(summary));
}

// A CPU list such as "0-3,8,10-11" counted.
std::int64_t cpuCount(std::string_view list) {
    std::int64_t count = 0;
    std::size_t at = 0;
    while (at < list.size()) {
        const auto comma = list.find(',', at);
        const auto piece = list.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        const auto dash = piece.find('-');
        const auto first = parsed<std::int64_t>(piece.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : parsed<std::int64_t>(piece.substr(dash + 1));
        if (first && last && *last >= *first)
            count += *last - *first + 1;
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return count;
}

bool lowPowerMode() {
    return readValue("/sys/firmware/acpi/platform_profile") == "low-power";
}

std::string cpuName() {
    const auto info = readTextFile("/proc/cpuinfo");
    if (!info)
        return "unknown";
    for (const auto key : {std::string_view("model name"), std::string_view("Hardware"), std::string_view("cpu model")}) {
        std::size_t at = 0;
        while ((at = info->find(key, at)) != std::string::npos) {
            if (at == 0 || (*info)[at - 1] == '\n') {
                const auto end = info->find('\n', at);
                const auto line = std::string_view(*info).substr(at, end - at);
                const auto colon = line.find(':');
                if (colon != std::string_view::npos)
                    return std::string(unicode::trimmedWhitespaceAndNewlines(line.substr(colon + 1)));
            }
            at += key.size();
        }
    }
    return "unknown";
}

std::string osRelease(std::string_view key) {
    const auto text = readTextFile("/etc/os-release");
    if (!text)
        return {};
    const auto prefix = std::string(key) + "=";
    std::size_t at = 0;
    while (at < text->size()) {
        const auto end = text->find('\n', at);
        auto line = std::string_view(*text).substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.starts_with(prefix)) {
            auto value = line.substr(prefix.size());
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

} // namespace

// ---- system.info

SystemInfoTool::SystemInfoTool()
    : SystemTool(systemManifest(
          "system.info", "System information",
          "Reports the Linux version, computer model, processor, core counts, memory and uptime of "
          "this computer.",
          {},
          {{"osVersion", JSONSchema::string()},
           {"model", JSONSchema::string()},
           {"cpu", JSONSchema::string()},
           {"cores", JSONSchema::integer()},
           {"memoryBytes", JSONSchema::integer()},
           {"uptimeSeconds", JSONSchema::integer()}},
          false)) {}

ToolRequirements SystemInfoTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return readOnly("Read system information");
}

ToolResult SystemInfoTool::execute(const ToolInput&, const ToolExecutionContext&) const {
    struct utsname names {};
    ::uname(&names);
    struct sysinfo info {};
    ::sysinfo(&info);
    const auto memory = static_cast<std::int64_t>(info.totalram) * static_cast<std::int64_t>(info.mem_unit);
    const auto cores = static_cast<std::int64_t>(::sysconf(_SC_NPROCESSORS_CONF));
    std::int64_t uptime = info.uptime;
    if (const auto text = readValue("/proc/uptime")) {
        if (const auto seconds = parsed<double>(text->substr(0, text->find(' '))))
            uptime = static_cast<std::int64_t>(*seconds);
    }
    auto model = readValue("/sys/class/dmi/id/product_name").value_or("");
    if (model.empty())
        model = readValue("/proc/device-tree/model").value_or("");
    if (model.empty())
        model = "unknown";
    auto output = JSONValue::object({
        {"osVersion", std::string(names.release)},
        {"osBuild", std::string(names.version)},
        {"osName", osRelease("PRETTY_NAME")},
        {"model", model},
        {"cpu", cpuName()},
        {"architecture", std::string(names.machine)},
        {"cores", cores},
        {"activeCores", static_cast<std::int64_t>(::sysconf(_SC_NPROCESSORS_ONLN))},
        {"memoryBytes", memory},
        {"uptimeSeconds", uptime},
        // Linux reports no single thermal state; the kernel throttles on its own.
        {"thermalState", "nominal"},
        {"lowPowerMode", lowPowerMode()},
    });
    // Hybrid processors list their two kinds of cores apart.
    if (const auto list = readValue("/sys/devices/cpu_core/cpus"))
        output.set("performanceCores", cpuCount(*list));
    if (const auto list = readValue("/sys/devices/cpu_atom/cpus"))
        output.set("efficiencyCores", cpuCount(*list));
    auto summary = fmt::format("Linux {}, {}, {} cores, {} GB", names.release, model, cores, memory >> 30);
    return answer(std::move(output), std::move(summary));
}

// ---- system.processes

SystemProcessesTool::SystemProcessesTool(ProcessRunner& runner)
    : SystemTool(systemManifest(
          "system.processes", "Top processes",
          "Lists the processes using the most CPU or memory (pid, parent, CPU %, memory %, resident "
          "size, user, name).",
          {{"sortBy", JSONSchema::string("cpu (default) or memory.", std::vector<std::string>{"cpu", "memory"})},
           {"limit", JSONSchema::integer("Default 15.", 1, 200)}},
          {{"processes", JSONSchema::array(JSONSchema::any())}, {"total", JSONSchema::integer()}}, true)),
      m_runner(runner) {}

ToolRequirements SystemProcessesTool::requirements(const ToolInput& input,
                                                   const ToolExecutionContext&) const {
    return readOnly("List the top processes by " + input.optionalString("sortBy").value_or("cpu"));
}

std::vector<JSONValue> SystemProcessesTool::parse(std::string_view listing) {
    std::vector<JSONValue> processes;
    const auto lines = nonEmptyLines(listing);
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const auto fields = words(lines[index], 7);
        if (fields.size() != 7)
            continue;
        const auto integer = [](std::string_view text) {
            return parsed<std::int64_t>(text.starts_with('+') ? text.substr(1) : text);
        };
        const auto pid = integer(fields[0]);
        const auto ppid = integer(fields[1]);
        if (!pid || !ppid)
            continue;
        const auto name = fields[6];
        const auto first = name.find_first_not_of(" \t");
        const auto trimmedName = first == std::string_view::npos
                                     ? std::string_view()
                                     : name.substr(first, name.find_last_not_of(" \t") - first + 1);
        processes.push_back(JSONValue::object({
            {"pid", *pid},
            {"ppid", *ppid},
            {"cpuPercent", parsed<double>(fields[2]).value_or(0)},
            {"memoryPercent", parsed<double>(fields[3]).value_or(0)},
            {"residentBytes", integer(fields[4]).value_or(0) * 1024},
            {"user", fields[5]},
            {"name", trimmedName},
        }));
    }
    return processes;
}

ToolResult SystemProcessesTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const bool byMemory = input.optionalString("sortBy") == "memory";
    const double timeout = std::min(context.timeoutSeconds, 20.0);
    ProcessSpec spec{
        .executable = "/bin/ps",
        // procps takes the listing of every process as -A with -o; the
        // one-letter form of other systems' ps is refused.
        .arguments = {"-Ao", "pid,ppid,pcpu,pmem,rss,user,comm"},
        .environment = {{"LC_ALL", "C"}},
        .workingDirectory = "/",
        .timeoutSeconds = timeout,
        .maxOutputBytes = 4'000'000,
        .killGraceSeconds = 2,
    };
    const auto output = m_runner.run(spec, context.stop);
    output.throwIfInterrupted(timeout);
    output.requireSuccess(20);
    auto processes = parse(output.stdoutText());
    const auto total = processes.size();
    const auto key = byMemory ? "residentBytes" : "cpuPercent";
    std::ranges::stable_sort(processes, [key](const JSONValue& a, const JSONValue& b) {
        return a.find(key)->doubleValue().value_or(0) > b.find(key)->doubleValue().value_or(0);
    });
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, input.integer("limit", 15)));
    if (processes.size() > limit)
        processes.resize(limit);
    const auto kept = processes.size();
    return answer(JSONValue::object({{"processes", JSONValue(std::move(processes))},
                                     {"total", total},
                                     {"sortedBy", byMemory ? "memory" : "cpu"}}),
                  fmt::format("Top {} of {} processes by {}", kept, total, byMemory ? "memory" : "CPU"));
}

// ---- system.diskUsage

namespace {

// Mount-table fields escape spaces and the like as octal "\040".
std::string unescapedMount(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 3 < text.size()) {
            const auto digits = text.substr(at + 1, 3);
            if (digits.size() == 3 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                at += 3;
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

bool isPseudoFileSystem(std::string_view type) {
    static const std::set<std::string_view> types{
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup", "cgroup2", "securityfs",
        "pstore", "bpf", "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs",
        "autofs", "binfmt_misc", "efivarfs", "ramfs", "squashfs", "overlay", "nsfs", "rpc_pipefs",
        "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
    return types.contains(type);
}

bool isSystemMount(std::string_view point) {
    for (const auto prefix : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot", "/var/lib/docker"}) {
        const std::string_view root(prefix);
        if (point == root || (point.starts_with(root) && point.size() > root.size() && point[root.size()] == '/'))
            return true;
    }
    return false;
}

bool isNetworkFileSystem(std::string_view type) {
    static const std::set<std::string_view> types{"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs",
                                                  "fuse.sshfs", "9p", "afs", "ceph", "glusterfs"};
    return types.contains(type);
}

bool isRemovableDevice(std::string_view device) {
    if (!device.starts_with("/dev/"))
        return false;
    std::string name(device.substr(5));
    // A partition's disk: sda1 -> sda, nvme0n1p2 -> nvme0n1.
    const auto link = fs::path("/sys/class/block") / name;
    std::error_code error;
    auto target = fs::canonical(link, error);
    if (error)
        return false;
    if (fs::exists(target / "partition", error))
        target = target.parent_path();
    return readValue((target / "removable").string()) == "1";
}

} // namespace

SystemDiskUsageTool::SystemDiskUsageTool(std::string mountTable)
    : SystemTool(systemManifest(
          "system.diskUsage", "Disk usage", "Lists mounted volumes with total and available capacity.",
          {{"includeHidden", JSONSchema::boolean("Include system volumes hidden from the file manager.")}},
          {{"volumes", JSONSchema::array(JSONSchema::any())}}, false)),
      m_mountTable(std::move(mountTable)) {}

ToolRequirements SystemDiskUsageTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return readOnly("Read the capacity of mounted volumes");
}

ToolResult SystemDiskUsageTool::execute(const ToolInput& input, const ToolExecutionContext&) const {
    const bool includeHidden = input.boolean("includeHidden", false);
    JSONValue::Array volumes;
    std::set<std::string> seen;
    const auto table = readTextFile(m_mountTable).value_or("");
    for (const auto line : nonEmptyLines(table)) {
        const auto fields = words(line);
        if (fields.size() < 4)
            continue;
        const auto device = unescapedMount(fields[0]);
        const auto point = unescapedMount(fields[1]);
        const auto type = std::string(fields[2]);
        if (!includeHidden && (isPseudoFileSystem(type) || isSystemMount(point)))
            continue;
        if (!seen.insert(point).second)
            continue;
        struct statvfs info {};
        if (::statvfs(point.c_str(), &info) != 0)
            continue;
        const auto unit = static_cast<std::int64_t>(info.f_frsize ? info.f_frsize : info.f_bsize);
        const auto total = static_cast<std::int64_t>(info.f_blocks) * unit;
        if (total <= 0)
            continue;
        const auto available = static_cast<std::int64_t>(info.f_bavail) * unit;
        const double used = static_cast<double>(total - std::min(total, available)) / static_cast<double>(total) * 100;
        const auto name = point == "/" ? std::string("/") : fs::path(point).filename().string();
        const bool removable = isRemovableDevice(device);
        volumes.push_back(JSONValue::object({
            {"name", name},
            {"path", point},
            {"totalBytes", total},
            {"availableBytes", available},
            {"usedPercent", std::round(used * 10) / 10},
            {"internal", device.starts_with("/dev/") && !removable},
            {"removable", removable},
            {"readOnly", (info.f_flag & ST_RDONLY) != 0},
            {"local", !isNetworkFileSystem(type)},
            {"format", type},
        }));
    }
    const auto count = volumes.size();
    return answer(JSONValue::object({{"volumes", JSONValue(std::move(volumes))}}),
                  fmt::format("{} volume{}", count, count == 1 ? "" : "s"));
}

// ---- system.powerState

SystemPowerStateTool::SystemPowerStateTool(std::string powerSupplies)
    : SystemTool(systemManifest(
          "system.powerState", "Power state",
          "Reports whether the computer runs on AC power or battery, and the charge and charging state "
          "of each battery (a desktop computer has none).",
          {},
          {{"source", JSONSchema::string()},
           {"onACPower", JSONSchema::boolean()},
           {"hasBattery", JSONSchema::boolean()},
           {"batteries", JSONSchema::array(JSONSchema::any())}},
          false)),
      m_powerSupplies(std::move(powerSupplies)) {}

ToolRequirements SystemPowerStateTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return readOnly("Read the power state");
}

ToolResult SystemPowerStateTool::execute(const ToolInput&, const ToolExecutionContext&) const {
    std::vector<std::string> supplies;
    std::error_code error;
    for (auto entry = fs::directory_iterator(m_powerSupplies, error);
         !error && entry != fs::directory_iterator(); entry.increment(error))
        supplies.push_back(entry->path().string());
    std::ranges::sort(supplies);
    bool mainsOnline = false;
    bool discharging = false;
    JSONValue::Array batteries;
    for (const auto& supply : supplies) {
        const auto type = readValue(supply + "/type").value_or("");
        if (type == "Mains" || type == "USB") {
            mainsOnline = mainsOnline || readValue(supply + "/online") == "1";
            continue;
        }
        // Batteries of a mouse or a headset say "Device"; only the system's count.
        if (type != "Battery" || readValue(supply + "/scope") == "Device")
            continue;
        const auto status = readValue(supply + "/status").value_or("");
        discharging = discharging || status == "Discharging";
        std::int64_t percent = 0;
        if (const auto capacity = readInteger(supply + "/capacity")) {
            percent = *capacity;
        } else {
            const auto now = readInteger(supply + "/energy_now").value_or(readInteger(supply + "/charge_now").value_or(0));
            const auto full = readInteger(supply + "/energy_full").value_or(readInteger(supply + "/charge_full").value_or(100));
            percent = full < 1 ? 0 : std::llround(static_cast<double>(now) / static_cast<double>(full) * 100);
        }
        auto battery = JSONValue::object({
            {"name", readValue(supply + "/model_name").value_or(fs::path(supply).filename().string())},
            {"percent", percent},
            {"charging", status == "Charging"},
            {"charged", status == "Full"},
            {"powerSource", status == "Discharging" ? "Battery Power" : "AC Power"},
        });
        const auto energy = readInteger(supply + "/energy_now");
        const auto full = readInteger(supply + "/energy_full");
        const auto power = readInteger(supply + "/power_now");
        if (energy && power && *power > 0) {
            if (status == "Discharging")
                battery.set("minutesToEmpty", *energy * 60 / *power);
            else if (status == "Charging" && full && *full >= *energy)
                battery.set("minutesToFull", (*full - *energy) * 60 / *power);
        }
        if (batteries.empty() && battery.find("name")->displayString().empty())
            battery.set("name", "Battery");
        batteries.push_back(std::move(battery));
    }
    const std::string source = !mainsOnline && discharging ? "Battery Power" : "AC Power";
    const bool onAC = source == "AC Power";
    std::string summary = "On AC power, no battery";
    if (!batteries.empty())
        summary = fmt::format("{}, {} %", onAC ? "On AC power" : "On battery",
                              batteries.front().find("percent")->intValue().value_or(0));
    const bool hasBattery = !batteries.empty();
    return answer(JSONValue::object({{"source", source},
                                     {"onACPower", onAC},
                                     {"hasBattery", hasBattery},
                                     {"batteries", JSONValue(std::move(batteries))},
                                     {"lowPowerMode", lowPowerMode()}}),
                  std::move(summary));
}

// ---- system.networkState

namespace {

std::string interfaceType(const std::string& folder, const std::string& name) {
    std::error_code error;
    const auto type = readInteger(folder + "/" + name + "/type").value_or(0);
    if (type == 772)
        return "loopback";
    if (fs::exists(folder + "/" + name + "/wireless", error) || fs::exists(folder + "/" + name + "/phy80211", error))
        return "wifi";
    const auto uevent = readTextFile(folder + "/" + name + "/uevent").value_or("");
    if (uevent.find("DEVTYPE=wwan") != std::string::npos || type == 519 || type == 530)
        return "cellular";
    if (type == 1 && uevent.find("DEVTYPE=") == std::string::npos)
        return "wired";
    return "other";
}

bool isUp(const std::string& folder, const std::string& name) {
    const auto state = readValue(folder + "/" + name + "/operstate").value_or("");
    if (state == "up")
        return true;
    // Loopback and some virtual devices report no state; their flags ("0x9") say up.
    const auto flags = readValue(folder + "/" + name + "/flags").value_or("");
    const auto digits = std::string_view(flags).substr(flags.starts_with("0x") ? 2 : 0);
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return state == "unknown" && (value & 1) != 0;
}

} // namespace

SystemNetworkStateTool::SystemNetworkStateTool() : SystemNetworkStateTool(Sources{}) {}

SystemNetworkStateTool::SystemNetworkStateTool(Sources sources)
    : SystemTool(systemManifest(
          "system.networkState", "Network state",
          "Reports whether the computer currently has a usable network path and through which interface "
          "types (Wi-Fi, wired, cellular), without contacting any host.",
          {},
          {{"status", JSONSchema::string()},
           {"online", JSONSchema::boolean()},
           {"interfaces", JSONSchema::array(JSONSchema::any())}},
          false)),
      m_sources(std::move(sources)) {}

ToolRequirements SystemNetworkStateTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return readOnly("Read the network state");
}

ToolResult SystemNetworkStateTool::execute(const ToolInput&, const ToolExecutionContext&) const {
    const auto& folder = m_sources.interfaces;
    std::vector<std::string> names;
    std::error_code error;
    for (auto entry = fs::directory_iterator(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error))
        names.push_back(entry->path().filename().string());
    std::ranges::sort(names);
    std::set<std::string> routed4, routed6;
    const auto routes4 = readTextFile(m_sources.ipv4Routes).value_or("");
    const auto lines4 = nonEmptyLines(routes4);
    for (std::size_t index = 1; index < lines4.size(); ++index) {
        const auto fields = words(lines4[index]);
        // Destination 0 with mask 0 is the default route.
        if (fields.size() >= 8 && fields[1] == "00000000" && fields[7] == "00000000")
            routed4.insert(std::string(fields[0]));
    }
    const auto routes6 = readTextFile(m_sources.ipv6Routes).value_or("");
    for (const auto line : nonEmptyLines(routes6)) {
        const auto fields = words(line);
        if (fields.size() >= 10 && fields[0] == std::string(32, '0') && fields[1] == "00" && fields[9] != "lo")
            routed6.insert(std::string(fields[9]));
    }
    JSONValue::Array interfaces;
    std::set<std::string> usedTypes;
    bool v4 = false, v6 = false;
    for (const auto& name : names) {
        if (!isUp(folder, name))
            continue;
        const auto type = interfaceType(folder, name);
        interfaces.push_back(JSONValue::object({{"name", name}, {"type", type}}));
        if (routed4.contains(name) || routed6.contains(name)) {
            usedTypes.insert(type);
            v4 = v4 || routed4.contains(name);
            v6 = v6 || routed6.contains(name);
        }
    }
    const bool online = !usedTypes.empty();
    const std::string status = online ? "satisfied" : "unsatisfied";
    JSONValue::Array used;
    for (const auto type : {"wifi", "wired", "cellular", "loopback", "other"}) {
        if (usedTypes.contains(type))
            used.emplace_back(type);
    }
    const auto resolver = readTextFile(m_sources.resolverConfig).value_or("");
    const bool dns = resolver.find("nameserver") != std::string::npos;
    std::string summary = "Offline (" + status + ")";
    if (online) {
        summary = "Online via ";
        for (std::size_t index = 0; index < used.size(); ++index)
            summary += (index ? ", " : "") + used[index].displayString();
    }
    return answer(JSONValue::object({{"status", status},
                                     {"online", online},
                                     {"interfaces", JSONValue(std::move(interfaces))},
                                     {"usedInterfaceTypes", JSONValue(std::move(used))},
                                     {"expensive", false},
                                     {"constrained", false},
                                     {"supportsIPv4", v4},
                                     {"supportsIPv6", v6},
                                     {"supportsDNS", dns}}),
                  std::move(summary));
}

} // namespace tarq::tools::dev
