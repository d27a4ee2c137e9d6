#include "features/settings/UpdatesPane.h"

#include "features/settings/BuildInfo.h"

#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/ManageConfiguration.h"
#include "ui/manage/ManageLabels.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarq::features::settings {

std::optional<QUrl> UpdatesPane::releasePage(const QString& address) {
    if (address.isEmpty())
        return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

UpdatesPane::UpdatesPane(QWidget* parent) : ui::ManagePage(parent) {
    setObjectName("settings.updates");
    addWidget(new ui::PageHeader(tr("Updates"), tr("How new versions reach this computer."), nullptr, content()));
    auto* card = new ui::Card(nullptr, 16, content());
    auto* column = card->contentLayout();
    column->setSpacing(12);

    auto* intro = new QHBoxLayout();
    intro->setSpacing(8);
    intro->addWidget(ui::symbolLabel("arrow.down.circle", ui::Theme::violet(), 16, card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(new ui::ThemedLabel(tr("This build does not update itself"), ui::Theme::Font::bodyStrong(),
                                         ui::Theme::text(), card));
    texts->addWidget(new ui::Explanation(
        tr("There is no automatic updater in this version: TARQ never downloads or installs code on its "
           "own. To update, install the new version in place of the copy you have. Your data folder and "
           "keyring items are kept."),
        card));
    intro->addLayout(texts, 1);
    column->addLayout(intro);
    column->addWidget(new ui::Divider(Qt::Horizontal, card));

    const QString address = ui::ManageConfiguration::releasesURL();
    if (const auto page = releasePage(address)) {
        column->addWidget(new ui::KeyValueRow(tr("Releases"), address, true, card));
        auto* open = new ui::SecondaryButton(tr("Open the releases page"), ui::Theme::text(), card);
        open->setSymbol("safari");
        open->setObjectName("settings.updates.open");
        connect(open, &QPushButton::clicked, this, [url = *page] { QDesktopServices::openUrl(url); });
        auto* row = new QHBoxLayout();
        row->addWidget(open);
        row->addStretch(1);
        column->addLayout(row);
    } else {
        auto* none = new ui::Explanation(
            tr("No release address is configured in this build: updates are installed manually from the "
               "copy you were given."),
            card);
        none->setObjectName("settings.updates.none");
        column->addWidget(none);
    }
    const std::string version = BuildInfo::version();
    auto* installed = new ui::KeyValueRow(
        tr("Installed"), version.empty() ? tr("not in an app bundle") : QString::fromStdString(version), false, card);
    installed->setObjectName("settings.updates.installed");
    column->addWidget(installed);
    addWidget(card);
    column = nullptr;
    this->column()->addStretch(1);
}

} // namespace tarq::features::settings
