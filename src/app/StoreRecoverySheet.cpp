#include "app/StoreRecoverySheet.h"

#include "ui/Buttons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace tarq::app {

namespace Theme = ui::Theme;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A file in the data folder by its place there ("backups/x.sqlite"); any other by its full path.
QString placeInFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const auto relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return qs(file.string());
    return qs(relative.string());
}

} // namespace

StoreRecoveryTexts storeRecoveryTexts(const services::StoreRecovery& recovery) {
    const auto folder = recovery.damaged.parent_path();
    const QString name = qs(recovery.damaged.filename().string());
    StoreRecoveryTexts texts;
    texts.title = QObject::tr("The database was damaged");
    // A database in place that was there before this start, a backup put back
    // among others, is no new, empty one.
    texts.body =
        (recovery.replacedByEmpty
             ? QObject::tr(
                   "TARQ's database %1 was damaged, so TARQ set it aside as %2 in the data folder "
                   "and started a new, empty database. Nothing was deleted: the damaged file is "
                   "kept as it was.")
             : QObject::tr(
                   "At an earlier start TARQ's database %1 was damaged, so TARQ set it aside as %2 "
                   "in the data folder. Nothing was deleted: the damaged file is kept as it was."))
            .arg(name, qs(recovery.setAside.filename().string()));
    if (recovery.newestBackup) {
        const QDateTime saved = QFileInfo(qs(recovery.newestBackup->string())).lastModified();
        texts.backup =
            QObject::tr(
                "The newest database backup is %1, saved %2. %3 Reveal data folder shows the "
                "data folder.")
                .arg(placeInFolder(*recovery.newestBackup, folder),
                     QLocale().toString(saved, QLocale::ShortFormat),
                     qs(services::restoreSteps(
                         placeInFolder(*recovery.newestBackup, folder).toStdString(),
                         recovery.damaged)));
    } else {
        texts.backup = QObject::tr(
            "There is no database backup in the data folder, nor any that TARQ wrote "
            "elsewhere. Workflows and settings come back from an export with Import… in "
            "Settings › Storage & backup.");
    }
    if (!recovery.cause.empty())
        texts.details = QObject::tr("SQLite reported: %1").arg(qs(recovery.cause));
    else if (recovery.replacedByEmpty)
        texts.details = QObject::tr(
            "It was set aside at an earlier start, which could not make a new database.");
    else
        texts.details = QObject::tr("It was set aside at an earlier start.");
    return texts;
}

StoreRecoverySheet::StoreRecoverySheet(const services::StoreRecovery& recovery, QWidget* parent)
    : QDialog(parent) {
    const StoreRecoveryTexts texts = storeRecoveryTexts(recovery);
    setObjectName("recovery.sheet");
    setWindowTitle(texts.title);
    setModal(true);
    setMinimumWidth(420);
    setMaximumWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Theme::Space::xl, Theme::Space::xl, Theme::Space::xl, Theme::Space::l);
    layout->setSpacing(Theme::Space::s);
    const auto text = [this, layout](const QString& words, const QFont& font, const ui::ThemeColor& color,
                                     const char* name) {
        auto* label = new ui::ThemedLabel(words, font, color, this);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setSelectable(true);
        layout->addWidget(label);
        return label;
    };
    text(texts.title, Theme::Font::heading(), Theme::text(), "recovery.title");
    text(texts.body, Theme::Font::body(), Theme::textSecondary(), "recovery.body");
    text(texts.backup, Theme::Font::body(), Theme::textSecondary(), "recovery.backup");
    auto* toggle = new ui::SecondaryButton(tr("Show details"), Theme::text(), this);
    toggle->setObjectName("recovery.detailsToggle");
    toggle->setCheckable(true);
    toggle->setAutoDefault(false);
    toggle->setAccessibleName(toggle->text());
    layout->addWidget(toggle, 0, Qt::AlignLeft);
    auto* details = text(texts.details, Theme::Font::monoSmall(), Theme::textSecondary(), "recovery.details");
    details->hide();
    connect(toggle, &QPushButton::toggled, this, [toggle, details](bool shown) {
        details->setVisible(shown);
        toggle->setText(shown ? tr("Hide details") : tr("Show details"));
        toggle->setAccessibleName(toggle->text());
    });
    layout->addSpacing(Theme::Space::m);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Theme::Space::s);
    buttons->addStretch(1);
    auto* reveal = new ui::SecondaryButton(tr("Reveal data folder"), Theme::text(), this);
    reveal->setObjectName("recovery.reveal");
    reveal->setAutoDefault(false);
    connect(reveal, &QPushButton::clicked, this, [folder = recovery.damaged.parent_path()] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(qs(folder.string())));
    });
    buttons->addWidget(reveal);
    auto* next = new ui::PrimaryButton(tr("Continue"), this);
    next->setObjectName("recovery.continue");
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(next);
    layout->addLayout(buttons);
    next->setFocus();
    ui::repaintOnAppearanceChange(this);
}

void StoreRecoverySheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface().current());
}

} // namespace tarq::app
