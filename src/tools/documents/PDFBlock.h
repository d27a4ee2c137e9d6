#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::tools {

// One block of a report written in the Markdown-like markup of
// "documents.renderPDF". Inline markup (bold, italic, code spans) stays in the
// texts; the composer styles it.
struct PDFBlock {
    struct Heading {
        int level = 1; // 1 to 4
        std::string text;
        bool operator==(const Heading&) const = default;
    };
    struct Paragraph {
        std::string text;
        bool operator==(const Paragraph&) const = default;
    };
    struct Bullet {
        std::string marker; // "•", or the item's own number such as "3." or "3)"
        std::string text;
        bool operator==(const Bullet&) const = default;
    };
    struct Code {
        std::string text;
        bool operator==(const Code&) const = default;
    };
    struct Table {
        std::vector<std::vector<std::string>> rows;
        bool hasHeader = false;
        bool operator==(const Table&) const = default;
    };
    struct Image {
        std::string alt;
        std::string path; // as written
        bool operator==(const Image&) const = default;
    };
    struct Rule {
        bool operator==(const Rule&) const = default;
    };
    std::variant<Heading, Paragraph, Bullet, Code, Table, Image, Rule> value;
    bool operator==(const PDFBlock&) const = default;

    // The blocks of `content`, line by line; never fails.
    static std::vector<PDFBlock> parse(std::string_view content);
};

} // namespace tarq::tools
