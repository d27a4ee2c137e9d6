#include "workflow/expression/ExpressionCache.h"

#include "workflow/expression/ExpressionParser.h"
#include "workflow/expression/ExpressionTemplate.h"

#include <cassert>

namespace tarq::workflow {

namespace {

ParsedField::Piece parsedPiece(std::string_view text, std::int64_t base) {
    try {
        return ExpressionParser::parse(text, base);
    } catch (const WorkflowExpressionError& error) {
        return error;
    }
}

} // namespace

ParsedField ParsedField::ofTemplate(std::string_view text) {
    ParsedField field;
    for (auto& segment : ExpressionTemplate::segments(text)) {
        if (auto* literal = std::get_if<TemplateSegment::Text>(&segment.value)) {
            field.pieces.emplace_back(std::move(literal->text));
            continue;
        }
        const auto& part = std::get<TemplateSegment::Expression>(segment.value);
        field.pieces.push_back(parsedPiece(part.source, part.offset));
    }
    return field;
}

ParsedField ParsedField::ofExpression(std::string_view text) {
    ParsedField field;
    field.pieces.push_back(parsedPiece(text, 0));
    return field;
}

ExpressionCache::ExpressionCache(std::size_t capacity, Parser parser) : m_capacity(capacity), m_parser(parser) {
    assert(capacity > 0 && "a cache that keeps nothing would parse on every call anyway");
}

std::shared_ptr<const ParsedField> ExpressionCache::get(std::string_view text) {
    if (text.size() > kMaxTextBytes)
        return std::make_shared<const ParsedField>(m_parser(text));
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_index.find(text); found != m_index.end()) {
            m_entries.splice(m_entries.begin(), m_entries, found->second);
            return found->second->parsed;
        }
    }
    auto parsed = std::make_shared<const ParsedField>(m_parser(text));
    std::lock_guard lock(m_mutex);
    // Another thread may have parsed the same text meanwhile; keep its entry.
    if (m_index.contains(text))
        return parsed;
    m_entries.push_front({std::string(text), parsed});
    m_index.emplace(m_entries.front().text, m_entries.begin());
    if (m_entries.size() > m_capacity) {
        m_index.erase(m_entries.back().text);
        m_entries.pop_back();
    }
    return parsed;
}

std::size_t ExpressionCache::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace tarq::workflow
