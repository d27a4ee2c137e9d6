#pragma once

#include "workflow/expression/Expr.h"
#include "workflow/expression/WorkflowExpressionError.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarq::workflow {

// A field text split and parsed once, ready to be evaluated again and again.
// Immutable once built, so one may be shared between threads.
struct ParsedField {
    // One piece in text order: literal text ("$${{" already turned into "${{"),
    // the tree of an expression, or the syntax error of an expression. The
    // error is kept rather than thrown so that evaluation reports it only on
    // reaching that piece, exactly as parsing each part on demand would.
    using Piece = std::variant<std::string, Expr, WorkflowExpressionError>;
    std::vector<Piece> pieces;

    // The pieces of a template text (one that holds "${{"), its expressions'
    // offsets counted in the whole text. Throws the template splitter's error
    // for a part that is never closed.
    static ParsedField ofTemplate(std::string_view text);
    // One piece: the tree of a bare expression, or its syntax error. Never throws.
    static ParsedField ofExpression(std::string_view text);
};

// Parsed fields kept by their text, so that a workflow evaluating the same
// field for every item or run parses it once. Holds at most `capacity` texts
// and drops the least recently used; a text longer than kMaxTextBytes is
// parsed on every call and not kept. Callable from any thread: the lock is held
// to look up and to insert, never while parsing. A failure to parse (only
// ofTemplate throws) is rethrown and not kept.
class ExpressionCache {
public:
    using Parser = ParsedField (*)(std::string_view text);

    static constexpr std::size_t kMaxTextBytes = 4096;

    ExpressionCache(std::size_t capacity, Parser parser);
    ExpressionCache(const ExpressionCache&) = delete;
    ExpressionCache& operator=(const ExpressionCache&) = delete;

    // The parsed form of `text`, from the cache or parsed now. The result
    // stays valid after it is dropped from the cache.
    std::shared_ptr<const ParsedField> get(std::string_view text);

    std::size_t size() const;

private:
    struct Entry {
        std::string text;
        std::shared_ptr<const ParsedField> parsed;
    };

    const std::size_t m_capacity;
    const Parser m_parser;
    mutable std::mutex m_mutex; // guards m_entries and m_index
    std::list<Entry> m_entries; // most recently used first
    // Keys view the texts of m_entries, whose nodes never move.
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_index;
};

} // namespace tarq::workflow
