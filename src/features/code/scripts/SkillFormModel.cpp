#include "features/code/scripts/SkillFormModel.h"

#include "ui/Background.h"
#include "ui/manage/ManageText.h"

#include "services/TARQServices.h"

#include "core/JSONSchema.h"
#include "core/JSONSyntax.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <pwd.h>
#include <unistd.h>

#include <utility>

namespace tarq::features::code {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A letter (L*) or a number (N*), by the ICU category of the cluster's first scalar.
bool isWordCluster(std::string_view cluster) {
    UChar32 scalar = 0;
    std::int32_t offset = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(cluster.data()), offset,
            static_cast<std::int32_t>(cluster.size()), scalar);
    if (scalar < 0)
        return false;
    return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<JSONValue> parsed(const QString& text) {
    try {
        return JSONValue::parse(utf8(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

SkillTestDraft::SkillTestDraft() : id(randomUUIDString()) {}

SkillTestDraft::SkillTestDraft(QString name, QString inputJSON, bool expectSucceeded,
                               QString expectOutputJSON)
    : id(randomUUIDString()), name(std::move(name)), inputJSON(std::move(inputJSON)),
      expectSucceeded(expectSucceeded), expectOutputJSON(std::move(expectOutputJSON)) {}

SkillFormModel::SkillFormModel(WorkbenchLanguage language, QString source, QObject* parent)
    : QObject(parent),
      m_runtime(language == WorkbenchLanguage::bash ? QStringLiteral("bash")
                                                     : QStringLiteral("python")),
      m_source(std::move(source)) {}

#define TARQ_SKILL_FORM_SETTER(setter, member, signal)                                             \
    void SkillFormModel::setter(const QString& value) {                                            \
        if (member == value)                                                                       \
            return;                                                                                \
        member = value;                                                                            \
        Q_EMIT signal();                                                                           \
    }
TARQ_SKILL_FORM_SETTER(setName, m_name, nameChanged)
TARQ_SKILL_FORM_SETTER(setSummary, m_summary, summaryChanged)
TARQ_SKILL_FORM_SETTER(setRuntime, m_runtime, runtimeChanged)
TARQ_SKILL_FORM_SETTER(setInputSchemaJSON, m_inputSchemaJSON, inputSchemaJSONChanged)
TARQ_SKILL_FORM_SETTER(setFileRead, m_fileRead, fileReadChanged)
TARQ_SKILL_FORM_SETTER(setFileWrite, m_fileWrite, fileWriteChanged)
TARQ_SKILL_FORM_SETTER(setNetwork, m_network, networkChanged)
#undef TARQ_SKILL_FORM_SETTER

void SkillFormModel::setTests(std::vector<SkillTestDraft> tests) {
    if (m_tests == tests)
        return;
    m_tests = std::move(tests);
    Q_EMIT testsChanged();
}

void SkillFormModel::setProblems(std::vector<std::string> problems) {
    if (m_problems == problems)
        return;
    m_problems = std::move(problems);
    Q_EMIT problemsChanged();
}

void SkillFormModel::setSubmitting(bool submitting) {
    if (m_isSubmitting == submitting)
        return;
    m_isSubmitting = submitting;
    Q_EMIT isSubmittingChanged();
}

void SkillFormModel::setDraft(std::optional<skills::SkillDraft> draft) {
    if (m_draft == draft)
        return;
    m_draft = std::move(draft);
    Q_EMIT draftChanged();
}

QString SkillFormModel::entry() const {
    return m_runtime == u"bash" ? QStringLiteral("main.sh") : QStringLiteral("main.py");
}

std::string SkillFormModel::identifier(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    const auto bounds = unicode::graphemeBoundaries(name);
    const auto endWord = [&] {
        if (!word.empty())
            words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const auto cluster = name.substr(bounds[i], bounds[i + 1] - bounds[i]);
        if (!isWordCluster(cluster)) {
            endWord();
            continue;
        }
        if (cluster.size() == 1 && static_cast<unsigned char>(cluster[0]) < 0x80)
            word += cluster[0];
    }
    endWord();
    std::string id = "skill.";
    for (std::size_t index = 0; index < words.size(); ++index) {
        for (std::size_t at = 0; at < words[index].size(); ++at) {
            const char c = words[index][at];
            id += index > 0 && at == 0 ? asciiUpper(c) : asciiLower(c);
        }
    }
    return id;
}

std::vector<std::string> SkillFormModel::list(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find_first_of(",\n", start);
        const auto piece =
            trimmedSpacesAndTabs(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (!piece.empty())
            entries.emplace_back(piece);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return entries;
}

std::string SkillFormModel::authorName() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd account{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &account, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    const std::string gecos = found->pw_gecos ? found->pw_gecos : "";
    if (const std::string full = gecos.substr(0, gecos.find(',')); !full.empty())
        return full;
    return found->pw_name ? found->pw_name : "";
}

SkillFormModel::ManifestResult SkillFormModel::manifest() const {
    std::vector<std::string> problems;
    const std::string name = utf8(m_name);
    if (trimmedSpacesAndTabs(name).empty())
        problems.push_back(tr("Give the skill a name.").toStdString());
    const auto schema = parsed(m_inputSchemaJSON);
    if (!schema) {
        // The place it breaks, as the person has to find it in the field.
        const std::string text = utf8(m_inputSchemaJSON);
        const auto fault = firstJSONSyntaxFault(text);
        problems.push_back(fault ? fault->sentence("The input schema")
                                 : tr("The input schema is not valid JSON.").toStdString());
    }
    if (m_tests.empty())
        problems.push_back(tr("Add at least one test.").toStdString());
    std::vector<skills::SkillTestCase> cases;
    for (const auto& test : m_tests) {
        const auto input = parsed(test.inputJSON);
        if (!input || !input->isObject()) {
            problems.push_back(
                tr("The input of test “%1” must be a JSON object.").arg(test.name).toStdString());
            continue;
        }
        std::optional<JSONValue> expected = JSONValue::object();
        if (!unicode::trimmedWhitespaceAndNewlines(utf8(test.expectOutputJSON)).empty())
            expected = parsed(test.expectOutputJSON);
        if (!expected || !expected->isObject()) {
            problems.push_back(tr("The expected output of test “%1” must be a JSON object.")
                                   .arg(test.name)
                                   .toStdString());
            continue;
        }
        skills::SkillTestCase made;
        made.name = utf8(test.name);
        made.input = *input;
        made.expectStatus = test.expectSucceeded ? "succeeded" : "failed";
        for (const auto& [key, value] : *expected->asObject())
            made.expectOutput.emplace(key, value);
        cases.push_back(std::move(made));
    }
    if (!problems.empty())
        return {std::nullopt, std::move(problems)};

    skills::SkillManifest manifest;
    manifest.id = identifier(name);
    manifest.name = std::string(trimmedSpacesAndTabs(name));
    manifest.version = "1.0.0";
    manifest.summary = std::string(trimmedSpacesAndTabs(utf8(m_summary)));
    manifest.runtime = utf8(m_runtime);
    manifest.entry = utf8(entry());
    manifest.inputSchema = JSONSchema(*schema);
    manifest.outputSchema = JSONSchema::any();
    manifest.permissions.fileRead = list(utf8(m_fileRead));
    manifest.permissions.fileWrite = list(utf8(m_fileWrite));
    manifest.permissions.network = list(utf8(m_network));
    manifest.timeoutSeconds = 30;
    manifest.author = authorName();
    manifest.tests = std::move(cases);
    if (auto own = manifest.problems(); !own.empty())
        return {std::nullopt, std::move(own)};
    return {std::move(manifest), {}};
}

void SkillFormModel::submit(services::TARQServices& services) {
    if (m_isSubmitting)
        return;
    setDraft(std::nullopt);
    auto result = manifest();
    if (!result.manifest) {
        setProblems(std::move(result.problems));
        Q_EMIT submitted();
        return;
    }
    setProblems({});
    setSubmitting(true);
    auto* store = &services.skills();
    std::map<std::string, std::string> sources{{utf8(entry()), utf8(m_source)}};
    ui::runInBackground<skills::SkillDraft>(
        this,
        [store, manifest = std::move(*result.manifest), sources = std::move(sources)] {
            return store->propose(manifest, sources, "user");
        },
        [this](std::expected<skills::SkillDraft, std::string> proposed) {
            if (proposed)
                setDraft(std::move(*proposed));
            else
                setProblems({ui::ManageText::describe(std::string_view(proposed.error())).toStdString()});
            setSubmitting(false);
            Q_EMIT submitted();
        });
}

} // namespace tarq::features::code
