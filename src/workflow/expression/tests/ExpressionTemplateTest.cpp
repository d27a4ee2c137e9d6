#include "workflow/expression/ExpressionTemplate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>

namespace tarq::workflow {

void PrintTo(const TemplateSegment& segment, std::ostream* out) {
    if (const auto* text = std::get_if<TemplateSegment::Text>(&segment.value))
        *out << "text(" << text->text << ")";
    else
        *out << "expr(" << std::get<TemplateSegment::Expression>(segment.value).source << " @"
             << std::get<TemplateSegment::Expression>(segment.value).offset << ")";
}

namespace {

TemplateSegment text(std::string value) { return {TemplateSegment::Text{std::move(value)}}; }
TemplateSegment part(std::string source, std::int64_t offset) {
    return {TemplateSegment::Expression{std::move(source), offset}};
}

TEST(ExpressionTemplateTest, SplitsTextAndParts) {
    struct Case {
        std::string source;
        std::vector<TemplateSegment> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"abc", {text("abc")}},
        {"Hello ${{ params.name }}!", {text("Hello "), part(" params.name ", 9), text("!")}},
        {"$${{ x }}", {text("${{ x }}")}},
        {"$$${{ x }}", {text("$${{ x }}")}},
        {"${{ '}}' }}", {part(" '}}' ", 3)}},
        {R"(${{ "a\"}}" }})", {part(R"( "a\"}}" )", 3)}},
        {"${{ a }}${{ b }}", {part(" a ", 3), part(" b ", 11)}},
        {"${{ a }}}", {part(" a ", 3), text("}")}},
        {"${{}}", {part("", 3)}},
        {"a ${ b {{ c }} $", {text("a ${ b {{ c }} $")}},
        {"x${", {text("x${")}},
        // Offsets count characters: "é" as e + combining accent is one.
        {"e\xCC\x81 ${{ x }}", {text("e\xCC\x81 "), part(" x ", 5)}},
        {"a\r\n${{ x }}", {text("a\r\n"), part(" x ", 5)}},
        {"\r${{ x }}\n", {text("\r"), part(" x ", 4), text("\n")}},
        // A "{" carrying a combining mark is another character.
        {"${\xCC\x81{ x }}", {text("${\xCC\x81{ x }}")}},
        {"\xC3\xA9${{ '\xC3\xA9}}' }}", {text("\xC3\xA9"), part(" '\xC3\xA9}}' ", 4)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExpressionTemplate::segments(c.source), c.expected) << c.source;
        // parts() views the same sources as segments() copies.
        std::vector<TemplateSegment> parts;
        for (const auto& p : ExpressionTemplate::parts(c.source))
            parts.push_back(part(std::string(p.source), p.offset));
        std::vector<TemplateSegment> expected;
        std::copy_if(c.expected.begin(), c.expected.end(), std::back_inserter(expected), [](const auto& segment) {
            return std::holds_alternative<TemplateSegment::Expression>(segment.value);
        });
        EXPECT_EQ(parts, expected) << c.source;
    }
}

TEST(ExpressionTemplateTest, ReportsAnUnclosedPartAtItsDollar) {
    struct Case {
        const char* source;
        std::int64_t offset;
    };
    const Case cases[] = {{"${{ a", 0},          {"x ${{", 2},         {"${{ 'a }}", 0},
                          {"${{ a }} ${{ b", 9}, {"\xC3\xA9 ${{ a", 2}, {"a\r\n${{ '\\'}}", 2}};
    for (const auto& c : cases) {
        try {
            ExpressionTemplate::parts(c.source);
            ADD_FAILURE() << c.source << " split into parts";
        } catch (const WorkflowExpressionError& error) {
            EXPECT_EQ(error.offset, c.offset) << c.source;
        }
        try {
            ExpressionTemplate::segments(c.source);
            ADD_FAILURE() << c.source << " split";
        } catch (const WorkflowExpressionError& error) {
            EXPECT_EQ(error.message, "unterminated '${{' (missing '}}')") << c.source;
            EXPECT_EQ(error.offset, c.offset) << c.source;
        }
    }
}

} // namespace
} // namespace tarq::workflow
