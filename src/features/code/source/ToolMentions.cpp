#include "features/code/source/ToolMentions.h"

#include <QRegularExpression>

namespace tarq::features::code {

std::vector<ToolMention> toolMentions(const QString& text) {
    // A YAML key "tool:" at a line's start, after "- " or inside a flow map;
    // the JSON member "tool" with a string value.
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:(?:^|[\s{,-])tool:[ \t]*["']?|"tool"\s*:\s*")([A-Za-z0-9_.\-]+))"),
        QRegularExpression::MultilineOption);
    std::vector<ToolMention> mentions;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        mentions.push_back({match.captured(1).toStdString(),
                            {match.capturedStart(1), match.capturedLength(1)}});
    }
    return mentions;
}

std::optional<ToolMention> toolMention(const QString& text, int offset) {
    for (const auto& mention : toolMentions(text))
        if (mention.range.location <= offset && offset <= mention.range.end())
            return mention;
    return std::nullopt;
}

std::string toolDocumentation(const ToolManifest& manifest) {
    std::string text = manifest.name.empty() ? manifest.identifier : manifest.name;
    if (!manifest.summary.empty())
        text += "\n" + manifest.summary;
    const JSONValue* properties = manifest.inputSchema.raw().find("properties");
    const JSONValue::Object* members = properties ? properties->asObject() : nullptr;
    if (members && !members->empty()) {
        text += "\nArguments:";
        for (const auto& [name, schema] : *members) {
            text += "\n• " + name;
            if (const JSONValue* type = schema.find("type"); type && type->asString())
                text += " (" + *type->asString() + ")";
        }
    }
    return text;
}

} // namespace tarq::features::code
