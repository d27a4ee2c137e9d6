#pragma once

#include "features/code/engine/CompletionCatalog.h"
#include "features/code/engine/CompletionContext.h"
#include "features/code/engine/CompletionItem.h"

#include "core/JSONValue.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::features::code {

// The vocabulary of the workflow format and the rules that turn a completion
// context into the ranked items of the completion list. Tables are built once;
// every function is pure and may be called from any thread.
struct CompletionEngine {
    CompletionEngine() = delete;

    // A name and its documentation.
    using Entry = std::pair<std::u16string_view, std::u16string_view>;

    static const std::vector<Entry>& stepKinds(); // the 16 kinds, in order
    // A kind's own fields; six kinds have none.
    static const std::map<std::u16string_view, std::vector<Entry>>& kindFields();
    static const std::vector<Entry>& commonStepFields();
    // Keys of the known mappings by parent; "" is the document root.
    static const std::map<std::u16string_view, std::vector<Entry>>& mappingKeys();
    static const std::vector<Entry>& expressionRootDocs();
    // The members of a step's result, after "steps.<id>.".
    static const std::vector<Entry>& stepResultMembers();

    // The items for a context, those whose label starts with the prefix first,
    // then those that contain it (ignoring case), each group in table order.
    // Nothing for None, and nothing when the only match is the prefix itself.
    static std::vector<CompletionItem> candidates(const CompletionContext& context,
                                                  const CompletionCatalog& catalog);

    // The property names of an object schema in the order they are offered:
    // the names of its "required" list that are properties, in that list's
    // order, then the others ascending. Empty without a "properties" object.
    struct PropertyOrder {
        std::vector<std::string> names;
        std::size_t requiredCount = 0; // the leading names that are required
    };
    static PropertyOrder propertyOrder(const JSONValue& schema);

    // A short type text of a JSON-schema node: "[string]" for an array of
    // strings, "a | b" for a string enum, the type, "any" without a type
    // string, "" for no node.
    static std::string typeDescription(const JSONValue* node);
};

} // namespace tarq::features::code
