#pragma once

#include "core/JSONValue.h"

#include <chrono>
#include <functional>
#include <map>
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

// What an expression can see. A plain value; evaluation only reads it. Made
// through one of the named factories, which say where `environment` comes
// from; the maps start empty and are set by the caller.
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

    // No environment at all: every name under `env` is missing.
    static ExpressionContext withoutEnvironment(Instant now = {}, std::string timeZone = "UTC");
    // The given environment, e.g. the one a run computed once at its start.
    static ExpressionContext withEnvironment(Environment environment, Instant now, std::string timeZone);
    // WorkflowExpression::defaultEnvironment of `now` and `timeZone` with the
    // facts of `host`.
    static ExpressionContext withDefaultEnvironment(Instant now, std::string timeZone,
                                                    const ExpressionHost& host = ExpressionHost::current());

    bool operator==(const ExpressionContext&) const = default;

private:
    ExpressionContext() = default;
};

} // namespace tarq::workflow
