#include "features/skills/SkillReviewLists.h"

#include "ui/Format.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>

namespace tarq::features::skills {

namespace Theme = ui::Theme;

namespace {

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* row(QWidget* owner) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Space::s);
    return layout;
}

// A symbol and a caption in one colour: the list's note when it has no rows.
QWidget* note(const QString& text, const std::string& symbol, const ui::ThemeColor& color, const char* name,
              QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    auto* layout = row(line);
    layout->setSpacing(Theme::Space::xs + 2);
    layout->addWidget(ui::symbolLabel(symbol, color, 13, line), 0, Qt::AlignTop);
    auto* label = new ui::ThemedLabel(text, Theme::Font::caption(), color, line);
    label->setObjectName("skills.note.text");
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    line->setAccessibleName(text);
    return line;
}

struct SeverityLook {
    const char* label;
    const char* symbol;
    const ui::ThemeColor& color;
};

SeverityLook lookOf(SkillFinding::Severity severity) {
    switch (severity) {
    case SkillFinding::Severity::blocker:
        return {"Blocker", "xmark.octagon.fill", Theme::danger()};
    case SkillFinding::Severity::warning:
        return {"Warning", "exclamationmark.triangle.fill", Theme::warning()};
    case SkillFinding::Severity::info:
        return {"Note", "info.circle.fill", Theme::info()};
    }
    std::unreachable();
}

} // namespace

SkillPermissionList::SkillPermissionList(const SkillManifest& manifest, QWidget* parent) : QWidget(parent) {
    setObjectName("skills.permissions");
    auto* layout = column(this, Theme::Space::xs);
    for (const PermissionLine& line : SkillsModel::permissionLines(manifest)) {
        auto* entry = new QWidget(this);
        entry->setObjectName("skills.permission.line");
        auto* entryRow = row(entry);
        QLabel* symbol = ui::symbolLabel(line.symbol, Theme::violet(), 12, entry);
        symbol->setFixedWidth(18);
        symbol->setAlignment(Qt::AlignCenter);
        entryRow->addWidget(symbol, 0, Qt::AlignTop);
        auto* text = new ui::ThemedLabel(QString::fromStdString(line.text), Theme::Font::body(), Theme::text(), entry);
        text->setObjectName("skills.permission.text");
        text->setWordWrap(true);
        entryRow->addWidget(text, 1);
        entry->setAccessibleName(text->text());
        layout->addWidget(entry);
    }
}

QString SkillTestList::durationText(std::int64_t milliseconds) {
    return QString::fromStdString(ui::Format::duration(static_cast<double>(milliseconds) / 1000.0));
}

QString SkillTestList::cutToThreeLines(const QString& detail) {
    const QStringList lines = detail.split('\n');
    if (lines.size() <= 3)
        return detail;
    // A traceback ends with the error: its first line, then the last one whole.
    return lines.front() + QStringLiteral("\n…\n") + SkillsModel::errorLine(detail.toStdString());
}

SkillTestList::SkillTestList(const std::vector<SkillTestResult>& results, QWidget* parent) : QWidget(parent) {
    setObjectName("skills.tests");
    auto* layout = column(this, Theme::Space::xs);
    if (results.empty()) {
        layout->addWidget(note("This skill has no test. A skill without a passing test cannot be installed.",
                               "exclamationmark.triangle", Theme::warning(), "skills.tests.none", this));
        return;
    }
    for (const SkillTestResult& result : results) {
        const ui::ThemeColor& color = result.passed ? Theme::success() : Theme::danger();
        auto* entry = new QWidget(this);
        entry->setObjectName("skills.tests.row");
        auto* entryRow = row(entry);
        entryRow->addWidget(ui::symbolLabel(result.passed ? "checkmark.circle.fill" : "xmark.octagon.fill", color, 13,
                                            entry),
                            0, Qt::AlignTop);
        auto* status = new ui::ThemedLabel(result.passed ? "Passed" : "Failed", Theme::Font::captionStrong(), color,
                                           entry);
        status->setObjectName("skills.tests.status");
        entryRow->addWidget(status, 0, Qt::AlignTop);
        auto* name = new ui::ThemedLabel(QString::fromStdString(result.name), Theme::Font::body(), Theme::text(), entry);
        name->setObjectName("skills.tests.name");
        entryRow->addWidget(name, 0, Qt::AlignTop);
        auto* detail = new ui::ThemedLabel(cutToThreeLines(QString::fromStdString(result.detail)),
                                           Theme::Font::caption(), Theme::textSecondary(), entry);
        detail->setObjectName("skills.tests.detail");
        detail->setWordWrap(true);
        entryRow->addWidget(detail, 1, Qt::AlignTop);
        auto* duration = new ui::ThemedLabel(durationText(result.durationMs), Theme::Font::caption(),
                                             Theme::textTertiary(), entry);
        duration->setObjectName("skills.tests.duration");
        entryRow->addWidget(duration, 0, Qt::AlignTop);
        entry->setAccessibleName(QStringList{status->text(), name->text(), detail->text(), duration->text()}.join(", "));
        layout->addWidget(entry);
    }
}

std::vector<SkillFinding> FindingList::ordered(const std::vector<SkillFinding>& findings) {
    std::vector<SkillFinding> result;
    result.reserve(findings.size());
    for (const auto severity :
         {SkillFinding::Severity::blocker, SkillFinding::Severity::warning, SkillFinding::Severity::info})
        for (const SkillFinding& finding : findings)
            if (finding.severity == severity)
                result.push_back(finding);
    return result;
}

QString FindingList::location(const SkillFinding& finding) {
    return QStringLiteral("%1:%2").arg(QString::fromStdString(finding.file)).arg(finding.line);
}

FindingList::FindingList(const std::vector<SkillFinding>& findings, QWidget* parent) : QWidget(parent) {
    setObjectName("skills.findings");
    auto* layout = column(this, Theme::Space::xs);
    if (findings.empty()) {
        layout->addWidget(note("The source review found nothing to report.", "checkmark.circle", Theme::success(),
                               "skills.findings.none", this));
        return;
    }
    for (const SkillFinding& finding : ordered(findings)) {
        const SeverityLook look = lookOf(finding.severity);
        auto* entry = new QWidget(this);
        entry->setObjectName("skills.findings.row");
        auto* entryRow = row(entry);
        auto* label = new QWidget(entry);
        label->setObjectName("skills.findings.label");
        label->setFixedWidth(84);
        auto* labelRow = row(label);
        labelRow->setSpacing(Theme::Space::xs);
        labelRow->addWidget(ui::symbolLabel(look.symbol, look.color, 12, label));
        auto* word = new ui::ThemedLabel(look.label, Theme::Font::captionStrong(), look.color, label);
        word->setObjectName("skills.findings.severity");
        labelRow->addWidget(word);
        labelRow->addStretch(1);
        entryRow->addWidget(label, 0, Qt::AlignTop);
        auto* where = new ui::ThemedLabel(location(finding), Theme::Font::monoSmall(), Theme::textSecondary(), entry);
        where->setObjectName("skills.findings.location");
        entryRow->addWidget(where, 0, Qt::AlignTop);
        auto* message = new ui::ThemedLabel(QString::fromStdString(finding.message), Theme::Font::caption(),
                                            Theme::text(), entry);
        message->setObjectName("skills.findings.message");
        message->setWordWrap(true);
        entryRow->addWidget(message, 1, Qt::AlignTop);
        entry->setAccessibleName(QStringList{word->text(), where->text(), message->text()}.join(", "));
        layout->addWidget(entry);
    }
}

} // namespace tarq::features::skills
