#include "persistence/StoreError.h"
#include "persistence/SQLiteError.h"

#include <gtest/gtest.h>

namespace tarq::persistence {
namespace {

TEST(StoreErrorTest, ReadsAsFullSentences) {
    struct Case {
        StoreError error;
        const char* text;
    };
    const Case cases[] = {
        {StoreError::newerSchema(3, 2),
         "This database uses schema 3, newer than this version supports (2). Update TARQ OS "
         "Automation; the file was not modified."},
        {StoreError::notFound("Workflow x"), "Workflow x was not found."},
        {StoreError::invalidArgument("collection must not be empty"),
         "collection must not be empty"},
        {StoreError::invalidBundle("missing format"),
         "The file is not a valid TARQ export: missing format"},
        {StoreError::fileExists("/tmp/b.sqlite"),
         "A file already exists at /tmp/b.sqlite. Choose another name; nothing was overwritten."},
        {StoreError::encoding("bad date"), "Could not encode or decode stored data: bad date"},
    };
    for (const auto& row : cases)
        EXPECT_STREQ(row.error.what(), row.text);
}

TEST(StoreErrorTest, ComparesCaseAndPayload) {
    EXPECT_EQ(StoreError::notFound("a"), StoreError::notFound("a"));
    EXPECT_NE(StoreError::notFound("a"), StoreError::notFound("b"));
    EXPECT_NE(StoreError::newerSchema(3, 2), StoreError::newerSchema(4, 2));
    EXPECT_NE(StoreError::invalidArgument("a"), StoreError::encoding("a"));
}

TEST(SQLiteErrorTest, ClassifiesBusyAndCorruptionByPrimaryCode) {
    struct Case {
        std::int32_t code;
        bool busy;
        bool corruption;
    };
    const Case cases[] = {
        {5, true, false},     {6, true, false},   {261, true, false}, // busy recovery
        {11, false, true},    {26, false, true},  {267, false, true}, // corrupt vtab
        {2067, false, false}, {19, false, false}, {21, false, false},
    };
    for (const auto& row : cases) {
        SQLiteError error(row.code, "m", "s");
        EXPECT_EQ(error.isBusy(), row.busy) << row.code;
        EXPECT_EQ(error.isCorruption(), row.corruption) << row.code;
    }
}

TEST(SQLiteErrorTest, TextLeavesTheStatementOut) {
    SQLiteError error(5, "database is locked", "BEGIN IMMEDIATE");
    EXPECT_STREQ(error.what(), "SQLite error 5: database is locked");
    EXPECT_EQ(error, SQLiteError(5, "database is locked", "BEGIN IMMEDIATE"));
    EXPECT_NE(error, SQLiteError(5, "database is locked", "COMMIT"));
}

} // namespace
} // namespace tarq::persistence
