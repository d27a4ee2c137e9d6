#include "features/runs/detail/QuickLookPresenter.h"

#include "features/runs/detail/DetailStyle.h"

#include "ui/Format.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/CodeBlock.h"

#include "features/runs/preview/PreviewWire.h"
#include "platform/HelperFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>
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
QString g_helperForTesting;
int g_timeoutForTesting = 0;

bool isImageType(const QMimeType& type) {
    for (const QByteArray& name : QImageReader::supportedMimeTypes())
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    return false;
}

QString cannotPreview() { return QStringLiteral("This file cannot be previewed."); }

// The helper's picture: its header line, then exactly the pixels it names.
QImage pictureFrom(const QByteArray& output, int cap) {
    const qsizetype end = output.indexOf('\n');
    if (end < 0 || end > 64)
        return {};
    const QList<QByteArray> header = output.left(end).split(' ');
    if (header.size() != 3 || header[0] != QByteArray(preview::kMagic.data(), preview::kMagic.size()))
        return {};
    bool wide = false, high = false;
    const int width = header[1].toInt(&wide);
    const int height = header[2].toInt(&high);
    if (!wide || !high || width < 1 || height < 1 || width > cap || height > cap ||
        output.size() - end - 1 != static_cast<qsizetype>(width) * height * 4)
        return {};
    return QImage(reinterpret_cast<const uchar*>(output.constData() + end + 1), width, height, width * 4,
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
    m_note->setVisible(!note.isEmpty());
}

void QuickLookPresenter::load(const std::string& path) {
    m_path = path;
    const QString file = QString::fromStdString(path);
    m_title->setText(QFileInfo(file).fileName());
    setWindowTitle(QFileInfo(file).fileName());
    m_picture->clear();
    m_text->clear();
    m_note->clear();
    stopDecoding();
    m_kind = previewKindOf(file);
    switch (m_kind) {
    case PreviewKind::image:
        return decode("image", file);
    case PreviewKind::pdf:
        return decode("pdf", file);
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

QString QuickLookPresenter::helperProgram() {
    if (!g_helperForTesting.isEmpty())
        return g_helperForTesting;
    const auto helper = platform::HelperFiles::locate("tarq-preview", true);
    return helper ? QString::fromStdString(*helper) : QString();
}

void QuickLookPresenter::setHelperForTesting(const QString& program) { g_helperForTesting = program; }

void QuickLookPresenter::setTimeoutForTesting(int milliseconds) { g_timeoutForTesting = milliseconds; }

void QuickLookPresenter::decode(const char* kind, const QString& file) {
    const QString program = helperProgram();
    if (program.isEmpty())
        return showFacts(cannotPreview());
    // The facts show while the helper works.
    showFacts({});
    m_kind = kind == std::string_view("pdf") ? PreviewKind::pdf : PreviewKind::image;
    auto* decoder = new QProcess(this);
    m_decoder = decoder;
    decoder->setProgram(program);
    decoder->setArguments({QString::fromLatin1(kind), file, QString::number(kImageCap),
                           QString::number(QCoreApplication::applicationPid())});
    decoder->setStandardInputFile(QProcess::nullDevice());
    decoder->setStandardErrorFile(QProcess::nullDevice());
    connect(decoder, &QProcess::finished, this, [this, decoder](int code, QProcess::ExitStatus status) {
        decoded(*decoder, status == QProcess::NormalExit && code == 0);
    });
    connect(decoder, &QProcess::errorOccurred, this, [this, decoder](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            decoded(*decoder, false);
    });
    // A helper that hangs is ended; its end reports the failure.
    QTimer::singleShot(g_timeoutForTesting > 0 ? g_timeoutForTesting : preview::kTimeoutMilliseconds,
                       decoder, [decoder] { decoder->kill(); });
    decoder->start();
}

void QuickLookPresenter::decoded(QProcess& decoder, bool succeeded) {
    if (&decoder != m_decoder)
        return; // a file no longer shown
    const QByteArray output = succeeded ? decoder.readAllStandardOutput() : QByteArray();
    stopDecoding();
    const QImage picture = pictureFrom(output, kImageCap);
    if (picture.isNull())
        return showFacts(cannotPreview());
    m_picture->setPixmap(QPixmap::fromImage(picture));
    m_pages->setCurrentIndex(0);
    m_note->setText(m_kind == PreviewKind::pdf ? QStringLiteral("The first page.") : QString());
    m_note->setVisible(!m_note->text().isEmpty());
}

void QuickLookPresenter::stopDecoding() {
    QProcess* decoder = std::exchange(m_decoder, nullptr);
    if (!decoder)
        return;
    decoder->disconnect(this);
    if (decoder->state() != QProcess::NotRunning) {
        // Reaped once it has gone; the window never waits for it.
        connect(decoder, &QProcess::finished, decoder, &QObject::deleteLater);
        decoder->kill();
        return;
    }
    decoder->deleteLater();
}

} // namespace tarq::features::runs
