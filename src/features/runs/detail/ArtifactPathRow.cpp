#include "features/runs/detail/ArtifactPathRow.h"

#include "features/runs/RunWidgets.h"
#include "features/runs/detail/DetailStyle.h"
#include "features/runs/detail/QuickLookPresenter.h"

#include "core/PathResolver.h"
#include "ui/FileReveal.h"
#include "ui/Format.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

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
    std::error_code error;
    m_exists = !m_path.empty() && std::filesystem::exists(m_path, error);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(8);
    auto* icon = ui::symbolLabel(m_exists ? "doc" : "doc.badge.ellipsis",
                                 m_exists ? ui::Theme::textSecondary() : ui::Theme::warning(), 14,
                                 this);
    icon->setObjectName(QStringLiteral("runs.artifact.icon"));
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);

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
    if (!m_exists) {
        auto* missing = new QWidget(this);
        missing->setObjectName(QStringLiteral("runs.artifact.missing"));
        auto* line = new QHBoxLayout(missing);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        line->addWidget(ui::symbolLabel("exclamationmark.triangle", ui::Theme::warning(), 11, missing));
        line->addWidget(new ui::ThemedLabel(QStringLiteral("This file is no longer at this location."),
                                            ui::Theme::Font::caption(), ui::Theme::warning(),
                                            missing));
        line->addStretch(1);
        column->addWidget(missing);
    }
    row->addLayout(column, 1);

    if (m_exists) {
        auto* reveal = linkButton(QStringLiteral("Show in File Manager"),
                                  QStringLiteral("runs.receipt.reveal"), this);
        connect(reveal, &QToolButton::clicked, this, [this] { ui::revealInFileManager(m_path); });
        row->addWidget(reveal, 0, Qt::AlignTop);
        auto* look = linkButton(QStringLiteral("Quick Look"), QStringLiteral("runs.receipt.quickLook"),
                                this);
        connect(look, &QToolButton::clicked, this, [this] { QuickLookPresenter::show(m_path); });
        row->addWidget(look, 0, Qt::AlignTop);
    }
    setAccessibleName(shown);
}

} // namespace tarq::features::runs
