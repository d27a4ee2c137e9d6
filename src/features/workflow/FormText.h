#pragma once

#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarq::features::workflow {

// Readers of the text a person types into the studio's forms, shared by the
// argument form and the run parameter form so both read a number, a whole
// number, JSON or a list the same way. Pure, any thread. Each reads the whole
// text and gives nothing when any of it does not fit; none trims.
class FormText {
public:
    FormText() = delete;

    // An optional "+" or "-" then decimal digits, within the signed 64-bit
    // range: no point, no exponent, no spaces.
    static std::optional<std::int64_t> wholeNumber(std::string_view text);

    // A floating-point number in C's notation whatever the process locale:
    // sign, exponent, "inf" and "nan" included; out-of-range values become
    // infinities or zero. Leading white space is refused.
    static std::optional<double> cNumber(std::string_view text);

    // A person's decimal number. A comma is the decimal point only when it is
    // the text's one separator and is not followed by exactly three digits:
    // "1,5" is 1.5, while "1,000", "1.000,5" and "1,2,3" are refused rather
    // than guessed. Infinities and NaN refused.
    static std::optional<double> decimalNumber(std::string_view text);

    // Any JSON text.
    static std::optional<JSONValue> json(std::string_view text);

    // `text` without spaces and tabs at either end.
    static std::string_view trimmedSpacesAndTabs(std::string_view text);

    // A plain list: the pieces between line feeds and commas, each without
    // spaces and tabs at its ends, blank pieces dropped; views into `text`.
    static std::vector<std::string_view> listPieces(std::string_view text);
};

} // namespace tarq::features::workflow
