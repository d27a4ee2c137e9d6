#include "core/Redactor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tarq {

void PrintTo(const TruncatedText& value, std::ostream* out) {
    *out << "{\"" << value.text << "\", " << value.truncated << "}";
}

namespace {

const std::string R(Redactor::placeholder);

struct Case {
    const char* label;
    std::string text;
    std::string expected;
};

const std::string kJWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
                         "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

TEST(RedactorTest, RedactsCredentialShapes) {
    const std::vector<Case> cases{
        {"anthropic", "key sk-ant-api03-abcdefghijklmnop_QRST-uvw end", "key " + R + " end"},
        {"openrouter", "sk-or-v1-0123456789abcdef0123456789abcdef", R},
        {"openai project", "sk-proj-abcdefghijklmnopqrstuvwx", R},
        {"openai service account", "sk-svcacct-ABCDEFGHIJ_klmnopqrst-1", R},
        {"openai too short", "sk-abcdefghijklmnopqrs", "sk-abcdefghijklmnopqrs"},
        {"task- not cut", "task-abcdefghijklmnopqrstuvwxyz0123",
         "task-abcdefghijklmnopqrstuvwxyz0123"},
        {"risk- not cut", "risk-assessment-framework-overview-2024",
         "risk-assessment-framework-overview-2024"},
        {"after letter not cut", "désk-abcdefghijklmnopqrstuvwxyz",
         "désk-abcdefghijklmnopqrstuvwxyz"},
        {"after punctuation", "(sk-abcdefghijklmnopqrstuvwxyz)", "(" + R + ")"},
        {"after escaped line break", "out\\nsk-abcdefghijklmnopqrstuvwxyz", "out\\n" + R},
        {"xai", "xai-ABCDEFGHIJKLMNOPQRSTUVWX", R},
        {"github", "token ghp_abcdefghijklmnopqrstuvwxyz0123456789", "token " + R},
        {"github unknown kind", "ghx_abcdefghijklmnopqrstuvwxyz0123456789",
         "ghx_abcdefghijklmnopqrstuvwxyz0123456789"},
        {"github too short", "gho_abcdefghijklmnopqrstuvwxyz012",
         "gho_abcdefghijklmnopqrstuvwxyz012"},
        {"aws", "id=AKIAIOSFODNN7EXAMPLE;", "id=" + R + ";"},
        {"aws exactly sixteen", "AKIAIOSFODNN7EXAMPLEXYZ", R + "XYZ"},
        {"aws lower case", "AKIAiosfodnn7example", "AKIAiosfodnn7example"},
        {"aws inside word", "XAKIAIOSFODNN7EXAMPLE", "XAKIAIOSFODNN7EXAMPLE"},
        {"slack", "xoxb-1234567890-abcdef rest", R + " rest"},
        {"slack unknown kind", "xoxq-1234567890-abcdef", "xoxq-1234567890-abcdef"},
        {"bearer long", "BEARER \t abcdefghijklmnopqrstuvwxyz.~+/-== tail", R + " tail"},
        {"bearer short", "Bearer abcdefghijklmnopqrs", "Bearer abcdefghijklmnopqrs"},
        {"bearer inside word", "Xbearer abcdefghijklmnopqrstuvwxyz",
         "Xbearer abcdefghijklmnopqrstuvwxyz"},
        {"authorization header", "Authorization: Bearer " + kJWT, "Authorization: " + R},
        {"password", "password: hunter22", "password: " + R},
        {"password seven", "password: hunter2", "password: hunter2"},
        {"value stops at comma", "password=abcdefghij,rest", "password=" + R + ",rest"},
        {"quoted json", R"({"api_key": "abcd1234efgh", "n": 1})",
         R"({"api_key": ")" + R + R"(", "n": 1})"},
        {"inside a name", "GITHUB_TOKEN=abcdefgh12345", "GITHUB_TOKEN=" + R},
        {"case-insensitive name", "X-Api-Key : \"0123456789\"", "X-Api-Key : \"" + R + "\""},
        {"folded name", "paßwort paßword=abcdefghij", "paßwort paßword=" + R},
        {"name must touch separator", "inputTokens: 12345678", "inputTokens: 12345678"},
        {"value runs on", "token=abcdefgh:password=12345678", "token=" + R},
        {"key block",
         "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nabc==\n-----END RSA PRIVATE "
         "KEY-----\nafter",
         "before\n" + R + "\nafter"},
        {"plain key block", "-----BEGIN PRIVATE KEY-----x-----END PRIVATE KEY-----", R},
        {"two key blocks",
         "-----BEGIN EC PRIVATE KEY-----\na\n-----END EC PRIVATE KEY----- and "
         "-----BEGIN OPENSSH PRIVATE KEY-----\nb\n-----END OPENSSH PRIVATE KEY-----",
         R + " and " + R},
        {"unclosed key block", "-----BEGIN PRIVATE KEY-----\nabc",
         "-----BEGIN PRIVATE KEY-----\nabc"},
        {"public key block", "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----",
         "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----"},
        {"jwt", "t " + kJWT + " t", "t " + R + " t"},
        {"jwt short part", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi.dozjgNryP4J3jVmNHl0w5N",
         "eyJhbGciOiJIUzI1NiJ9.eyJzdWIi.dozjgNryP4J3jVmNHl0w5N"},
        {"several in one text", "a sk-abcdefghijklmnopqrstuvwxyz b xai-ABCDEFGHIJKLMNOPQRSTUVWX c",
         "a " + R + " b " + R + " c"},
        {"nothing", "plain text: nothing to hide", "plain text: nothing to hide"},
        {"empty", "", ""},
    };
    Redactor redactor;
    for (const auto& c : cases)
        EXPECT_EQ(redactor.redact(c.text), c.expected) << c.label;
}

// The credential patterns as ICU expressions, with the left boundary as a
// look-behind, applied one after another.
class ReferenceRedactor {
public:
    ReferenceRedactor() {
        const std::u16string boundary = uR"((?:(?<![\w\-])|(?<=\\[nrt])))";
        const std::vector<std::u16string> bounded{
            uR"(sk-ant-[A-Za-z0-9_\-]{20,})",
            uR"(sk-or-v1-[A-Za-z0-9]{20,})",
            uR"(sk-(?:proj-|svcacct-)?[A-Za-z0-9_\-]{20,})",
            uR"(xai-[A-Za-z0-9]{20,})",
            uR"(gh[pousr]_[A-Za-z0-9]{30,})",
            uR"(AKIA[0-9A-Z]{16})",
            uR"(xox[baprs]-[A-Za-z0-9\-]{10,})",
        };
        for (const auto& pattern : bounded)
            add(boundary + pattern, u"«redacted»");
        add(u"(?i)" + boundary + uR"(bearer\s+[A-Za-z0-9._~+/\-]{20,}=*)", u"«redacted»");
        add(uR"((?i)(authorization|x-api-key|api[_-]?key|secret|password|passwd|token)("?\s*[:=]\s*"?)[^\s"',;]{8,})",
            u"$1$2«redacted»");
        add(uR"(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----)",
            u"«redacted»");
        add(boundary + uR"(eyJ[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,}\.[A-Za-z0-9_\-]{10,})",
            u"«redacted»");
    }

    std::string redact(const std::string& text) const {
        auto current = icu::UnicodeString::fromUTF8(text);
        for (const auto& [pattern, replacement] : m_patterns) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
            current = matcher->replaceAll(replacement, status);
            EXPECT_TRUE(U_SUCCESS(status));
        }
        std::string out;
        return current.toUTF8String(out);
    }

private:
    void add(const std::u16string& pattern, const std::u16string& replacement) {
        UParseError error;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString(pattern.data(), pattern.size()), 0, error, status));
        ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
        m_patterns.emplace_back(std::move(compiled),
                                icu::UnicodeString(replacement.data(), replacement.size()));
    }

    std::vector<std::pair<std::unique_ptr<icu::RegexPattern>, icu::UnicodeString>> m_patterns;
};

// Texts built from pieces of every credential shape, separators, white space
// of several kinds and characters that case folding or the boundary treat
// specially, so that near misses and overlaps are common.
std::string randomText(std::mt19937& random) {
    static const std::vector<std::string> pieces{
        "sk-",
        "sk-ant-",
        "sk-or-v1-",
        "sk-proj-",
        "sk-svcacct-",
        "xai-",
        "ghp_",
        "ghs_",
        "ghx_",
        "gh",
        "AKIA",
        "AKIAIOSFODNN7",
        "xoxb-",
        "xoxs-",
        "xoxz-",
        "Bearer",
        "bearer ",
        "BEARER\t",
        "bEaReR",
        "-----BEGIN RSA PRIVATE KEY-----",
        "-----BEGIN PRIVATE KEY-----",
        "-----BEGIN PUBLIC KEY-----",
        "-----END RSA PRIVATE KEY-----",
        "-----END PRIVATE KEY-----",
        "-----BEGIN  PRIVATE KEY -----",
        "------",
        "eyJ",
        "eyJhbGciOiJIUzI1NiJ9",
        ".",
        "..",
        "password",
        "PassWord",
        "paßword",
        "paſſwd",
        "paẞwd",
        "passwd",
        "apiKey",
        "api_key",
        "api-key",
        "x-api-key",
        "X-API-KEY",
        "apiKey",
        "token",
        "toKen",
        "Tokens",
        "secret",
        "SECRET",
        "ſecret",
        "authorization",
        "Authorization",
        ":",
        "=",
        "==",
        ": ",
        " = ",
        "\"",
        "'",
        ",",
        ";",
        " ",
        "  ",
        "\n",
        "\r\n",
        "\t",
        "\\n",
        "\\t",
        "\u00A0",
        "\u3000",
        "\u0085",
        "\u000B",
        "\u001C",
        "\u200B",
        "task",
        "risk",
        "_",
        "-",
        "é",
        "日本",
        "ſ",
        "K",
        "İ",
        "ı",
        "ß",
        "«redacted»",
        "~",
        "+/",
        "0123456789",
        "ABCDEFGHIJKLMNOP",
        "é\u0301",
    };
    static const std::string runAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    std::string text;
    const int count = std::uniform_int_distribution(1, 24)(random);
    for (int i = 0; i < count; ++i) {
        if (std::uniform_int_distribution(0, 2)(random) == 0) {
            const int length = std::uniform_int_distribution(1, 40)(random);
            const bool upperOnly = std::uniform_int_distribution(0, 3)(random) == 0;
            for (int j = 0; j < length; ++j) {
                const auto pick =
                    std::uniform_int_distribution<std::size_t>(0, upperOnly ? 35 : 63)(random);
                text += upperOnly ? runAlphabet[26 + pick] : runAlphabet[pick];
            }
        } else {
            text +=
                pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        }
    }
    return text;
}

TEST(RedactorTest, MatchesReferenceExpressions) {
    const ReferenceRedactor reference;
    const Redactor redactor;
    std::mt19937 random(20240501);
    int changed = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::string text = randomText(random);
        const std::string expected = reference.redact(text);
        changed += expected != text;
        ASSERT_EQ(redactor.redact(text), expected) << "text: " << text;
    }
    EXPECT_GT(changed, 1000) << "the generated texts should hit the patterns often";
}

// Tool output need not be UTF-8: cut and stray sequences read as U+FFFD, and
// secrets and credentials among them are still found.
TEST(RedactorTest, HandlesIllFormedUTF8) {
    Redactor redactor;
    redactor.registerSecret("abcd1234XYZ");
    const std::vector<std::string> pieces{"\xC3",      "\xA9", "\xE2\x84", "\xF0\x9F\x98",
                                          "\xFF",      "\x80", "é",        " ",
                                          "password=", "sk-",  "bearer ",  "abcd1234XYZ"};
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int count = std::uniform_int_distribution(0, 12)(random);
        for (int j = 0; j < count; ++j) {
            text +=
                pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        }
        ASSERT_EQ(redactor.redact(text).find("abcd1234XYZ"), std::string::npos) << text;
    }
    EXPECT_EQ(redactor.redact("\xFFsk-abcdefghijklmnopqrstuvwxyz\xC3"), "\xFF" + R + "\xC3");
    EXPECT_EQ(redactor.redact("token=\xFF\xFE\xFD\xFC\x80\x81\x82\x83"), "token=" + R);
}

TEST(RedactorTest, RegisteredSecrets) {
    Redactor redactor;
    redactor.registerSecret("abcd1234XYZ");
    redactor.registerSecret("hunter2");
    redactor.registerSecret("日本語");
    redactor.registerSecret("supersecretvalue");
    redactor.registerSecret("secretvalue");
    redactor.registerSecret("ABCDEFGH12");
    redactor.registerSecret("GH12345678");
    redactor.registerSecret(std::string(7, 'x') + "é\u0301"); // 8 characters, 11 bytes
    redactor.registerSecret("");
    const std::vector<Case> cases{
        {"anywhere, several times", "fooabcd1234XYZbar abcd1234XYZ", "foo" + R + "bar " + R},
        {"case-sensitive", "ABCD1234xyz", "ABCD1234xyz"},
        {"short as whole word", "pw hunter2.", "pw " + R + "."},
        {"short at both ends", "hunter2", R},
        {"short in brackets", "(hunter2)", "(" + R + ")"},
        {"short inside word", "hunter22 xhunter2 hunter2_ hunter2é",
         "hunter22 xhunter2 hunter2_ hunter2é"},
        {"short non-ASCII word", "「日本語」 日本語です", "「" + R + "」 日本語です"},
        {"longer one whole", "x supersecretvalue y", "x " + R + " y"},
        {"contained one alone", "x secretvalue y", "x " + R + " y"},
        {"overlapping ones as one", "ABCDEFGH12345678", R},
        {"adjacent ones apart", "ABCDEFGH12GH12345678", R + R},
        {"eight characters with marks", "ab xxxxxxxé\u0301cd", "ab " + R + "cd"},
        {"then the patterns", "password: hunter2 and password: abcd1234XYZ",
         "password: " + R + " and password: " + R},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactor.redact(c.text), c.expected) << c.label;

    redactor.registerSecret("hunter2");
    redactor.unregisterSecret("hunter2");
    redactor.unregisterSecret("never registered");
    EXPECT_EQ(redactor.redact("pw hunter2"), "pw hunter2");
    EXPECT_EQ(redactor.redact("abcd1234XYZ"), R);
    EXPECT_EQ(Redactor().redact("abcd1234XYZ"), "abcd1234XYZ")
        << "each instance has its own secrets";
}

TEST(RedactorTest, FindsSecretsAmongMany) {
    struct Setup {
        int count;
        int minLength;
        int maxLength;
    };
    std::mt19937 random(7);
    for (const auto& setup : {Setup{200, 8, 60}, Setup{5, 70, 140}}) {
        Redactor redactor;
        std::vector<std::string> secrets;
        std::string text;
        std::string expected;
        for (int i = 0; i < setup.count; ++i) {
            std::string secret;
            const int length =
                std::uniform_int_distribution(setup.minLength, setup.maxLength)(random);
            for (int j = 0; j < length; ++j)
                secret += static_cast<char>(std::uniform_int_distribution('a', 'z')(random));
            secrets.push_back(secret);
            redactor.registerSecret(secret);
            if (i % 2 == 0) {
                text += "<" + secret + ">";
                expected += "<" + R + ">";
            }
        }
        const std::string out = redactor.redact(text);
        for (const auto& secret : secrets)
            ASSERT_EQ(out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(out, expected) << setup.count << " secrets";
    }
}

// Redactions run while two threads register secrets. A secret whose
// registration had finished before a redaction began is never in its output,
// and each secret in an output is either whole or replaced whole.
TEST(RedactorTest, RegistrationRacesWithRedaction) {
    constexpr int kPerRegistrar = 60;
    Redactor redactor;
    std::vector<std::string> secrets[2];
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < kPerRegistrar; ++i)
            secrets[r].push_back(fmt::format("registrar{}secret{:03}", r, i));
    }
    std::string text;
    for (int r = 0; r < 2; ++r) {
        for (const auto& secret : secrets[r])
            text += secret + " | ";
    }
    text += "decoy-value-1234";

    std::atomic<int> registered[2]{0, 0};
    std::atomic<int> finishedRegistrars{0};
    std::atomic<int> failures{0};
    std::vector<std::jthread> threads;
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            for (int i = 0; i < kPerRegistrar; ++i) {
                redactor.registerSecret(secrets[r][i]);
                registered[r].store(i + 1, std::memory_order_release);
            }
            finishedRegistrars.fetch_add(1);
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; finishedRegistrars.load() < 2 || round < 5; ++round) {
                const int before[2] = {registered[0].load(std::memory_order_acquire),
                                       registered[1].load(std::memory_order_acquire)};
                const std::string out = redactor.redact(text);
                std::string rebuilt;
                std::size_t pos = 0;
                for (int r = 0; r < 2; ++r) {
                    for (int i = 0; i < kPerRegistrar; ++i) {
                        const std::size_t end = out.find(" | ", pos);
                        const std::string piece = out.substr(pos, end - pos);
                        const bool mustBeGone = i < before[r];
                        if (piece != R && (mustBeGone || piece != secrets[r][i]))
                            failures.fetch_add(1);
                        pos = end + 3;
                    }
                }
                if (out.substr(pos) != "decoy-value-1234")
                    failures.fetch_add(1);
            }
        });
    }
    threads.clear();
    EXPECT_EQ(failures.load(), 0);
    std::string expected;
    for (int i = 0; i < 2 * kPerRegistrar; ++i)
        expected += R + " | ";
    EXPECT_EQ(redactor.redact(text), expected + "decoy-value-1234");
}

TEST(RedactorTest, RedactsJSONBySensitiveKey) {
    Redactor redactor;
    redactor.registerSecret("abcd1234XYZ");
    const std::vector<std::string> keys{"custom"};
    const JSONValue value = JSONValue::object({
        {"apiKey", 42},
        {"maxTokens", JSONValue::object({{"a", 1}})},
        {"refresh_token", "t"},
        {"x-authorization-id", JSONValue::array({1})},
        {"private_key_path", "/x"},
        {"to\u212Aen", "kelvin sign lower-cases to k"},
        {"api-key", "a hyphen is not sensitive"},
        {"name", "x abcd1234XYZ"},
        {"note", JSONValue::array({"sk-abcdefghijklmnopqrstuvwxyz", "plain",
                                   JSONValue::object({{"custom", 1}})})},
        {"nested", JSONValue::object(
                       {{"custom", "kept below the top"}, {"password", JSONValue::array({1, 2})}})},
        {"custom", JSONValue::object({{"x", 1}})},
        {"Custom", "names match exactly"},
        {"scalars", JSONValue::array({true, nullptr, 3.5, 3})},
    });
    const JSONValue expected = JSONValue::object({
        {"apiKey", R},
        {"maxTokens", R},
        {"refresh_token", R},
        {"x-authorization-id", R},
        {"private_key_path", R},
        {"to\u212Aen", R},
        {"api-key", "a hyphen is not sensitive"},
        {"name", "x " + R},
        {"note", JSONValue::array({R, "plain", JSONValue::object({{"custom", 1}})})},
        {"nested", JSONValue::object({{"custom", "kept below the top"}, {"password", R}})},
        {"custom", R},
        {"Custom", "names match exactly"},
        {"scalars", JSONValue::array({true, nullptr, 3.5, 3})},
    });
    EXPECT_EQ(redactor.redact(value, keys).serialized(true), expected.serialized(true));
    EXPECT_EQ(redactor.redact(JSONValue("abcd1234XYZ"), {}), JSONValue(R));
    EXPECT_EQ(redactor.redact(JSONValue(7), keys), JSONValue(7));
}

// For records such as event data: numbers named after tokens stay, secrets in
// values and member names go.
TEST(RedactorTest, RedactsEveryStringButHidesNoMemberByName) {
    Redactor redactor;
    redactor.registerSecret("abcd1234XYZ");
    const JSONValue value = JSONValue::object({
        {"tokens", JSONValue::object({{"inputTokens", 12}})},
        {"password", "plain"},
        {"steps", JSONValue::array({JSONValue::object({{"title", "copy abcd1234XYZ"}})})},
        {"abcd1234XYZ", "a secret as a member name"},
        {"note", "sk-abcdefghijklmnopqrstuvwxyz"},
        {"scalars", JSONValue::array({true, nullptr, 3.5})},
    });
    const JSONValue expected = JSONValue::object({
        {"tokens", JSONValue::object({{"inputTokens", 12}})},
        {"password", "plain"},
        {"steps", JSONValue::array({JSONValue::object({{"title", "copy " + R}})})},
        {R, "a secret as a member name"},
        {"note", R},
        {"scalars", JSONValue::array({true, nullptr, 3.5})},
    });
    EXPECT_EQ(redactor.redactStrings(value).serialized(true), expected.serialized(true));
    EXPECT_EQ(redactor.redactStrings(JSONValue(7)), JSONValue(7));
}

TEST(RedactorTest, SharedInstanceIsOne) {
    std::vector<std::jthread> threads;
    std::vector<Redactor*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &Redactor::shared(); });
    threads.clear();
    for (auto* instance : seen)
        EXPECT_EQ(instance, &Redactor::shared());
}

TEST(RedactorTest, TruncatesAtCharacterBoundaries) {
    struct TruncationCase {
        const char* label;
        std::string text;
        std::size_t maxBytes;
        TruncatedText expected;
    };
    const auto note = [](int more) {
        return "\n… [output truncated: " + std::to_string(more) + " more bytes]";
    };
    const std::vector<TruncationCase> cases{
        {"ascii", "hello world!", 5, {"hello" + note(7), true}},
        {"fits", "hello", 5, {"hello", false}},
        {"empty", "", 0, {"", false}},
        {"zero budget", "abc", 0, {note(3), true}},
        {"inside a two-byte character", "aé", 2, {"a" + note(1), true}},
        {"inside a combined character", "e\u0301x", 1, {note(3), true}},
        {"after a combined character", "e\u0301x", 3, {"e\u0301" + note(1), true}},
        {"inside CR LF", "a\r\nb", 2, {"a" + note(2), true}},
        {"inside a family emoji", "ab👨‍👩‍👧cd", 10, {"ab" + note(12), true}},
        {"between two flags", "🇩🇪🇫🇷", 10, {"🇩🇪" + note(6), true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncated(c.text, c.maxBytes), c.expected) << c.label;

    std::string big(100000, 'x');
    big += "é\u0301";
    const auto cut = truncated(big, 100001);
    EXPECT_TRUE(cut.text == std::string(100000, 'x') + note(3)) << "far into a long text";
}

TEST(LineRedactorTest, RedactsWholeLinesAcrossChunks) {
    Redactor redactor;
    redactor.registerSecret("abcd1234XYZ");
    LineRedactor lines(redactor);
    EXPECT_EQ(lines.push("first abcd12"), "");
    EXPECT_EQ(lines.push("34XYZ line\npassw"), "first " + R + " line\n");
    EXPECT_EQ(lines.push("ord: hunter22\r\nlast"), "password: " + R + "\r\n");
    EXPECT_EQ(lines.finish(), "last");
    EXPECT_EQ(lines.finish(), "");
}

TEST(LineRedactorTest, HoldsPrivateKeyBlockUntilItCloses) {
    LineRedactor lines(Redactor::shared());
    EXPECT_EQ(lines.push("key follows\n-----BEGIN RSA PRIVATE KEY-----\n"), "key follows\n");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(lines.push("MIIEowIBAAKCAQEA0123456789abcdef\n"), "");
    EXPECT_EQ(lines.push("-----END RSA PRIVATE KEY-----\ndone\n"), R + "\ndone\n");
    EXPECT_EQ(lines.push("-----BEGIN PRIVATE KEY----- x -----END PRIVATE KEY-----\n"), R + "\n");
}

TEST(LineRedactorTest, ReleasesOverlongHeldText) {
    LineRedactor lines(Redactor::shared(), 16);
    EXPECT_EQ(lines.push("0123456789"), "");
    EXPECT_EQ(lines.push("0123456789"), "01234567890123456789");
    EXPECT_EQ(lines.push("-----BEGIN PRIVATE KEY-----\nabc\n"),
              "-----BEGIN PRIVATE KEY-----\nabc\n");
}

} // namespace
} // namespace tarq
