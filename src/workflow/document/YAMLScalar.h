#pragma once

#include "workflow/document/YNode.h"

#include <string_view>

namespace tarq::workflow {

// What an unquoted scalar means. The reader resolves every plain scalar with it
// and the canonical writer asks it whether a string can be written without
// quotes, so both agree.
struct YAMLScalar {
    // Exact spellings only: "", "~" and null/Null/NULL are null; true/True/TRUE
    // and false/False/FALSE are booleans; .inf/.nan spellings are doubles;
    // decimal integers without a leading zero are int (double beyond 64 bits);
    // decimal floats with a "." or an exponent are double. Everything else
    // ("yes", "007", "0x1F", "1_000", "1e") is the text unchanged.
    static YNode::Value resolvePlain(std::string_view text);

    // False when resolvePlain surely gives the text back: the null and
    // boolean spellings are "", "~" and words of four letters starting with
    // n, N, t or T or of five starting with f or F; every number starts with a
    // digit or one of ".+-". Lets a writer skip resolving most strings.
    // Inline: the writers ask it of every string they write.
    static bool mayResolveToNonString(std::string_view text) noexcept
    {
        if (text.empty())
            return true;
        switch (text.front()) {
        case '~':
            return text.size() == 1;
        case 'n': case 'N': case 't': case 'T':
            return text.size() == 4;
        case 'f': case 'F':
            return text.size() == 5;
        case '.': case '+': case '-':
            return true;
        default:
            return text.front() >= '0' && text.front() <= '9';
        }
    }
};

} // namespace tarq::workflow
