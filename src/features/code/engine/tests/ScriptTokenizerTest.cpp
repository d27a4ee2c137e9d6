#include "features/code/engine/SyntaxTokenizer.h"

#include "features/code/engine/tests/TokenTestSupport.h"

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using testing::endStates;
using testing::tokensOf;
using V = std::vector<std::string>;
using L = std::vector<LineState>;
using line_state::BlockComment;
using line_state::Heredoc;
using line_state::Normal;
using line_state::String;

struct Case {
    const char* label;
    CodeLanguage language;
    const char* text;
    V tokens;
};

TEST(ScriptTokenizerTest, ColoursScriptLines) {
    const Case cases[] = {
        {"python raw prefix", CodeLanguage::python, "x = r'\\d+' + 1", {"string r'\\d+'", "number 1"}},
        {"python escaped quote", CodeLanguage::python, "'a\\'b' c", {"string 'a\\'b'"}},
        {"python prefixes", CodeLanguage::python, "f'x' rb'y' if", {"string f'x'", "string rb'y'", "keyword if"}},
        {"python def", CodeLanguage::python, "def run():", {"keyword def", "function run"}},
        {"python class", CodeLanguage::python, "class Job(Base):", {"keyword class", "type Job"}},
        {"python decorator", CodeLanguage::python, "@app.route('/')", {"attribute @app.route", "string '/'"}},
        {"python builtins and members", CodeLanguage::python, "print(x.strip(), x.y, None) # c",
         {"function print", "function strip", "constant None", "comment # c"}},
        {"python numbers", CodeLanguage::python, "0x1F 1_000.5e-3 a1 2e", {"number 0x1F", "number 1_000.5e-3", "number 2"}},
        {"bash string variables", CodeLanguage::bash, "echo \"$HOME/${x}\"",
         {"function echo", "string \"", "variable $HOME", "string /", "variable ${x}", "string \""}},
        {"bash hash boundary", CodeLanguage::bash, "a#b", {}},
        {"bash hash comment", CodeLanguage::bash, "a #b", {"comment #b"}},
        {"bash command substitution", CodeLanguage::bash, "x=$(cmd) $1 $@ $", {"variable $1", "variable $@"}},
        {"bash function", CodeLanguage::bash, "function deploy {", {"keyword function", "function deploy"}},
        {"bash here-string", CodeLanguage::bash, "cat <<< $x", {"function cat", "variable $x"}},
        {"bash single quotes raw", CodeLanguage::bash, "'a\\' b", {"string 'a\\'"}},
        {"applescript handler", CodeLanguage::applescript, "on run argv", {"keyword on", "function run"}},
        {"applescript case", CodeLanguage::applescript, "TELL application \"Finder\"",
         {"keyword TELL", "keyword application", "string \"Finder\""}},
        {"applescript dash comment", CodeLanguage::applescript, "x -- y", {"comment -- y"}},
        {"applescript hash first", CodeLanguage::applescript, "# c", {"comment # c"}},
        {"applescript hash later", CodeLanguage::applescript, "x # c", {}},
        {"applescript return", CodeLanguage::applescript, "return", {"keyword return"}},
        {"swift interpolation", CodeLanguage::swift, "let s = \"a \\(f(\")\")) b\" + t",
         {"keyword let", "string \"a \\(f(\")\")) b\""}},
        {"swift directive", CodeLanguage::swift, "#if DEBUG", {"keyword #if", "type DEBUG"}},
        {"swift call of a type", CodeLanguage::swift, "String(x)", {"type String"}},
        {"swift member call", CodeLanguage::swift, "x.count() + x.count", {"function count"}},
        {"swift func and struct", CodeLanguage::swift, "func go() struct Box",
         {"keyword func", "function go", "keyword struct", "type Box"}},
        {"swift attribute", CodeLanguage::swift, "@MainActor final", {"attribute @MainActor", "keyword final"}},
        {"js division", CodeLanguage::javascript, "a = b / c / d", {}},
        {"js regex", CodeLanguage::javascript, "x = /a[/]b/gi;", {"string /a[/]b/gi"}},
        {"js regex after return", CodeLanguage::javascript, "return /x/", {"keyword return", "string /x/"}},
        {"js lone slash", CodeLanguage::javascript, "(/ x", {}},
        {"js unclosed class, then a literal", CodeLanguage::javascript, "(/[ (/x/ (/[/", {"string /x/"}},
        {"js escaped slashes", CodeLanguage::javascript, "(/\\/[\\]/]x/ y", {"string /\\/[\\]/]x/"}},
        {"js block comment inline", CodeLanguage::javascript, "a /* b */ null", {"comment /* b */", "constant null"}},
        {"js declarations", CodeLanguage::javascript, "class A extends B", {"keyword class", "type A", "keyword extends"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokensOf(c.text, c.language), c.tokens) << c.label;
}

TEST(ScriptTokenizerTest, CarriesOpenConstructsToTheNextLine) {
    struct StateCase {
        const char* label;
        CodeLanguage language;
        const char* text;
        L states;
        V tokens;
    };
    const StateCase cases[] = {
        {"python triple quote", CodeLanguage::python, "x = '''a\nb\nc''' + 1",
         {String{u"'''"}, String{u"'''"}, Normal{}},
         {"string '''a", "string b", "string c'''", "number 1"}},
        {"python single-line string", CodeLanguage::python, "'open\nx", {Normal{}, Normal{}}, {"string 'open"}},
        {"swift triple quote", CodeLanguage::swift, "\"\"\"\n\"\"\"", {String{u"\"\"\""}, Normal{}},
         {"string \"\"\"", "string \"\"\""}},
        {"bash single quote", CodeLanguage::bash, "echo 'a\nb\\' $x", {String{u"'"}, Normal{}},
         {"function echo", "string 'a", "string b\\'", "variable $x"}},
        {"bash double quote", CodeLanguage::bash, "\"a\n$b\"", {String{u"\""}, Normal{}},
         {"string \"a", "variable $b", "string \""}},
        {"js backtick", CodeLanguage::javascript, "`a\nb` + c", {String{u"`"}, Normal{}},
         {"string `a", "string b`"}},
        {"js comments do not nest", CodeLanguage::javascript, "/* /* */", {Normal{}}, {"comment /* /* */"}},
        {"swift comments nest", CodeLanguage::swift, "/* /* */\nb */ x", {BlockComment{1}, Normal{}},
         {"comment /* /* */", "comment b */"}},
        {"applescript nested comment", CodeLanguage::applescript, "(* a\n(* b *)\n\nc *) x",
         {BlockComment{1}, BlockComment{1}, BlockComment{1}, Normal{}},
         {"comment (* a", "comment (* b *)", "comment c *)"}},
        {"bash two here-documents", CodeLanguage::bash, "cat <<A <<-'B'\nbody\nA\n\t\tB\r\necho",
         {Heredoc{{{u"A", false}, {u"B", true}}}, Heredoc{{{u"A", false}, {u"B", true}}},
          Heredoc{{{u"B", true}}}, Normal{}, Normal{}},
         {"function cat", "op <<", "constant A", "op <<-", "constant 'B'", "string body",
          "constant A", "constant B", "function echo"}},
        {"bash tabs need <<-", CodeLanguage::bash, "cat <<EOF\n\tEOF\nEOF\r",
         {Heredoc{{{u"EOF", false}}}, Heredoc{{{u"EOF", false}}}, Normal{}},
         {"function cat", "op <<", "constant EOF", "string \tEOF", "constant EOF"}},
        {"open string forgets here-documents", CodeLanguage::bash, "cat <<A \"x", {String{u"\""}},
         {"function cat", "op <<", "constant A", "string \"x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(endStates(c.text, c.language), c.states) << c.label;
        EXPECT_EQ(tokensOf(c.text, c.language), c.tokens) << c.label;
    }
}

} // namespace
} // namespace tarq::features::code
