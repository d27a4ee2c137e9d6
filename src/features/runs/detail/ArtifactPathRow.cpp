#include "features/runs/detail/ArtifactPathRow.h"

#include "features/runs/RunWidgets.h"
#include "features/runs/detail/DetailStyle.h"
#include "features/runs/detail/QuickLookPresenter.h"

#include "core/PathResolver.h"
#include "ui/FilePresence.h"
#include "ui/FileReveal.h"
#include "ui/Format.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>


namespace tarq::features::runs {

namespace {

// A path on one line, shortened in the middle to the width it is given; the
// whole path is its tooltip.
class ElidedPath : public ui::ThemedLabel {
public:
    ElidedPath(QString path, QWidget* parent)
        : ThemedLabel(path, ui::Theme::Font::monoSmall(), ui::Theme::text(), parent),
          m_full(std::move(path)) {
        setToolTip(m_full);
        setSelectable(true);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override {
        return {QFontMetrics(font()).horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {60, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ThemedLabel::resizeEvent(event);
        setText(QFontMetrics(font()).elidedText(m_full, Qt::ElideMiddle, event->size().width()));
    }

private:
    QString m_full;
};

} // namespace

QString shortDigest(const std::string& sha256) {
    return QStringLiteral("SHA-256 ") + QString::fromStdString(sha256.substr(0, 16)) +
           QStringLiteral("\u2026");
}

ArtifactPathRow::ArtifactPathRow(std::string path, std::optional<std::int64_t> bytes,
                                 std::optional<std::string> sha256, const std::string& note,
                                 QWidget* parent)
    : QWidget(parent), m_path(std::move(path)) {
    setObjectName(QStringLiteral("runs.artifact"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(8);
    // Both icons are made once; the file's presence shows one of them.
    auto* icon = ui::symbolLabel("doc", ui::Theme::textSecondary(), 14, this);
    auto* goneIcon = ui::symbolLabel("doc.badge.ellipsis", ui::Theme::warning(), 14, this);
    icon->setObjectName(QStringLiteral("runs.artifact.icon"));
    goneIcon->setObjectName(QStringLiteral("runs.artifact.goneIcon"));
    for (QLabel* each : {icon, goneIcon}) {
        each->setFixedWidth(18);
        each->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(each, 0, Qt::AlignTop);
    }

    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    const QString shown =
        QString::fromStdString(PathResolver(PathResolver::Options::fromEnvironment()).display(m_path));
    auto* pathLabel = new ElidedPath(shown, this);
    pathLabel->setObjectName(QStringLiteral("runs.artifact.path"));
    column->addWidget(pathLabel);

    auto* details = new QHBoxLayout();
    details->setSpacing(8);
    const auto caption = [this](const QString& text, const QFont& font) {
        return new ui::ThemedLabel(text, font, ui::Theme::textSecondary(), this);
    };
    if (bytes)
        details->addWidget(caption(QString::fromStdString(ui::Format::bytes(*bytes)),
                                   ui::Theme::Font::caption()));
    if (sha256) {
        auto* digest = caption(shortDigest(*sha256), ui::Theme::Font::monoSmall());
        digest->setObjectName(QStringLiteral("runs.artifact.digest"));
        details->addWidget(digest);
        auto* copy = new CopyButton(QString::fromStdString(*sha256),
                                    QStringLiteral("Copy the full SHA-256"), this);
        copy->setObjectName(QStringLiteral("runs.artifact.copyDigest"));
        details->addWidget(copy);
    }
    if (!note.empty())
        details->addWidget(caption(QString::fromStdString(note), ui::Theme::Font::caption()));
    details->addStretch(1);
    if (details->count() > 1)
        column->addLayout(details);
    else
        delete details;
    auto* missing = new QWidget(this);
    missing->setObjectName(QStringLiteral("runs.artifact.missing"));
    auto* line = new QHBoxLayout(missing);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    line->addWidget(ui::symbolLabel("exclamationmark.triangle", ui::Theme::warning(), 11, missing));
    line->addWidget(new ui::ThemedLabel(QStringLiteral("This file is no longer at this location."),
                                        ui::Theme::Font::caption(), ui::Theme::warning(), missing));
    line->addStretch(1);
    column->addWidget(missing);
    row->addLayout(column, 1);

    auto* reveal = linkButton(QStringLiteral("Show in File Manager"),
                              QStringLiteral("runs.receipt.reveal"), this);
    row->addWidget(reveal, 0, Qt::AlignTop);
    auto* look = linkButton(QStringLiteral("Preview"), QStringLiteral("runs.receipt.quickLook"), this);
    row->addWidget(look, 0, Qt::AlignTop);

    m_presence = new ui::FilePresence(m_path, this, [=](bool present) {
        icon->setVisible(present);
        goneIcon->setVisible(!present);
        missing->setVisible(!present);
        for (QToolButton* button : {reveal, look}) {
            button->setEnabled(present);
            button->setToolTip(present ? QString() : QStringLiteral("The file is not there any more"));
        }
    });
    connect(reveal, &QToolButton::clicked, this, [this] {
        if (m_presence->check())
            ui::revealInFileManager(m_path);
    });
    connect(look, &QToolButton::clicked, this, [this] {
        if (m_presence->check())
            QuickLookPresenter::show(m_path);
    });
    setAccessibleName(shown);
}

bool ArtifactPathRow::fileExists() const { return m_presence->isPresent(); }

} // namespace tarq::features::runs
