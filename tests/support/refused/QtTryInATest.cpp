// Must not compile (tests/support/RefuseQtTry.h): the test TARQRefusesQtTry builds it
// and passes when the compiler refuses QTRY_VERIFY with the guard's message.

#include <QTest>

#include <gtest/gtest.h>

TEST(RefusedQtTry, AWaitThatCannotFail) {
    QTRY_VERIFY(false);
}
