#include "core/MemoryRecord.h"

#include "tests/support/Printers.h"
#include "tests/support/StoredForm.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

using Scope = MemoryRecord::Scope;

TEST(MemoryRecordTest, ScopeKeys) {
    EXPECT_EQ(Scope(Scope::Session{"run:1"}).key(), "session:run:1");
    EXPECT_EQ(Scope(Scope::Workflow{"w"}).key(), "workflow:w");
    EXPECT_EQ(Scope(Scope::Agent{"builtin.general"}).key(), "agent:builtin.general");
    EXPECT_EQ(Scope(Scope::Session{""}).key(), "session:");
    EXPECT_EQ(Scope(Scope::User{}).key(), "user");
}

TEST(MemoryRecordTest, ScopeForms) {
    EXPECT_EQ(encode(Scope(Scope::User{})), JSONValue::parse(R"({"user":{}})"));
    EXPECT_EQ(encode(Scope(Scope::Agent{"a"})), JSONValue::parse(R"({"agent":{"_0":"a"}})"));
    EXPECT_EQ(decode<Scope>(JSONValue::parse(R"({"user":{"x":1}})")), Scope(Scope::User{}));
    EXPECT_EQ(decode<Scope>(JSONValue::parse(R"({"agent":{"_0":"a","y":2},"other":3})")),
              Scope(Scope::Agent{"a"}));
    for (const char* text : {R"({"session":{"_0":"s"},"user":{}})", "{}", R"({"other":{}})"}) {
        const auto error =
            test::thrown<DecodingError>([&] { decode<Scope>(JSONValue::parse(text)); });
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->description(), "Invalid number of keys found, expected one.") << text;
    }
    const auto missing =
        test::thrown<DecodingError>([] { decode<Scope>(JSONValue::parse(R"({"session":{}})")); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), DecodingError::Kind::keyNotFound);
}

TEST(MemoryRecordTest, RecordAndSessionForms) {
    const MemoryRecord record{
        "m1", Scope::User{}, "fact", "Likes tea", "run:r1", false, Date::fromReferenceSeconds(3.5)};
    EXPECT_EQ(storedForm(record), JSONValue::parse(R"({"id":"m1","scope":{"user":{}},
        "kind":"fact","text":"Likes tea","provenance":"run:r1","approved":false,
        "createdAt":3.5})"));
    EXPECT_EQ(decode<MemoryRecord>(encode(record)), record);
    MemoryRecord approved = record;
    approved.approved = true;
    EXPECT_NE(approved, record);

    const AgentSession session{.id = "s1",
                               .title = "Chat",
                               .model = {ProviderID::openai(), "m"},
                               .mode = ExecutionMode::quick,
                               .workingDirectory = "/home/u",
                               .createdAt = Date::fromReferenceSeconds(1.5),
                               .updatedAt = Date::fromReferenceSeconds(2.5)};
    EXPECT_EQ(session.modelVersion, 1);
    JSONValue json = storedForm(session);
    EXPECT_EQ(json, JSONValue::parse(R"({"id":"s1","title":"Chat",
        "model":{"provider":"openai","model":"m"},"mode":"quick","workingDirectory":"/home/u",
        "createdAt":1.5,"updatedAt":2.5,"modelVersion":1})"));
    json.set("agentID", JSONValue());
    EXPECT_EQ(decode<AgentSession>(json), session);
    json.remove("modelVersion");
    EXPECT_THROW(decode<AgentSession>(json), DecodingError);
}

} // namespace
} // namespace tarq
