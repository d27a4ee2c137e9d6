#pragma once

#include "features/code/engine/WorkbenchLanguage.h"

#include "skills/SkillManifest.h"
#include "skills/SkillStore.h"

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::code {

// One test as the skill draft form edits it, identified by `id`.
struct SkillTestDraft {
    std::string id; // a fresh UUID
    QString name = QStringLiteral("basic");
    QString inputJSON = QStringLiteral("{}");
    bool expectSucceeded = true;
    QString expectOutputJSON;

    SkillTestDraft();
    SkillTestDraft(QString name, QString inputJSON, bool expectSucceeded, QString expectOutputJSON);

    bool operator==(const SkillTestDraft&) const = default;
};

// The skill draft form's state: the fields that make a script into a skill
// manifest, their checks, and the proposal to the skill store, whose draft
// (analysed and tested, never installed) the form then shows.
//
// Main thread only. Setters notify only on a real change. The proposal runs
// on a pool thread; the container must outlive it.
class SkillFormModel : public QObject {
    Q_OBJECT
public:
    // {"type": "object", "properties": {}, "additionalProperties": false} on five lines.
    static constexpr std::string_view kDefaultSchema =
        "{\n  \"type\": \"object\",\n  \"properties\": {},\n  \"additionalProperties\": false\n}";

    // Either the manifest or every sentence that keeps it from being built.
    struct ManifestResult {
        std::optional<skills::SkillManifest> manifest;
        std::vector<std::string> problems;
    };

    // The runtime is "bash" for a bash script, "python" for every other language.
    SkillFormModel(WorkbenchLanguage language, QString source, QObject* parent = nullptr);

    const QString& name() const noexcept { return m_name; }
    void setName(const QString& name);
    const QString& summary() const noexcept { return m_summary; }
    void setSummary(const QString& summary);
    const QString& runtime() const noexcept { return m_runtime; }
    void setRuntime(const QString& runtime);
    const QString& source() const noexcept { return m_source; }
    const QString& inputSchemaJSON() const noexcept { return m_inputSchemaJSON; }
    void setInputSchemaJSON(const QString& text);
    const QString& fileRead() const noexcept { return m_fileRead; }
    void setFileRead(const QString& text);
    const QString& fileWrite() const noexcept { return m_fileWrite; }
    void setFileWrite(const QString& text);
    const QString& network() const noexcept { return m_network; }
    void setNetwork(const QString& text);
    const std::vector<SkillTestDraft>& tests() const noexcept { return m_tests; }
    void setTests(std::vector<SkillTestDraft> tests);
    bool isSubmitting() const noexcept { return m_isSubmitting; }
    const std::vector<std::string>& problems() const noexcept { return m_problems; }
    const std::optional<skills::SkillDraft>& draft() const noexcept { return m_draft; }

    // "main.sh" for the runtime "bash", otherwise "main.py".
    QString entry() const;

    // "skill." followed by the name's words in lower camel case: words are
    // runs of grapheme clusters whose first scalar is a letter or a number,
    // and only clusters that are one ASCII scalar are kept ("héllo" gives
    // "hllo", whether the é is composed or not). "skill." alone when no word
    // is left.
    static std::string identifier(std::string_view name);
    // The entries of a field separated by commas or line feeds, trimmed of
    // spaces and tabs, empty ones dropped; order and duplicates kept.
    static std::vector<std::string> list(std::string_view text);
    // The account's full name (its GECOS field up to the first comma), else
    // its login name.
    static std::string authorName();

    // The form's own checks (all of their sentences), then the manifest's.
    // Changes nothing.
    ManifestResult manifest() const;
    // Checks, builds and proposes the skill; the outcome lands in problems,
    // draft and isSubmitting. Nothing while a proposal runs.
    void submit(services::TARQServices& services);

Q_SIGNALS:
    void nameChanged();
    void summaryChanged();
    void runtimeChanged();
    void inputSchemaJSONChanged();
    void fileReadChanged();
    void fileWriteChanged();
    void networkChanged();
    void testsChanged();
    void isSubmittingChanged();
    void problemsChanged();
    void draftChanged();
    // After a submission ends, successful or not (also one refused by the checks).
    void submitted();

private:
    void setProblems(std::vector<std::string> problems);
    void setSubmitting(bool submitting);
    void setDraft(std::optional<skills::SkillDraft> draft);

    QString m_name;
    QString m_summary;
    QString m_runtime;
    QString m_source;
    QString m_inputSchemaJSON = QString::fromUtf8(kDefaultSchema.data(), kDefaultSchema.size());
    QString m_fileRead;
    QString m_fileWrite;
    QString m_network;
    std::vector<SkillTestDraft> m_tests{SkillTestDraft()};
    bool m_isSubmitting = false;
    std::vector<std::string> m_problems;
    std::optional<skills::SkillDraft> m_draft;
};

} // namespace tarq::features::code
