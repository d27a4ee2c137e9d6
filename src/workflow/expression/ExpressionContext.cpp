#include "workflow/expression/ExpressionContext.h"

#include "workflow/expression/ExpressionDates.h"
#include "workflow/expression/WorkflowExpression.h"

#include "core/PathResolver.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarq::workflow {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The login name of the effective user from the password database.
std::string loginName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

ExpressionHost readHost() {
    ExpressionHost host;
    // The same home as path resolution, so `env.HOME` and "~" agree.
    host.homeFolder = PathResolver::Options::fromEnvironment().home;
    host.userName = loginName();
    if (host.userName.empty())
        host.userName = environmentValue("USER");
    host.temporaryFolder = environmentValue("TMPDIR");
    if (host.temporaryFolder.empty())
        host.temporaryFolder = "/tmp";
    host.timeZone = dates::hostTimeZone();
    return host;
}

} // namespace

const ExpressionHost& ExpressionHost::current() {
    static const ExpressionHost host = readHost();
    return host;
}

ExpressionContext ExpressionContext::withoutEnvironment(Instant now, std::string timeZone) {
    ExpressionContext context;
    context.now = now;
    context.timeZone = std::move(timeZone);
    return context;
}

ExpressionContext ExpressionContext::withEnvironment(Environment environment, Instant now, std::string timeZone) {
    auto context = withoutEnvironment(now, std::move(timeZone));
    context.environment = std::move(environment);
    return context;
}

ExpressionContext ExpressionContext::withDefaultEnvironment(Instant now, std::string timeZone,
                                                            const ExpressionHost& host) {
    auto environment = WorkflowExpression::defaultEnvironment(now, timeZone, host);
    return withEnvironment(std::move(environment), now, std::move(timeZone));
}

} // namespace tarq::workflow
