#pragma once

#include "tests/support/ScopedVariable.h"

#include <benchmark/benchmark.h>

namespace tarq::bench {

// The main of a benchmark that starts a private desktop session: the session
// sets only variables that exist before any thread starts, as in the tests'
// main, so they are made first.
inline int runSessionBenchmarks(int argc, char** argv) {
    test::prepareVariables();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tarq::bench
