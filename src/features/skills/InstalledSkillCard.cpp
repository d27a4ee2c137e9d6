#include "features/skills/InstalledSkillCard.h"

#include "features/permissions/BusyButton.h"
#include "features/skills/SideBySide.h"
#include "features/skills/SkillReviewLists.h"
#include "features/skills/SkillWidgets.h"

#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Counted.h"
#include "ui/FileReveal.h"
#include "ui/Format.h"
#include "ui/SwitchToggle.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/ManageLabels.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::skills {

namespace Theme = ui::Theme;
using permissions::BusySecondaryButton;

InstalledSkillCard::InstalledSkillCard(const InstalledSkill& skill, const std::vector<SkillTestResult>* results,
                                       bool testing, SkillsModel& skills, std::function<void()> onUninstall,
                                       QWidget* parent)
    : ui::Card(nullptr, 16, parent), m_skill(skill), m_testing(testing), m_skills(skills),
      m_onUninstall(std::move(onUninstall)) {
    setObjectName(name(""));
    const SkillManifest& manifest = m_skill.package.manifest;
    QVBoxLayout* layout = contentLayout();
    layout->setSpacing(Theme::Space::m);
    layout->addWidget(header(this));
    if (m_skill.modified) {
        auto* warning =
            new ui::Banner(ui::BannerKind::warning, QString::fromStdString(SkillsModel::modifiedWarning(m_skill)),
                           std::nullopt, nullptr, this);
        warning->setObjectName(name(".modified"));
        layout->addWidget(warning);
    }
    auto* summary = new ui::ThemedLabel(QString::fromStdString(manifest.summary), Theme::Font::body(), Theme::text(), this);
    summary->setObjectName(name(".summary"));
    summary->setWordWrap(true);
    layout->addWidget(summary);

    auto* permissionsColumn = SkillWidgets::group("Permissions it declares", SkillWidgets::permissions(manifest, this), this);
    auto* provenanceColumn = SkillWidgets::group("Provenance", provenance(this), this);
    auto* blocks = new SideBySide(permissionsColumn, provenanceColumn, 280, Theme::Space::xl, Theme::Space::m, this);
    blocks->setObjectName(name(".details"));
    layout->addWidget(blocks);
    layout->addWidget(SkillWidgets::group("Versions", versions(this), this));
    if (results)
        layout->addWidget(new SkillTestList(*results, this));
    layout->addWidget(actions(this));
}

QString InstalledSkillCard::name(const char* suffix) const {
    return QStringLiteral("skills.installed.%1%2").arg(QString::fromStdString(m_skill.id()), QString::fromUtf8(suffix));
}

bool InstalledSkillCard::canRollBack(const InstalledSkill& skill) {
    const auto current = std::ranges::find(skill.versions, skill.package.manifest.version);
    return current != skill.versions.end() && current != skill.versions.begin();
}

QString InstalledSkillCard::testsAtInstall(const tarq::skills::SkillProvenance& provenance) {
    return QStringLiteral("%1 of %2 passed, %3")
        .arg(provenance.testsPassed)
        .arg(provenance.testsTotal)
        .arg(ui::counted(provenance.warnings, "warning", "warnings"));
}

QWidget* InstalledSkillCard::header(QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::s);
    row->addWidget(SkillWidgets::skillIcon(line), 0, Qt::AlignTop);
    auto* identity = new QWidget(line);
    auto* stack = SkillWidgets::column(identity, 2);
    stack->addWidget(SkillWidgets::titleRow(m_skill.package.manifest, identity));
    auto* id = new ui::ThemedLabel(QString::fromStdString(m_skill.id()), Theme::Font::monoSmall(), Theme::textTertiary(),
                                   identity);
    id->setObjectName(name(".id"));
    id->setSelectable(true);
    stack->addWidget(id);
    row->addWidget(identity, 1, Qt::AlignTop);

    auto* toggle = new ui::SwitchToggle(m_skill.enabled ? "Enabled" : "Disabled", line);
    toggle->setObjectName(name(".enabled"));
    toggle->setChecked(m_skill.enabled);
    // A package that is not what was installed may be switched off, never on.
    toggle->setEnabled(m_skill.enabled || !m_skill.modified);
    if (!toggle->isEnabled())
        toggle->setToolTip("The package changed after it was installed. Install it again from a reviewed draft.");
    const std::string skillID = m_skill.id();
    connect(toggle, &QAbstractButton::clicked, this, [this, toggle, skillID](bool checked) {
        // The switch shows the stored state: it moves when the reloaded skill comes back.
        const QSignalBlocker block(toggle);
        toggle->setChecked(!checked);
        m_skills.setEnabled(checked, skillID);
    });
    row->addWidget(toggle, 0, Qt::AlignTop);
    return line;
}

QWidget* InstalledSkillCard::provenance(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = SkillWidgets::column(box, Theme::Space::xs);
    if (!m_skill.provenance) {
        auto* none = new ui::ThemedLabel("No provenance was recorded for this version.", Theme::Font::caption(),
                                         Theme::textTertiary(), box);
        none->setObjectName(name(".noProvenance"));
        none->setWordWrap(true);
        layout->addWidget(none);
        return box;
    }
    const auto& record = *m_skill.provenance;
    layout->addWidget(new ui::KeyValueRow("Source", QString::fromStdString(record.source), true, box));
    layout->addWidget(
        new ui::KeyValueRow("Installed", QString::fromStdString(ui::Format::dateTime(record.installedAt)), false, box));
    layout->addWidget(
        new ui::KeyValueRow("Digest", QString::fromStdString(record.digest.substr(0, 16)) + QStringLiteral("…"), true, box));
    layout->addWidget(new ui::KeyValueRow("Tests at install", testsAtInstall(record), false, box));
    return box;
}

QWidget* InstalledSkillCard::versions(QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::s);
    const std::string id = m_skill.id();
    const std::string& current = m_skill.package.manifest.version;
    for (const std::string& version : m_skill.versions) {
        const QString text = QString::fromStdString(version);
        if (version == current) {
            auto* pill = new ui::StatePill(text + " in use", "checkmark.circle.fill", Theme::success(), line);
            pill->setObjectName(name(".current"));
            row->addWidget(pill);
            continue;
        }
        auto* use = SkillWidgets::link("Use " + text, {}, name(".activate.") + text, line);
        connect(use, &QPushButton::clicked, this, [this, id, version] { m_skills.activate(id, version); });
        row->addWidget(use);
    }
    if (canRollBack(m_skill)) {
        auto* back = SkillWidgets::link("Roll back", "arrow.uturn.backward", name(".rollback"), line);
        connect(back, &QPushButton::clicked, this, [this, id] { m_skills.rollback(id); });
        row->addWidget(back);
    }
    row->addStretch(1);
    return line;
}

QWidget* InstalledSkillCard::actions(QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::s);
    auto* test = new BusySecondaryButton("Test", "checkmark.seal", Theme::text(), line);
    test->setObjectName(name(".test"));
    test->setBusy(m_testing);
    connect(test, &QPushButton::clicked, this, [this] { m_skills.test(m_skill); });
    row->addWidget(test);
    auto* reveal = new ui::SecondaryButton("Reveal package", Theme::text(), line);
    reveal->setSymbol("folder");
    reveal->setObjectName(name(".reveal"));
    const std::string directory = m_skill.package.directory.string();
    connect(reveal, &QPushButton::clicked, this, [directory] { ui::revealInFileManager(directory); });
    row->addWidget(reveal);
    row->addStretch(1);
    auto* uninstall = new ui::SecondaryButton("Uninstall", Theme::danger(), line);
    uninstall->setSymbol("trash");
    uninstall->setObjectName(name(".uninstall"));
    connect(uninstall, &QPushButton::clicked, this, [this] {
        if (m_onUninstall)
            m_onUninstall();
    });
    row->addWidget(uninstall);
    for (auto* button : line->findChildren<QPushButton*>())
        button->setAutoDefault(false);
    return line;
}

} // namespace tarq::features::skills
