#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// What a test cannot do without is missing: on CI (CI set), whose machine has
// everything the tests need, that fails the test; elsewhere the test is
// skipped with the words given, which may be streamed: TARQ_MISSING("needs " << what).
#define TARQ_MISSING(words)                                                                        \
    do {                                                                                           \
        if (std::getenv("CI"))                                                                     \
            FAIL() << words;                                                                       \
        GTEST_SKIP() << words;                                                                     \
    } while (false)
