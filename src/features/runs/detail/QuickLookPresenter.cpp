#include "features/runs/detail/QuickLookPresenter.h"

#include "features/runs/detail/DetailStyle.h"

#include "ui/Format.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/CodeBlock.h"

#include "tools/documents/PDFModule.h"

#include "core/ToolError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace tarq::features::runs {

namespace {

QPointer<QuickLookPresenter> g_window;

bool isImageType(const QMimeType& type) {
    for (const QByteArray& name : QImageReader::supportedMimeTypes())
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    return false;
}

// The first page of a PDF at about 1.5 × its size in points, within the cap.
QImage firstPage(const QString& path, int cap) {
    const QByteArray local = QFile::encodeName(path);
    std::optional<tools::RenderedPage> page;
    try {
        page = tools::pdfModule().renderFirstPage(std::string(local.constData(), local.size()), cap);
    } catch (const ToolError&) {
        return {}; // without the PDF module the file is described, not drawn
    }
    if (!page)
        return {};
    return QImage(page->argb.data(), page->width, page->height, page->bytesPerRow,
                  QImage::Format_ARGB32)
        .copy();
}

} // namespace

PreviewKind previewKindOf(const QString& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (type.inherits(QStringLiteral("application/pdf")))
        return PreviewKind::pdf;
    if (isImageType(type))
        return PreviewKind::image;
    if (type.inherits(QStringLiteral("text/plain")))
        return PreviewKind::text;
    return PreviewKind::facts;
}

QuickLookPresenter& QuickLookPresenter::show(const std::string& path) {
    if (!g_window) {
        g_window = new QuickLookPresenter();
        // Still open when the application quits: it goes with it.
        connect(qApp, &QCoreApplication::aboutToQuit, g_window, &QObject::deleteLater);
    }
    g_window->load(path);
    g_window->m_note->setVisible(!g_window->m_note->text().isEmpty());
    g_window->QWidget::show();
    g_window->raise();
    g_window->activateWindow();
    return *g_window;
}

QuickLookPresenter* QuickLookPresenter::current() { return g_window; }

QuickLookPresenter::QuickLookPresenter() : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("runs.quickLook"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(760, 600);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    m_title = new ui::ThemedLabel({}, ui::Theme::Font::heading(), ui::Theme::text(), this);
    m_title->setObjectName(QStringLiteral("runs.quickLook.title"));
    column->addWidget(m_title);
    m_pages = new QStackedWidget(this);
    auto* scroll = new QScrollArea(m_pages);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignCenter);
    m_picture = new QLabel(scroll);
    m_picture->setObjectName(QStringLiteral("runs.quickLook.picture"));
    m_picture->setAlignment(Qt::AlignCenter);
    scroll->setWidget(m_picture);
    scroll->setWidgetResizable(true);
    m_picture->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    themeScrollBars(scroll);
    m_pages->addWidget(scroll);
    m_text = new QPlainTextEdit(m_pages);
    m_text->setObjectName(QStringLiteral("runs.quickLook.text"));
    m_text->setReadOnly(true);
    m_text->setFont(ui::Theme::Font::monoSmall());
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui::themeCodeSurface(m_text, 10);
    m_pages->addWidget(m_text);
    m_facts = new ui::ThemedLabel({}, ui::Theme::Font::body(), ui::Theme::textSecondary(), m_pages);
    m_facts->setObjectName(QStringLiteral("runs.quickLook.facts"));
    m_facts->setAlignment(Qt::AlignCenter);
    m_facts->setWordWrap(true);
    m_pages->addWidget(m_facts);
    column->addWidget(m_pages, 1);
    m_note = new ui::ThemedLabel({}, ui::Theme::Font::caption(), ui::Theme::textTertiary(), this);
    m_note->setObjectName(QStringLiteral("runs.quickLook.note"));
    column->addWidget(m_note);
    const auto paintBackground = [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ui::Theme::canvas().current());
        setPalette(palette);
        setAutoFillBackground(true);
    };
    paintBackground();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, paintBackground);
}

void QuickLookPresenter::showFacts(const QString& note) {
    m_kind = PreviewKind::facts;
    const QString file = QString::fromStdString(m_path);
    const QFileInfo info(file);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    m_facts->setText(QStringLiteral("%1\n%2 \u00B7 %3")
                         .arg(info.fileName(),
                              QString::fromStdString(ui::Format::bytes(info.size())),
                              type.comment().isEmpty() ? type.name() : type.comment()));
    m_pages->setCurrentWidget(m_facts);
    m_note->setText(note);
}

void QuickLookPresenter::load(const std::string& path) {
    m_path = path;
    const QString file = QString::fromStdString(path);
    m_title->setText(QFileInfo(file).fileName());
    setWindowTitle(QFileInfo(file).fileName());
    m_picture->clear();
    m_text->clear();
    m_note->clear();
    m_kind = previewKindOf(file);
    switch (m_kind) {
    case PreviewKind::image: {
        QImageReader reader(file);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && std::max(size.width(), size.height()) > kImageCap)
            reader.setScaledSize(size.scaled(kImageCap, kImageCap, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (image.isNull())
            return showFacts(QStringLiteral("This image cannot be read."));
        m_picture->setPixmap(QPixmap::fromImage(image));
        m_pages->setCurrentIndex(0);
        return;
    }
    case PreviewKind::pdf: {
        const QImage page = firstPage(file, kImageCap);
        if (page.isNull())
            return showFacts(QStringLiteral("This PDF cannot be shown."));
        m_picture->setPixmap(QPixmap::fromImage(page));
        m_pages->setCurrentIndex(0);
        m_note->setText(QStringLiteral("The first page."));
        return;
    }
    case PreviewKind::text: {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            return showFacts(QStringLiteral("This file cannot be read."));
        const QByteArray bytes = input.read(kTextCap);
        m_text->setPlainText(QString::fromUtf8(bytes));
        m_pages->setCurrentWidget(m_text);
        if (input.size() > kTextCap)
            m_note->setText(QStringLiteral("The first megabyte of %1.")
                                .arg(QString::fromStdString(ui::Format::bytes(input.size()))));
        return;
    }
    case PreviewKind::facts:
        return showFacts({});
    }
}

} // namespace tarq::features::runs
