#include "core/RunEvent.h"

#include "core/Redactor.h"

namespace tarq {

RunEvent RunEvent::redacted(const Redactor& redactor) const {
    return {id,
            runID,
            seq,
            timestamp,
            kind,
            stepID,
            redactor.redact(text),
            redactor.redactStrings(data)};
}

} // namespace tarq
