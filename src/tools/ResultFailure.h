#pragma once

#include "core/ToolResult.h"

#include <exception>

namespace tarq::tools {

// An error that ends a call with a result of its own (status, failure code,
// output), for a failure a tool finds where it cannot return a result: while
// it states its requirements. The executor answers the call with result().
class ResultFailure : public std::exception {
public:
    virtual ToolResult result() const = 0;
};

} // namespace tarq::tools
