#include "providers/HTTPMessage.h"

#include "core/JSONValue.h"

#include <algorithm>

namespace tarq::providers {

bool sameHeaderName(std::string_view lhs, std::string_view rhs) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::ranges::equal(lhs, rhs, [&](char a, char b) { return lower(a) == lower(b); });
}

void HTTPHeaders::add(std::string name, std::string value) {
    m_fields.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::set(std::string_view name, std::string value) {
    std::erase_if(m_fields, [&](const Field& field) { return sameHeaderName(field.first, name); });
    m_fields.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto& [fieldName, fieldValue] : m_fields)
        if (sameHeaderName(fieldName, name))
            return fieldValue;
    return std::nullopt;
}

HTTPRequest HTTPRequest::get(std::string url) {
    HTTPRequest request;
    request.url = std::move(url);
    return request;
}

HTTPRequest HTTPRequest::postJSON(std::string url, const JSONValue& body) {
    HTTPRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.add("Content-Type", "application/json");
    request.body = body.serialized();
    return request;
}

} // namespace tarq::providers
