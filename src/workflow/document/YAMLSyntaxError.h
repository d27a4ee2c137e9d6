#pragma once

#include <stdexcept>
#include <string>

namespace tarq::workflow {

// The one error YAMLParser throws: what is not supported or malformed, and
// where. `what()` is the message alone; the codec adds the position when it
// turns the error into a "syntax" diagnostic.
class YAMLSyntaxError : public std::runtime_error {
public:
    YAMLSyntaxError(std::string message, int line, int column)
        : std::runtime_error(message), message(std::move(message)), line(line), column(column)
    {
    }

    std::string message;
    int line;   // from 1
    int column; // from 1, in Unicode scalars
};

} // namespace tarq::workflow
