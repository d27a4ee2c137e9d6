#include "services/StoredRedaction.h"

#include "core/Redactor.h"

namespace tarq::services {
namespace {

void redactInPlace(JSONValue& value, const Redactor& redactor) {
    if (const std::string* text = value.asString()) {
        value = JSONValue(redactor.redact(*text));
    } else if (auto* array = value.asArray()) {
        for (auto& element : *array)
            redactInPlace(element, redactor);
    } else if (auto* object = value.asObject()) {
        for (auto& [key, member] : *object)
            redactInPlace(member, redactor);
    }
}

} // namespace

JSONValue redactedForStorage(JSONValue value) {
    redactInPlace(value, Redactor::shared());
    return value;
}

} // namespace tarq::services
