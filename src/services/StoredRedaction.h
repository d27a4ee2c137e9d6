#pragma once

#include "core/JSONValue.h"

namespace tarq::services {

// `value` with every string passed through the shared redactor, keys and
// structure untouched, for records the store keeps on disk. Unlike the
// redactor's own JSON form it hides no member by its key, so records with
// members such as "tokens" still read back.
JSONValue redactedForStorage(JSONValue value);

} // namespace tarq::services
