#include "features/settings/DiagnosticsPane.h"

#include "features/settings/PaneParts.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Counted.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WrappingPair.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageText.h"

#include "services/TARQServices.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarq::features::settings {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

std::string symbolOf(DesktopPermission permission) {
    switch (permission) {
    case DesktopPermission::accessibility:
        return "accessibility";
    case DesktopPermission::screenRecording:
        return "camera.viewfinder";
    case DesktopPermission::appleEvents:
        return "applescript";
    case DesktopPermission::fullDiskAccess:
        return "externaldrive";
    case DesktopPermission::notifications:
        return "bell";
    }
    std::unreachable();
}

// A family of tools with its count, on the raised surface.
QWidget* familyCell(const std::string& family, std::int64_t count, QWidget* parent) {
    auto* cell = new QWidget(parent);
    cell->setObjectName(qs("settings.diagnostics.family." + family));
    cell->setAttribute(Qt::WA_StyledBackground, true);
    cell->setMinimumWidth(150);
    const auto style = [cell] {
        cell->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border-radius: 6px; }")
                                .arg(QString(cell->objectName()).replace('.', "\\."),
                                     ui::Theme::surfaceRaised().current().name(QColor::HexArgb)));
    };
    style();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, cell, style);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(12, 6, 12, 6);
    row->addWidget(new ui::ThemedLabel(qs(family), ui::Theme::Font::monoSmall(), ui::Theme::text(), cell));
    row->addStretch(1);
    row->addWidget(new ui::ThemedLabel(QString::number(count), ui::Theme::Font::captionStrong(),
                                       ui::Theme::textSecondary(), cell));
    cell->setAccessibleName(qs(family) + " " + QString::number(count));
    return cell;
}

} // namespace

DiagnosticsPane::DiagnosticsPane(const SettingsServices& services, QWidget* parent)
    : ui::ManagePage(parent), m_services(services) {
    setObjectName("settings.diagnostics");
    m_copy = new ui::SecondaryButton(tr("Copy diagnostics"), ui::Theme::text(), content());
    m_copy->setSymbol("doc.on.doc");
    m_copy->setObjectName("settings.diagnostics.copy");
    m_copy->setEnabled(false);
    connect(m_copy, &QPushButton::clicked, this, &DiagnosticsPane::copy);
    addWidget(new ui::PageHeader(tr("Diagnostics"), tr("What this installation is made of. Nothing here is a secret."),
                                 m_copy, content()));
    auto* skeleton = paneCard(content());
    skeleton->setObjectName("settings.diagnostics.skeleton");
    skeleton->contentLayout()->setSpacing(8);
    for (const int width : {220, 320, 180})
        skeleton->contentLayout()->addWidget(new ui::SkeletonLine(width, 12, skeleton));
    m_body = skeleton;
    addWidget(skeleton);
    column()->addStretch(1);
    connect(&m_services.app, &ui::AppModel::revisionChanged, this, &DiagnosticsPane::build);
    build();
}

void DiagnosticsPane::build() {
    const auto generation = m_generation.next();
    ui::runInBackground<DiagnosticsReport>(
        this,
        [services = &m_services.services, providers = m_services.app.configuredProviders(),
         refused = m_services.app.refusedProviders()] {
            auto inputs = DiagnosticsInputs::ofThisBuild();
            inputs.permissions = services->permissionSnapshot();
            return DiagnosticsReport::make(*services, providers, std::move(inputs), refused);
        },
        [this, generation](std::expected<DiagnosticsReport, std::string> made) {
            if (!m_generation.isCurrent(generation) || !made)
                return;
            showReport(std::move(*made));
        });
}

void DiagnosticsPane::showReport(DiagnosticsReport report) {
    m_report = std::move(report);
    const auto& made = *m_report;
    m_copy->setEnabled(true);
    auto* body = new QWidget(content());
    body->setObjectName("settings.diagnostics.report");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    if (made.recoveryNote) {
        auto* banner = new ui::Banner(ui::BannerKind::warning, qs(*made.recoveryNote), std::nullopt, nullptr, body);
        banner->setObjectName("settings.diagnostics.recovery");
        column->addWidget(banner);
    }

    auto* application = paneCard(body);
    application->contentLayout()->setSpacing(8);
    application->contentLayout()->addWidget(new ui::SectionHeader(tr("Application"), std::nullopt, nullptr, application));
    QStringList providers;
    for (const auto& name : made.configuredProviders)
        providers << qs(name);
    const std::vector<std::tuple<QString, QString, bool>> rows{
        {tr("Version"), qs(made.appVersion + " (" + made.build + ")"), false},
        {tr("Linux"), qs(made.system + " · " + made.architecture), false},
        {tr("Data folder"), qs(made.dataFolder), true},
        {tr("Providers"), providers.isEmpty() ? tr("No provider has a key") : providers.join(", "), false},
        {tr("Database"), made.databaseBytes ? qs(ui::Format::bytes(*made.databaseBytes)) : QStringLiteral("—"), false},
        {tr("Audit entries"), QString::number(made.auditEntries), false},
        {tr("Scheduler"), made.schedulerActive ? tr("Running in this process") : tr("Not running in this process"), false},
    };
    for (const auto& [key, value, mono] : rows)
        application->contentLayout()->addWidget(new ui::KeyValueRow(key, value, mono, application));
    column->addWidget(application);

    auto* tools = paneCard(body);
    tools->setObjectName("settings.diagnostics.tools");
    tools->contentLayout()->addWidget(new ui::SectionHeader(
        tr("Tools"), tr("%1 registered, %2").arg(ui::number(made.toolTotal)).arg(ui::counted(made.installedSkills, "installed skill", "installed skills")), nullptr, tools));
    auto* grid = new QWidget(tools);
    auto* flow = new ui::FlowLayout(grid, 8, 8);
    for (const auto& [family, count] : made.toolsByFamily)
        flow->addWidget(familyCell(family, count, grid));
    tools->contentLayout()->addWidget(grid);
    column->addWidget(tools);

    auto* permissions = paneCard(body);
    permissions->contentLayout()->setSpacing(8);
    permissions->contentLayout()->addWidget(new ui::SectionHeader(
        tr("Linux permissions"), tr("As Linux reports them right now."), nullptr, permissions));
    for (const auto& [permission, status] : made.permissions) {
        // In a narrow pane the state goes under the permission rather than being cut.
        auto* pair = new ui::WrappingPair(8, 4);
        auto* named = new QWidget(permissions);
        auto* row = new QHBoxLayout(named);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* symbol = ui::symbolLabel(symbolOf(permission), ui::Theme::violet(), 14, named);
        symbol->setFixedWidth(20);
        row->addWidget(symbol);
        row->addWidget(new ui::ThemedLabel(ui::ManageText::permissionTitle(permission),
                                           ui::Theme::Font::body(), ui::Theme::text(), named));
        row->addStretch(1);
        pair->addWidget(named);
        const auto look = ui::ManageText::permissionStatus(status);
        pair->addWidget(new ui::StatePill(look.label, look.symbol, look.color, permissions));
        permissions->contentLayout()->addLayout(pair);
    }
    column->addWidget(permissions);

    delete ManagePage::column()->replaceWidget(m_body, body);
    m_body->hide();
    m_body->deleteLater();
    m_body = body;
    Q_EMIT reportChanged();
}

void DiagnosticsPane::copy() {
    if (!m_report)
        return;
    QApplication::clipboard()->setText(qs(m_report->text()));
    m_copied = true;
    m_copy->setText(tr("Copied"));
    m_copy->setSymbol("checkmark");
}

} // namespace tarq::features::settings
