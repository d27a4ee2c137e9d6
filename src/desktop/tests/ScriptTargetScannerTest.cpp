#include "desktop/ScriptTargetScanner.h"

#include "core/ToolError.h"

#include <gtest/gtest.h>

namespace tarq::desktop {
namespace {

using Strings = std::vector<std::string>;

struct ScanCase {
    const char* label;
    ScriptLanguage language;
    std::string script;
    Strings applications;
    Strings bundleIDs;
    Strings dynamic; // prefixes of the expected sentences, in order
};

void expectScan(const ScanCase& row) {
    const ScriptScan scan = ScriptTargetScanner::scan(row.script, row.language);
    EXPECT_EQ(scan.applicationReferences, row.applications) << row.label;
    EXPECT_EQ(scan.bundleIDReferences, row.bundleIDs) << row.label;
    ASSERT_EQ(scan.dynamicConstructs.size(), row.dynamic.size()) << row.label;
    for (std::size_t i = 0; i < row.dynamic.size(); ++i)
        EXPECT_EQ(scan.dynamicConstructs[i].rfind(row.dynamic[i], 0), 0u)
            << row.label << ": " << scan.dynamicConstructs[i];
}

TEST(ScriptTargetScannerTest, FindsTargetsAndDynamicConstructs) {
    const std::vector<ScanCase> cases = {
        {"tell Finder", ScriptLanguage::applescript,
         "tell application \"Finder\" to get name of startup disk", {"Finder"}, {}, {}},
        {"short form, upper case", ScriptLanguage::applescript,
         "TELL APP \"Finder\" TO GET NAME OF STARTUP DISK", {"Finder"}, {}, {}},
        {"application id", ScriptLanguage::applescript,
         "tell application id \"org.gnome.Nautilus\" to activate", {}, {"org.gnome.Nautilus"}, {}},
        {"line comment, both forms", ScriptLanguage::applescript,
         "-- tell application \"Mail\"\n# application \"Safari\"\nreturn 1", {}, {}, {}},
        {"nested block comment", ScriptLanguage::applescript,
         "(* outer (* application \"Mail\" *) application \"Safari\" *) return 1", {}, {}, {}},
        {"comment ended by CR then code", ScriptLanguage::applescript,
         "-- note\rtell application \"Mail\" to quit\r\n-- x\r\ntell application \"Safari\"",
         {"Mail", "Safari"}, {}, {}},
        {"name only in a string", ScriptLanguage::applescript,
         "set x to \"tell application Mail\"", {}, {}, {}},
        {"variable target", ScriptLanguage::applescript, "tell application someName to quit", {},
         {}, {"an application chosen at run time (someName)"}},
        {"expression target", ScriptLanguage::applescript,
         "tell application (\"Fin\" & \"der\") to quit", {}, {}, {"an application chosen by an expression"}},
        {"harmless words", ScriptLanguage::applescript,
         "application PROCESS \"x\"\napplication support\nApplication Files", {}, {}, {}},
        {"current application then a command word", ScriptLanguage::applescript,
         "tell current application\nactivate\nend tell", {}, {}, {"an application chosen at run time (activate)"}},
        {"run script", ScriptLanguage::applescript, "run script \"1 + 1\"", {}, {},
         {"run script / load script"}},
        {"raw codes", ScriptLanguage::applescript,
         "\u00ABevent sysoexec\u00BB \"ls\"", {}, {}, {"raw \u00AB\u2026\u00BB codes"}},
        {"raw codes in a string are text", ScriptLanguage::applescript,
         "return \"\u00ABevent sysoexec\u00BB\"", {}, {}, {}},
        {"jxa literals", ScriptLanguage::jxa,
         "Application('Mail'); Application(\"Safari\"); Application(`Finder`)",
         {"Mail", "Safari", "Finder"}, {}, {}},
        {"jxa interpolated template", ScriptLanguage::jxa, "Application(`${name}`)", {}, {},
         {"Application(\u2026) with an interpolated template string"}},
        {"jxa alias", ScriptLanguage::jxa, "var A = Application; A('Mail')", {}, {},
         {"Application used with a non-literal argument"}},
        {"jxa eval", ScriptLanguage::jxa, "eval('1')", {}, {}, {"eval / Function"}},
        {"jxa Function without a call", ScriptLanguage::jxa, "var F = Function; F.call()", {}, {},
         {"eval / Function"}},
        {"jxa constructor", ScriptLanguage::jxa, "(1).constructor.constructor('x')()", {}, {},
         {"constructor / prototype"}},
        {"jxa Reflect", ScriptLanguage::jxa, "Reflect.apply(f, null, [])", {}, {},
         {"constructor / prototype"}},
        {"jxa computed member", ScriptLanguage::jxa,
         "var app = Application('Mail'); app['doShell' + 'Script']('ls')", {"Mail"}, {},
         {"computed member access"}},
        {"jxa string key is computed too", ScriptLanguage::jxa, "x[\"doShellScript\"]('ls')", {},
         {}, {"computed member access"}},
        {"jxa numeric index and array literals", ScriptLanguage::jxa,
         "var a = [1, 2]; a[0]; a[ 1 ]; return [a]", {}, {}, {}},
        {"jxa comment and string", ScriptLanguage::jxa,
         "// Application('Mail')\n/* Application('Safari') */ 'Application(x)'", {}, {}, {}},
        {"empty script", ScriptLanguage::applescript, "", {}, {}, {}},
    };
    for (const auto& row : cases)
        expectScan(row);
}

// Escapes, regular expressions and template interpolations must not hide an
// application from the reading, while divisions and ordinary expressions pass.
TEST(ScriptTargetScannerTest, EscapesRegularExpressionsAndInterpolationsHideNothing) {
    const auto js = ScriptLanguage::jxa;
    const std::string nonLiteral = "Application used with a non-literal argument";
    const std::string escape = "an escape sequence outside a string literal";
    const std::string unclear = "a slash that may start a regular expression or divide";
    const std::vector<ScanCase> cases = {
        {"escape in a name", js, R"(\u0041pplication("Mail").quit())", {}, {}, {escape}},
        {"braced escape in an alias", js, R"(var A = \u{41}pplication; A("Mail"))", {}, {},
         {escape}},
        {"quote inside a regular expression", js,
         R"(var r = /"/; var n = "Mail"; Application(n))", {}, {}, {nonLiteral}},
        {"quote inside a regular expression after a condition", js,
         R"(if (ok) /"/.test(s); var n = "Mail"; Application(n))", {}, {}, {nonLiteral}},
        {"regular expression with quotes, escapes and a class", js,
         R"(var r = /"/; s.replace(/[\\/"']+\//g, "-"); Application("Mail"))", {"Mail"}, {}, {}},
        {"regular expression after return", js,
         R"(function f(s) { return /'/.test(s) } Application("Mail"))", {"Mail"}, {}, {}},
        {"divisions", js,
         R"(var h = total / 2, s = "a/b"; var q = (a + b) / 2 / c; var r = x[1] / 3 + "/";)"
         R"( var d = 1./2; i++ / 2; Application("Mail"))",
         {"Mail"}, {}, {}},
        {"division after a brace followed by a plain text", js,
         "var o = {} / 2; Application('Mail')", {"Mail"}, {}, {}},
        {"regular expression or division after a brace", js,
         R"(function f() {} /"/.test(s); var n = "Mail"; Application(n))", {}, {},
         {nonLiteral, unclear}},
        {"regular expression or division after a postfix increment", js,
         R"(a+++/"/; var n = "Mail"; Application(n))", {}, {}, {nonLiteral, unclear}},
        {"interpolation is code", js, "var s = `${Application(n).quit()}`", {}, {}, {nonLiteral}},
        {"literal target inside an interpolation", js,
         "var s = `name: ${Application(\"Mail\").name()}`", {"Mail"}, {}, {}},
        {"backquote inside an interpolation's string", js, "var s = `${\"`\"}`; Application(n)",
         {}, {}, {nonLiteral}},
    };
    for (const auto& row : cases)
        expectScan(row);

    // Slashes that never close are read ahead within a bound, past which the
    // script is refused rather than read again for every slash.
    std::string unclosed;
    for (int i = 0; i < 30000; ++i)
        unclosed += "(/[";
    expectScan({"unclosed regular expressions", js, unclosed, {}, {}, {unclear}});
    // Interpolations are read as code only so deep; deeper ones refuse the script.
    std::string nested;
    for (int i = 0; i < 50000; ++i)
        nested += "`${";
    expectScan({"deeply nested templates", js, nested, {}, {}, {"template literals nested too deeply"}});
}

TEST(ScriptTargetScannerTest, SetsTheFacilityFlags) {
    using L = ScriptLanguage;
    const auto as = [](const std::string& s) { return ScriptTargetScanner::scan(s, L::applescript); };
    const auto js = [](const std::string& s) { return ScriptTargetScanner::scan(s, L::jxa); };

    auto scan = as("set the clipboard to \"x\"");
    EXPECT_TRUE(scan.writesClipboard);
    EXPECT_FALSE(scan.readsClipboard);
    scan = as("return the clipboard");
    EXPECT_TRUE(scan.readsClipboard);
    EXPECT_FALSE(scan.writesClipboard);
    scan = as("set  the clipboard to \"x\""); // two spaces escape the removal
    EXPECT_TRUE(scan.writesClipboard);
    EXPECT_TRUE(scan.readsClipboard);
    EXPECT_TRUE(as("do shell script \"ls\"").usesShell);
    EXPECT_TRUE(as("use framework \"Foundation\"").usesObjCBridge);
    EXPECT_TRUE(as("read POSIX file \"/etc/hosts\"").usesFileIO);
    EXPECT_TRUE(as("open location \"https://x\"").opensLocation);
    EXPECT_TRUE(as("tell me to activate").usesCurrentApplication);

    scan = js("var app = Application.currentApplication(); app.includeStandardAdditions = true");
    EXPECT_TRUE(scan.usesCurrentApplication);
    EXPECT_TRUE(scan.usesStandardAdditions);
    EXPECT_TRUE(scan.dynamicConstructs.empty());
    EXPECT_TRUE(scan.reachesShell());
    EXPECT_FALSE(scan.needsShellRuntime());
    scan = js("$.system('ls')");
    EXPECT_TRUE(scan.usesShell);
    EXPECT_TRUE(scan.usesObjCBridge);
    EXPECT_TRUE(js("$.NSString").usesObjCBridge);
}

TEST(ScriptTargetScannerTest, MasksLiteralsWithEscapesAndKeepsUnterminatedOnes) {
    auto masked = ScriptTargetScanner::maskAppleScript("a \"x\\\"y\" b \"open");
    EXPECT_EQ(masked.text, "a \"0\" b \"1\"");
    EXPECT_EQ(masked.literals, (Strings{"x\"y", "open"}));
    masked = ScriptTargetScanner::maskJavaScript("f(`a${b}`, 'c\nd')");
    EXPECT_EQ(masked.text, "f(\"0\", \"1\"d\"2\"\n;b\n;");
    EXPECT_EQ(masked.interpolated, (std::set<std::size_t>{0}));
    masked = ScriptTargetScanner::maskJavaScript("x = '");
    EXPECT_EQ(masked.literals, (Strings{""}));
    // A placeholder beyond the literal list (only from a hand-built text) is ignored.
    ScriptTargetScanner::Masked handBuilt{"tell application \"7\"", {"Mail"}, {}};
    EXPECT_TRUE(ScriptTargetScanner::scanMaskedAppleScript(handBuilt).applicationReferences.empty());
}

std::optional<std::string> resolveKnown(std::string_view reference) {
    if (reference == "Mail")
        return "org.gnome.Evolution";
    return std::nullopt;
}
std::string canonicalKnown(std::string_view id) {
    return id == "org.gnome.evolution" ? "org.gnome.Evolution" : std::string(id);
}

TEST(ScriptTargetScannerTest, VerifiesTargetsAgainstTheDeclaration) {
    const auto verify = [](const std::string& script, ScriptLanguage language,
                           const Strings& declared) {
        return ScriptTargetScanner::verifiedTargets(ScriptTargetScanner::scan(script, language),
                                                    declared, resolveKnown, canonicalKnown);
    };
    const auto refusal = [&](const std::string& script, const Strings& declared) {
        try {
            verify(script, ScriptLanguage::applescript, declared);
        } catch (const ToolError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };

    EXPECT_EQ(verify("tell application \"Mail\" to quit", ScriptLanguage::applescript,
                     {" org.gnome.evolution ", "ORG.GNOME.EVOLUTION"}),
              Strings{"org.gnome.Evolution"});
    EXPECT_EQ(verify("", ScriptLanguage::applescript, {"a.b"}), Strings{"a.b"});
    EXPECT_EQ(verify("tell application \"a.b\" to quit", ScriptLanguage::applescript, {"A.B"}),
              Strings{"A.B"});
    EXPECT_EQ(verify("return 1", ScriptLanguage::applescript, {std::string(255, 'a')}).size(), 1u);

    EXPECT_EQ(refusal("tell application someName to quit", {}).rfind(
                  "The script cannot be verified statically: an application chosen at run time "
                  "(someName). Address applications",
                  0),
              0u);
    EXPECT_EQ(refusal("return 1", {"has space"}),
              "targets: \"has space\" is not a valid bundle identifier");
    EXPECT_EQ(refusal("return 1", {std::string(256, 'a')}),
              "targets: \"" + std::string(256, 'a') + "\" is not a valid bundle identifier");
    EXPECT_EQ(refusal("tell application id \"x.y\" to quit\ntell application \"Nope\"", {}),
              "The script addresses application id \"x.y\", which is not listed in targets.");
    EXPECT_EQ(refusal("tell application \"Nope\" to quit", {}),
              "The script addresses application \"Nope\", which could not be resolved to an "
              "installed application. Use its bundle identifier.");
    EXPECT_EQ(refusal("tell application \"Mail\" to quit", {"org.gnome.Nautilus"}),
              "The script addresses \"Mail\" (org.gnome.Evolution), which is not listed in "
              "targets.");
}

} // namespace
} // namespace tarq::desktop
