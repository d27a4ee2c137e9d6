#pragma once

// Read ahead of every source of the test executables and of their support
// libraries (-include, from TARQTestSupport in tests/support/CMakeLists.txt,
// which every test executable links for its main): QtTest's QTRY_ macros do
// not compile there. The test TARQRefusesQtTry shows it.
//
// When its wait times out, a QTRY_ macro reports to QtTest's own log, which a
// GoogleTest run never reads, and returns from the function: GoogleTest records
// no failure and the test passes. A wait that fails the test is
//     ASSERT_TRUE(QTest::qWaitFor([&] { return condition; }, milliseconds));
// (EXPECT_TRUE where the test goes on); for a comparison, wait for the values to
// be equal, then ASSERT_EQ them, so that the message shows both.
//
// QtTest defines the macros once, in qtestcase.h, behind its include guard: that
// header is read here first, and a later #include <QTest> keeps what follows.
// Sources that cannot see QtTest's headers cannot use the macros either.

#if defined(__cplusplus) && __has_include(<QtTest/qtestcase.h>)

#include <QtTest/qtestcase.h>

#define TARQ_REFUSED_QTRY(name)                                                                   \
    static_assert(false, name " returns without a GoogleTest failure when it times out: use "    \
                              "ASSERT_TRUE(QTest::qWaitFor([&] { return condition; }, ms)) instead " \
                              "(tests/support/RefuseQtTry.h)")

#undef QTRY_LOOP_IMPL
#undef QTRY_TIMEOUT_DEBUG_IMPL
#undef QTRY_IMPL
#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY
#undef QTRY_VERIFY2_WITH_TIMEOUT
#undef QTRY_VERIFY2
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE
#undef QTRY_COMPARE_OP_WITH_TIMEOUT_IMPL
#undef QTRY_COMPARE_EQ_WITH_TIMEOUT
#undef QTRY_COMPARE_EQ
#undef QTRY_COMPARE_NE_WITH_TIMEOUT
#undef QTRY_COMPARE_NE
#undef QTRY_COMPARE_LT_WITH_TIMEOUT
#undef QTRY_COMPARE_LT
#undef QTRY_COMPARE_LE_WITH_TIMEOUT
#undef QTRY_COMPARE_LE
#undef QTRY_COMPARE_GT_WITH_TIMEOUT
#undef QTRY_COMPARE_GT
#undef QTRY_COMPARE_GE_WITH_TIMEOUT
#undef QTRY_COMPARE_GE

#define QTRY_LOOP_IMPL(...) TARQ_REFUSED_QTRY("QTRY_LOOP_IMPL")
#define QTRY_TIMEOUT_DEBUG_IMPL(...) TARQ_REFUSED_QTRY("QTRY_TIMEOUT_DEBUG_IMPL")
#define QTRY_IMPL(...) TARQ_REFUSED_QTRY("QTRY_IMPL")
#define QTRY_VERIFY_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_VERIFY_WITH_TIMEOUT")
#define QTRY_VERIFY(...) TARQ_REFUSED_QTRY("QTRY_VERIFY")
#define QTRY_VERIFY2_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_VERIFY2_WITH_TIMEOUT")
#define QTRY_VERIFY2(...) TARQ_REFUSED_QTRY("QTRY_VERIFY2")
#define QTRY_COMPARE_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_WITH_TIMEOUT")
#define QTRY_COMPARE(...) TARQ_REFUSED_QTRY("QTRY_COMPARE")
#define QTRY_COMPARE_OP_WITH_TIMEOUT_IMPL(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_OP_WITH_TIMEOUT_IMPL")
#define QTRY_COMPARE_EQ_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_EQ_WITH_TIMEOUT")
#define QTRY_COMPARE_EQ(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_EQ")
#define QTRY_COMPARE_NE_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_NE_WITH_TIMEOUT")
#define QTRY_COMPARE_NE(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_NE")
#define QTRY_COMPARE_LT_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_LT_WITH_TIMEOUT")
#define QTRY_COMPARE_LT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_LT")
#define QTRY_COMPARE_LE_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_LE_WITH_TIMEOUT")
#define QTRY_COMPARE_LE(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_LE")
#define QTRY_COMPARE_GT_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_GT_WITH_TIMEOUT")
#define QTRY_COMPARE_GT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_GT")
#define QTRY_COMPARE_GE_WITH_TIMEOUT(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_GE_WITH_TIMEOUT")
#define QTRY_COMPARE_GE(...) TARQ_REFUSED_QTRY("QTRY_COMPARE_GE")

#endif
