#include "platform/SystemEvents.h"

#include "platform/ApplicationIndex.h"
#include "platform/ProcessTable.h"
#include "platform/SystemBus.h"
#include "platform/UserProcesses.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/Sleep.h"

namespace tarq::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kUPower = "org.freedesktop.UPower";

std::string currentUserName() {
    if (const passwd* entry = getpwuid(getuid()))
        return entry->pw_name;
    return {};
}

std::string readLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A list of handlers that a thread of the source calls; tokens remove theirs.
template <class... Args> class Observers {
public:
    std::shared_ptr<void> add(std::function<void(Args...)> handler) {
        auto entry = std::make_shared<std::function<void(Args...)>>(std::move(handler));
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
        return entry;
    }
    void call(Args... args) {
        std::vector<std::shared_ptr<std::function<void(Args...)>>> live;
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_entries, [](const auto& weak) { return weak.expired(); });
            for (const auto& weak : m_entries)
                if (auto entry = weak.lock())
                    live.push_back(std::move(entry));
        }
        for (const auto& entry : live)
            (*entry)(args...);
    }

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<std::function<void(Args...)>>> m_entries;
};

// Calls `step` every `seconds` on a thread of its own until destroyed.
class Poller {
public:
    Poller(double seconds, std::function<void()> step)
        : m_thread([seconds, step = std::move(step)](std::stop_token stop) {
              do
                  step();
              while (sleepFor(std::chrono::duration<double>(seconds), stop));
          }) {}

private:
    std::jthread m_thread;
};

} // namespace

std::optional<Date> bootDate(const std::string& procStat) {
    std::ifstream in(procStat);
    std::string key;
    long long value = 0;
    while (in >> key) {
        if (key == "btime" && (in >> value) && value > 0)
            return Date::fromUnixSeconds(double(value));
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

std::optional<Date> utmpLoginDate(const std::string& user) {
    std::optional<Date> latest;
    setutxent();
    while (const utmpx* record = getutxent()) {
        if (record->ut_type != USER_PROCESS)
            continue;
        if (std::string(record->ut_user, strnlen(record->ut_user, sizeof record->ut_user)) != user)
            continue;
        const Date at = Date::fromUnixSeconds(double(record->ut_tv.tv_sec) +
                                              double(record->ut_tv.tv_usec) / 1'000'000);
        if (!latest || at > *latest)
            latest = at;
    }
    endutxent();
    return latest;
}

std::optional<Date> loginSessionStart(BusConnection* bus) {
    if (!bus)
        return std::nullopt;
    for (const char* candidate :
         {"/org/freedesktop/login1/session/self", "/org/freedesktop/login1/session/auto"}) {
        if (const auto usec = bus->uint64Property(kLogin, candidate, "org.freedesktop.login1.Session",
                                                  "Timestamp");
            usec && *usec > 0)
            return Date::fromUnixSeconds(double(*usec) / 1'000'000);
    }
    if (auto utmp = utmpLoginDate(currentUserName()))
        return utmp;
    return bootDate();
}

bool sysfsOnACPower(const std::string& folder) {
    bool mainsOnline = false;
    bool hasBattery = false;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string type = readLine(it->path() / "type");
        if (type == "Battery")
            hasBattery = true;
        else if ((type == "Mains" || type == "USB") && readLine(it->path() / "online") == "1")
            mainsOnline = true;
    }
    return mainsOnline || !hasBattery;
}

namespace {

class UPowerMonitor final : public PowerMonitor {
public:
    explicit UPowerMonitor(std::shared_ptr<BusConnection> bus) : m_bus(std::move(bus)) {}
    bool isOnACPower() override {
        return !m_bus->boolProperty(kUPower, "/org/freedesktop/UPower", kUPower, "OnBattery")
                    .value_or(false);
    }
    std::shared_ptr<void> observe(std::function<void(bool)> handler) override {
        auto shared = std::make_shared<std::function<void(bool)>>(std::move(handler));
        auto signal = m_bus->onSignal("/org/freedesktop/UPower", "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      [this, shared](std::optional<bool>) { (*shared)(isOnACPower()); });
        (*shared)(isOnACPower());
        return signal;
    }

private:
    std::shared_ptr<BusConnection> m_bus;
};

class SysfsPowerMonitor final : public PowerMonitor {
public:
    SysfsPowerMonitor(std::string folder, double pollSeconds)
        : m_folder(std::move(folder)), m_pollSeconds(pollSeconds) {}
    bool isOnACPower() override { return sysfsOnACPower(m_folder); }
    std::shared_ptr<void> observe(std::function<void(bool)> handler) override {
        return std::make_shared<Poller>(m_pollSeconds, [this, handler = std::move(handler)] {
            handler(isOnACPower());
        });
    }

private:
    std::string m_folder;
    double m_pollSeconds;
};

} // namespace

std::unique_ptr<PowerMonitor> makePowerMonitor(std::shared_ptr<BusConnection> bus,
                                               std::string folder, double pollSeconds) {
    if (bus && bus->boolProperty(kUPower, "/org/freedesktop/UPower", kUPower, "OnBattery"))
        return std::make_unique<UPowerMonitor>(std::move(bus));
    return std::make_unique<SysfsPowerMonitor>(std::move(folder), pollSeconds);
}

// ---- rtnetlink

namespace {

struct NetlinkSocket {
    int fd = -1;
    explicit NetlinkSocket(std::uint32_t groups) {
        fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0)
            return;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = groups;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~NetlinkSocket() {
        if (fd >= 0)
            ::close(fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
};

// Sends one dump request and hands every answer message to `visit`; false
// when the kernel could not be asked.
template <class Visit>
bool dump(int fd, std::uint16_t type, unsigned char family, Visit visit) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = family;
    if (send(fd, &request, request.header.nlmsg_len, 0) < 0)
        return false;
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    while (true) {
        const ssize_t length = recv(fd, buffer.data(), buffer.size(), 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return false;
        auto remaining = static_cast<unsigned int>(length);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_type == NLMSG_DONE)
                return true;
            if (message->nlmsg_type == NLMSG_ERROR)
                return false;
            visit(message);
        }
    }
}

} // namespace

std::optional<bool> hasDefaultRoute() {
    NetlinkSocket socket(0);
    if (socket.fd < 0)
        return std::nullopt;
    std::map<int, unsigned> linkFlags;
    if (!dump(socket.fd, RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* message) {
            const auto* link = static_cast<ifinfomsg*>(NLMSG_DATA(message));
            linkFlags[link->ifi_index] = link->ifi_flags;
        }))
        return std::nullopt;
    bool found = false;
    for (unsigned char family : {AF_INET, AF_INET6}) {
        const bool asked = dump(socket.fd, RTM_GETROUTE, family, [&](nlmsghdr* message) {
            const auto* route = static_cast<rtmsg*>(NLMSG_DATA(message));
            if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN ||
                route->rtm_type != RTN_UNICAST)
                return;
            int length = static_cast<int>(RTM_PAYLOAD(message));
            for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                if (attribute->rta_type != RTA_OIF)
                    continue;
                const int index = *static_cast<int*>(RTA_DATA(attribute));
                const auto flags = linkFlags.find(index);
                if (flags != linkFlags.end() && (flags->second & IFF_UP) &&
                    !(flags->second & IFF_LOOPBACK))
                    found = true;
            }
        });
        if (!asked)
            return std::nullopt;
    }
    return found;
}

namespace {

class RtnetlinkMonitor final : public NetworkMonitor {
public:
    std::shared_ptr<void> observe(std::function<void(bool)> handler) override {
        return std::make_shared<Watch>(std::move(handler));
    }

private:
    struct Watch {
        explicit Watch(std::function<void(bool)> handler)
            : socket(RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE),
              wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
              thread([this, handler = std::move(handler)](std::stop_token stop) {
                  loop(stop, handler);
              }) {}
        ~Watch() {
            thread.request_stop();
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
            thread.join();
            ::close(wakeFd);
        }
        void loop(std::stop_token stop, const std::function<void(bool)>& handler) {
            if (socket.fd < 0)
                return;
            if (auto state = hasDefaultRoute())
                handler(*state);
            std::array<pollfd, 2> fds{pollfd{socket.fd, POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}};
            alignas(nlmsghdr) std::array<char, 8192> buffer;
            while (!stop.stop_requested()) {
                if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                    return;
                if (stop.stop_requested() || fds[1].revents != 0)
                    return;
                // Drain the notifications; the state is asked afresh.
                while (recv(socket.fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
                }
                if (auto state = hasDefaultRoute())
                    handler(*state);
            }
        }
        NetlinkSocket socket;
        int wakeFd;
        std::jthread thread;
    };
};

} // namespace

std::unique_ptr<NetworkMonitor> makeNetworkMonitor() {
    return std::make_unique<RtnetlinkMonitor>();
}

// ---- application launches

namespace {

// Ancestors looked at when telling a launch from a process the application
// started itself (a browser's renderers, a flatpak's sandbox helpers).
constexpr int kAncestorsLooked = 8;

class ProcessScanMonitor final : public AppLaunchMonitor {
public:
    ProcessScanMonitor(double scanSeconds, std::function<std::vector<std::string>()> folders)
        : m_scanSeconds(scanSeconds), m_folders(std::move(folders)) {}
    std::shared_ptr<void> observe(std::function<void(const std::string&)> handler) override {
        struct Known {
            std::uint64_t startTime = 0;
            std::string executable; // a process that executes another program is read again
            pid_t parent = 0;
            std::vector<std::string> ids;
        };
        struct State {
            explicit State(std::function<std::vector<std::string>()> folders) : index(std::move(folders)) {}
            ApplicationIndex index;
            std::optional<std::map<pid_t, Known>> known;
        };
        auto state = std::make_shared<State>(m_folders);
        return std::make_shared<Poller>(m_scanSeconds, [state, handler = std::move(handler)] {
            state->index.refresh();
            const bool first = !state->known;
            std::map<pid_t, Known> previous;
            if (state->known)
                previous = std::move(*state->known);
            std::map<pid_t, Known> now;
            std::vector<std::pair<pid_t, std::string>> fresh;
            for (const auto& record : listProcesses()) {
                if (record.isZombie())
                    continue;
                // A process is read once, and again when it executed another
                // program (a fork on its way to exec); a pid given to another
                // process comes with a later start.
                const auto seen = previous.find(record.pid);
                const bool same = seen != previous.end() && seen->second.startTime == record.startTime;
                std::string executable = executableOf(record.pid);
                if (same && seen->second.executable == executable) {
                    now.emplace(record.pid, std::move(seen->second));
                    continue;
                }
                Known known{record.startTime, std::move(executable), record.parent, {}};
                const auto process = readUserProcess(record);
                if (process && process->arguments.empty()) {
                    // Caught inside its exec: the new program is in place, its
                    // words and environment are not yet. It is told of once
                    // read again, or a script, known only by its words, and a
                    // launcher's start, known by its environment, are missed.
                    known.executable.clear();
                    if (same)
                        known.ids = seen->second.ids;
                    now.emplace(record.pid, std::move(known));
                    continue;
                }
                if (process)
                    known.ids = state->index.idsOf(*process);
                // A helper that executed its application's program again is no new start.
                if (same && known.ids == seen->second.ids) {
                    now.emplace(record.pid, std::move(known));
                    continue;
                }
                if (!first)
                    for (const auto& id : known.ids)
                        fresh.emplace_back(record.pid, id);
                now.emplace(record.pid, std::move(known));
            }
            std::vector<std::string> launched;
            for (const auto& [pid, id] : fresh) {
                bool started = true;
                pid_t ancestor = now.at(pid).parent;
                for (int depth = 0; started && depth < kAncestorsLooked && ancestor > 1; ++depth) {
                    const auto found = now.find(ancestor);
                    if (found == now.end())
                        break;
                    started = std::ranges::find(found->second.ids, id) == found->second.ids.end();
                    ancestor = found->second.parent;
                }
                if (started)
                    launched.push_back(id);
            }
            state->known = std::move(now);
            for (const auto& id : launched)
                handler(id);
        });
    }

private:
    double m_scanSeconds;
    std::function<std::vector<std::string>()> m_folders;
};

} // namespace

std::unique_ptr<AppLaunchMonitor> makeAppLaunchMonitor(double scanSeconds,
                                                       std::function<std::vector<std::string>()> folders) {
    return std::make_unique<ProcessScanMonitor>(scanSeconds, std::move(folders));
}

} // namespace tarq::platform
