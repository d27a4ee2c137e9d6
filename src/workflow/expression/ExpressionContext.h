#pragma once

#include "core/JSONValue.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarq::workflow {

using Instant = std::chrono::system_clock::time_point;

// Facts of the running system that the default environment reports. Passed
// in where an evaluation needs them, so that tests are deterministic.
struct ExpressionHost {
    std::string homeFolder;
    std::string userName;
    std::string temporaryFolder;
    std::string timeZone; // IANA identifier of the host's zone

    // The facts of this process, read once: the home folder that path
    // resolution uses ($HOME, else the password database), the login name of
    // the effective user, $TMPDIR (else /tmp) and the host's time zone.
    static const ExpressionHost& current();

    bool operator==(const ExpressionHost&) const = default;
};

// What an expression can see. A plain value; evaluation only reads it.
struct ExpressionContext {
    using Environment = std::map<std::string, std::string, std::less<>>;

    JSONValue::Object params; // the root name `params`
    JSONValue::Object vars;   // `vars`
    JSONValue::Object steps;  // `steps`: results of the steps visible from here, by id
    JSONValue::Object locals; // further bare names; looked up before the roots
    // Read through `env`; only the names of WorkflowExpression's allowlist are visible.
    Environment environment;
    Instant now{};              // what `now()` reports
    std::string timeZone = "UTC"; // IANA identifier; the zone of formatDate and the default dates

    // Everything empty, the epoch and UTC.
    ExpressionContext() = default;
    // Without an environment, the default environment of `now` and `timeZone`
    // with the facts of `host`.
    ExpressionContext(JSONValue::Object params, JSONValue::Object vars, JSONValue::Object steps,
                      JSONValue::Object locals, std::optional<Environment> environment, Instant now,
                      std::string timeZone, const ExpressionHost& host = ExpressionHost::current());

    bool operator==(const ExpressionContext&) const = default;
};

} // namespace tarq::workflow
