#pragma once

#include "core/JSONValue.h"

#include <string>
#include <string_view>

namespace tarq::workflow {

// The scalar rules of the canonical writers: when a string may stand plain,
// when it becomes a literal block, and how it is quoted. Every decision agrees
// with YAMLParser, so what the writers produce reads back to the same value.
// Characters are Unicode code points; ill-formed UTF-8 counts as U+FFFD. Pure
// functions, callable from any thread.
struct ScalarText {
    // A double-quoted text that is valid both in YAML and in JSON: tab, line
    // feed, carriage return, the double quote and the backslash take their
    // short escapes; other controls, U+007F to U+00A0, U+2028, U+2029 and
    // U+FEFF are written "\uXXXX" (upper-case hexadecimal); everything else,
    // non-ASCII included, stands as itself.
    static std::string quoted(std::string_view text);
    static void appendQuoted(std::string& out, std::string_view text);

    // Whether the string can be written as a literal block ("|" or "|-"): it
    // holds a line feed and does not end with two, its first line is not empty
    // and does not begin with a space, no line ends with a space, and no line
    // holds a tab, a carriage return or another special character.
    static bool isLiteralEligible(std::string_view text);

    // Whether the string can be written without quotes. In flow context no ":"
    // and none of ",[]{}" may occur; in block context every ":" must be
    // followed by a character other than a space. A value (key false) must also
    // read back as a string, so "true", "12" and ".inf" are quoted. Keys are
    // never resolved, but "<<" is quoted because the reader refuses it as a
    // block key.
    static bool isPlainSafe(std::string_view text, bool flow, bool key);

    // Whether a mapping key is written plain: isPlainSafe for a key, settled
    // at once for a word (an ASCII letter, then letters and digits).
    static bool isPlainKey(std::string_view key);
    // A mapping key as written: plain when the key rule allows, else quoted.
    static void appendKey(std::string& out, std::string_view key);

    // The one-line text of a scalar: true/false, decimal integers, the
    // shortest round-trip text of a finite double (keeping a fraction or an
    // exponent, so it reads back as a double), .nan/.inf/-.inf, strings plain
    // or quoted, null, and the compact JSON of an array or object.
    static std::string yaml(const JSONValue& value, bool flow);
    // The text of a string scalar: plain when isPlainSafe allows, else quoted.
    static void appendString(std::string& out, std::string_view text, bool flow);
    static void appendYAML(std::string& out, const JSONValue& value, bool flow);

    // A finite double's text, shared by the YAML and the JSON writer.
    static void appendDouble(std::string& out, double value);
};

} // namespace tarq::workflow
