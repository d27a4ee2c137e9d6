#include "core/Capability.h"

#include "core/PathResolver.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace tarq {
namespace {

using C = Capability;
using Kind = DecodingError::Kind;

// Every case once: its flat form, its display text and its exact JSON form.
TEST(CapabilityTest, FlatDisplayAndJSONFormsOfEveryCase) {
    struct Row {
        Capability capability;
        std::string_view kind;
        std::string_view display;
        std::string_view json;
    };
    const std::vector<Row> rows = {
        {C::FileRead{"/data"}, "file.read", "file.read \u2192 /data",
         R"({"fileRead":{"path":"/data"}})"},
        {C::FileWrite{"/w"}, "file.write", "file.write \u2192 /w",
         R"({"fileWrite":{"path":"/w"}})"},
        {C::FileDelete{"/d"}, "file.delete", "file.delete \u2192 /d",
         R"({"fileDelete":{"path":"/d"}})"},
        {C::ProcessExec{"/usr/bin/git"}, "process.exec", "process.exec \u2192 /usr/bin/git",
         R"({"processExec":{"executable":"/usr/bin/git"}})"},
        {C::ScriptRuntime{"python"}, "script.runtime", "script.runtime \u2192 python",
         R"({"scriptRuntime":{"name":"python"}})"},
        {C::AppAutomation{"com.a"}, "app.automation", "app.automation \u2192 com.a",
         R"({"appAutomation":{"bundleID":"com.a"}})"},
        {C::Accessibility{"com.b"}, "accessibility", "accessibility \u2192 com.b",
         R"({"accessibility":{"bundleID":"com.b"}})"},
        {C::ScreenCapture{"window"}, "screen.capture", "screen.capture \u2192 window",
         R"({"screenCapture":{"scope":"window"}})"},
        {C::Network{"example.com"}, "network", "network \u2192 example.com",
         R"({"network":{"host":"example.com"}})"},
        {C::Browser{"*.example.com"}, "browser", "browser \u2192 *.example.com",
         R"({"browser":{"host":"*.example.com"}})"},
        {C::Secret{"API_KEY"}, "secret", "secret \u2192 API_KEY",
         R"({"secret":{"reference":"API_KEY"}})"},
        {C::ClipboardRead{}, "clipboard.read", "clipboard.read", R"({"clipboardRead":{}})"},
        {C::ClipboardWrite{}, "clipboard.write", "clipboard.write", R"({"clipboardWrite":{}})"},
        {C::Notify{}, "notify", "notify", R"({"notify":{}})"},
        {C::ExternalSend{"mail"}, "external.send", "external.send \u2192 mail",
         R"({"externalSend":{"channel":"mail"}})"},
        {C::AppControl{"com.c"}, "app.control", "app.control \u2192 com.c",
         R"({"appControl":{"bundleID":"com.c"}})"},
        {C::Skill{"s1"}, "skill", "skill \u2192 s1", R"({"skill":{"id":"s1"}})"},
        // The empty-scope rule looks at the text, not the case.
        {C::FileRead{""}, "file.read", "file.read", R"({"fileRead":{"path":""}})"},
    };
    std::unordered_set<Capability> distinct;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(row.capability.kind(), row.kind);
        EXPECT_EQ(row.capability.displayString(), row.display);
        EXPECT_EQ(C::fromFlatForm(row.capability.kind(), row.capability.scope()), row.capability);
        const JSONValue json = JSONValue::parse(row.json);
        EXPECT_EQ(encode(row.capability), json);
        EXPECT_EQ(decode<Capability>(json), row.capability);
        distinct.insert(row.capability);
    }
    EXPECT_EQ(distinct.size(), rows.size());
    EXPECT_EQ(std::variant_size_v<C::Case>, rows.size() - 1);
}

TEST(CapabilityTest, FlatFormNeedsAnExactKind) {
    EXPECT_EQ(C::fromFlatForm("clipboard.write", "anything"), Capability(C::ClipboardWrite{}));
    EXPECT_EQ(C::fromFlatForm("file.read", " ./a "), Capability(C::FileRead{" ./a "}));
    EXPECT_EQ(C::fromFlatForm("File.Read", "/a"), std::nullopt);
    EXPECT_EQ(C::fromFlatForm("filesystem", "/a"), std::nullopt);
    EXPECT_EQ(C::fromFlatForm("", ""), std::nullopt);
}

TEST(CapabilityTest, DecodingFailures) {
    struct Row {
        std::string_view json;
        Kind kind;
        std::string_view description;
    };
    const Row rows[] = {
        {R"({"fileRead":{"path":"/a"},"fileWrite":{"path":"/a"}})", Kind::typeMismatch,
         "Invalid number of keys found, expected one."},
        {R"({"other":{}})", Kind::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"notify":true})", Kind::typeMismatch, ""},
        {R"({"network":{}})", Kind::keyNotFound, ""},
        {R"({"network":{"host":3}})", Kind::typeMismatch, ""},
        {R"("fileRead")", Kind::typeMismatch, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        try {
            decode<Capability>(JSONValue::parse(row.json));
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            if (!row.description.empty()) {
                EXPECT_EQ(error.description(), row.description);
            }
        }
    }
    // Members that name no case are ignored, outside and inside.
    EXPECT_EQ(decode<Capability>(JSONValue::parse(R"({"notify":{"x":1},"extra":2})")),
              Capability(C::Notify{}));
}

// Coverage of file paths against a resolver whose home and data folder do not
// exist, so only the fixed protected locations and those below them matter.
class CapabilityCoverageTest : public ::testing::Test {
protected:
    static constexpr std::string_view kHome = "/nonexistent-home/u";
    PathResolver resolver{{std::string(kHome), "/nonexistent-data/tarq"}};

    bool covers(const Capability& granted, const Capability& needed) const {
        return granted.covers(needed, resolver);
    }
};

TEST_F(CapabilityCoverageTest, FilePaths) {
    const std::string home(kHome);
    struct Row {
        Capability granted;
        Capability needed;
        bool covered;
    };
    const std::vector<Row> rows = {
        {C::FileRead{"/data/docs"}, C::FileRead{"/data/docs"}, true},
        {C::FileRead{"/data/docs"}, C::FileRead{"/data/docs/a/b.txt"}, true},
        {C::FileRead{"/data/docs"}, C::FileRead{"/data/docs/"}, true},
        {C::FileRead{"/data/docs"}, C::FileRead{"/data/docsold/x"}, false},
        {C::FileRead{"/data/docs"}, C::FileRead{"/data"}, false},
        {C::FileRead{"/data/docs"}, C::FileWrite{"/data/docs/a"}, false},
        {C::FileWrite{"/data/docs"}, C::FileRead{"/data/docs/a"}, false},
        {C::FileRead{"/data/docs"}, C::FileDelete{"/data/docs/a"}, false},
        {C::FileRead{"/data/docs"}, C::FileRead{"docs/a"}, false},
        {C::FileRead{"data/docs"}, C::FileRead{"data/docs"}, false},
        {C::FileRead{""}, C::FileRead{""}, false},
        // One trailing slash of the grant goes, and only one.
        {C::FileRead{"/data/docs/"}, C::FileRead{"/data/docs"}, true},
        {C::FileRead{"/data/docs/"}, C::FileRead{"/data/docs/x"}, true},
        {C::FileRead{"/data/docs//"}, C::FileRead{"/data/docs/"}, true},
        {C::FileRead{"/data/docs//"}, C::FileRead{"/data/docs//x"}, true},
        {C::FileRead{"/data/docs//"}, C::FileRead{"/data/docs"}, false},
        {C::FileRead{"/data/docs//"}, C::FileRead{"/data/docs/x"}, false},
        {C::FileWrite{"/"}, C::FileWrite{"/anything/at/all"}, true},
        {C::FileDelete{"/"}, C::FileDelete{"/"}, true},
        {C::FileDelete{"/"}, C::FileDelete{"relative"}, false},
        // Byte for byte: no case folding, no Unicode equivalence.
        {C::FileRead{"/Data/docs"}, C::FileRead{"/data/docs/a"}, false},
        {C::FileRead{"/data/caf\u00e9"}, C::FileRead{"/data/cafe\u0301/a"}, false},
        {C::FileRead{"/data/caf\u00e9"}, C::FileRead{"/data/caf\u00e9/a"}, true},
        // Only canonical paths are covered: a dot component says nothing of where it leads.
        {C::FileRead{"/data/docs"}, C::FileRead{"/data/docs/../../etc/passwd"}, false},
        {C::FileRead{"/data/docs"}, C::FileRead{"/data/docs/./a"}, false},
        {C::FileRead{"/data/docs"}, C::FileRead{"/data/docs/.."}, false},
        {C::FileRead{"/"}, C::FileRead{"/data/.."}, false},
        {C::FileRead{"/data/docs"}, C::FileRead{"/data/docs/..hidden"}, true},
        // Protected locations are never covered, whatever the grant.
        {C::FileRead{"/"}, C::FileRead{"/etc/shadow"}, false},
        {C::FileWrite{"/etc"}, C::FileWrite{"/etc/sudoers.d/x"}, false},
        {C::FileRead{home}, C::FileRead{home + "/.ssh/id_ed25519"}, false},
        {C::FileRead{home}, C::FileRead{home + "/.ssh/"}, false},
        {C::FileRead{home}, C::FileRead{home + "//.ssh/id_ed25519"}, false},
        {C::FileDelete{home + "/.ssh"}, C::FileDelete{home + "/.ssh"}, false},
        {C::FileRead{home}, C::FileRead{home + "/notes.txt"}, true},
        {C::FileRead{home}, C::FileRead{home + "/.sshfoo"}, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(covers(row.granted, row.needed), row.covered)
            << row.granted.displayString() << " over " << row.needed.displayString();
    }
}

TEST_F(CapabilityCoverageTest, Hosts) {
    struct Row {
        std::string_view granted;
        std::string_view needed;
        bool covered;
    };
    const Row rows[] = {
        {"example.com", "example.com", true},
        {"EXAMPLE.com", "example.com", true},
        {"example.com", "Example.COM", true},
        {"\u00c9XAMPLE.com", "\u00e9xample.com", true},
        {"example.com", "a.example.com", false},
        {"example.com", "example.com:443", false},
        {"example.com", "example.com.", false},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "a.b.example.com", true},
        {"*.EXAMPLE.com", "A.Example.COM", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", ".example.com", false},
        {"*.example.com", "xexample.com", false},
        {"*.example.com", "a.example.com.evil", false},
        {"*.example.com", "*.example.com", true},
        {"*.com", "a.com", true},
        // "*" is no wildcard, and "*." names no domain.
        {"*", "example.com", false},
        {"*", "a.b", false},
        {"*", "*", false},
        {"*", "", false},
        {"*.", "example.com.", false},
        {"*.", "*.", false},
        {"**.example.com", "a.example.com", false},
        // Ill-formed text is not case-mapped into a match.
        {"\xff.com", "\xfe.com", false},
        {"\xff.com", "\xff.com", true},
    };
    for (const auto& row : rows) {
        for (const bool browser : {false, true}) {
            const Capability granted = browser ? Capability(C::Browser{std::string(row.granted)})
                                               : Capability(C::Network{std::string(row.granted)});
            const Capability needed = browser ? Capability(C::Browser{std::string(row.needed)})
                                              : Capability(C::Network{std::string(row.needed)});
            EXPECT_EQ(covers(granted, needed), row.covered)
                << granted.displayString() << " over " << needed.displayString();
        }
    }
    EXPECT_FALSE(covers(C::Browser{"example.com"}, C::Network{"example.com"}));
    EXPECT_FALSE(covers(C::Network{"example.com"}, C::Browser{"example.com"}));
}

TEST_F(CapabilityCoverageTest, OtherKindsNeedEqualPayloads) {
    for (const std::string_view kind :
         {"process.exec", "script.runtime", "app.automation", "accessibility", "screen.capture",
          "secret", "external.send", "app.control", "skill"}) {
        const auto granted = C::fromFlatForm(kind, "Target/x");
        ASSERT_TRUE(granted) << kind;
        EXPECT_TRUE(covers(*granted, *C::fromFlatForm(kind, "Target/x"))) << kind;
        EXPECT_FALSE(covers(*granted, *C::fromFlatForm(kind, "target/x"))) << kind;
        EXPECT_FALSE(covers(*granted, *C::fromFlatForm(kind, "Target/x/y"))) << kind;
        EXPECT_FALSE(covers(*granted, *C::fromFlatForm(kind, "Target"))) << kind;
        EXPECT_FALSE(covers(*C::fromFlatForm(kind, "*"), *granted)) << kind;
    }
    EXPECT_TRUE(covers(C::ClipboardRead{}, C::ClipboardRead{}));
    EXPECT_FALSE(covers(C::ClipboardRead{}, C::ClipboardWrite{}));
    EXPECT_TRUE(covers(C::Notify{}, C::Notify{}));
    EXPECT_FALSE(covers(C::Notify{}, C::ClipboardWrite{}));
}

TEST(CapabilityTest, ProcessResolverKeepsProtectedLocationsOut) {
    EXPECT_FALSE(Capability(C::FileRead{"/"}).covers(C::FileRead{"/etc/shadow"}));
    EXPECT_FALSE(Capability(C::FileRead{"/"})
                     .covers(C::FileRead{PathResolver::shared().home() + "/.ssh/id_rsa"}));
    EXPECT_TRUE(Capability(C::FileRead{"/"}).covers(C::FileRead{"/usr/share/doc"}));
}

} // namespace
} // namespace tarq
