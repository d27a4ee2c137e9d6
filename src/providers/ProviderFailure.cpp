#include "providers/ProviderFailure.h"

#include "providers/Text.h"
#include "providers/Transport.h"

namespace tarq::providers {

ProviderFailure ProviderFailure::from(const HTTPResponseHead& response, std::string_view body) {
    ProviderFailure failure;
    failure.status = response.status;
    failure.retryAfterSeconds = Transport::retryAfter(response.headers);
    try {
        failure.json = JSONValue::parse(body);
    } catch (const JSONParseError&) {
        // an empty body, an HTML page or a document cut at the collection limit
    }
    failure.text = repairedUTF8(body.substr(0, kTextBytes));
    return failure;
}

} // namespace tarq::providers
