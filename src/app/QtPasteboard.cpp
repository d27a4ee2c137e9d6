#include "app/QtPasteboard.h"

#include "core/Cancellation.h"
#include "core/OneShot.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <cassert>
#include <functional>
#include <stdexcept>

namespace tarq::app {

namespace {

std::runtime_error applicationEnded() {
    return std::runtime_error("The clipboard is not available: the application has ended.");
}

// One call posted to the GUI thread. Whoever lets go of it last answers the
// caller if the call never ran, as when the application quits with the call
// still queued; a later answer than the first is ignored.
template <class T>
struct PostedCall {
    std::function<T(QClipboard&)> work;
    std::stop_token stop;
    std::shared_ptr<OneShot<T>> answer = std::make_shared<OneShot<T>>();

    ~PostedCall() { answer->fail(std::make_exception_ptr(applicationEnded())); }

    void run() {
        // The caller has given up: a late write must not replace what the
        // person copied since.
        if (stop.stop_requested()) {
            answer->fail(std::make_exception_ptr(CancellationError()));
            return;
        }
        try {
            answer->fulfil(work(*QGuiApplication::clipboard()));
        } catch (...) {
            answer->fail(std::current_exception());
        }
    }
};

template <class T>
T onGuiThread(std::function<T(QClipboard&)> work, std::stop_token stop) {
    QCoreApplication* application = QGuiApplication::instance();
    if (!qobject_cast<QGuiApplication*>(application))
        throw applicationEnded();
    if (QThread::currentThread() == application->thread())
        return work(*QGuiApplication::clipboard());
    auto call = std::make_shared<PostedCall<T>>(std::move(work), stop);
    std::shared_ptr<OneShot<T>> answer = call->answer;
    QMetaObject::invokeMethod(application, [call] { call->run(); }, Qt::QueuedConnection);
    call.reset();
    return answer->wait(stop);
}

std::string bytes(const QByteArray& array) {
    return std::string(array.constData(), static_cast<std::size_t>(array.size()));
}

} // namespace

QtPasteboard::QtPasteboard() : m_changeCount(std::make_shared<std::atomic<std::int64_t>>(0)) {
    assert(qGuiApp && QThread::currentThread() == qGuiApp->thread() && "made on the GUI thread");
    QClipboard* clipboard = QGuiApplication::clipboard();
    m_changed = QObject::connect(clipboard, &QClipboard::dataChanged, clipboard,
                                 [count = m_changeCount] { ++*count; });
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(m_changed);
}

std::vector<std::string> QtPasteboard::types(std::stop_token stop) {
    return onGuiThread<std::vector<std::string>>(
        [](QClipboard& clipboard) {
            std::vector<std::string> names;
            if (const QMimeData* mime = clipboard.mimeData())
                for (const QString& format : mime->formats())
                    names.push_back(format.toStdString());
            return names;
        },
        stop);
}

std::int64_t QtPasteboard::changeCount(std::stop_token stop) {
    // Read on the GUI thread, in order with the calls before it.
    return onGuiThread<std::int64_t>([count = m_changeCount](QClipboard&) { return count->load(); }, stop);
}

std::optional<std::string> QtPasteboard::data(const std::string& type, std::stop_token stop) {
    return onGuiThread<std::optional<std::string>>(
        [format = QString::fromStdString(type)](QClipboard& clipboard) -> std::optional<std::string> {
            const QMimeData* mime = clipboard.mimeData();
            if (!mime || !mime->hasFormat(format))
                return std::nullopt;
            return bytes(mime->data(format));
        },
        stop);
}

bool QtPasteboard::writeText(const std::string& text, std::stop_token stop) {
    return write(platform::textEntry(text), stop);
}

bool QtPasteboard::writeFiles(const std::vector<std::string>& paths, std::stop_token stop) {
    return write(platform::filesEntry(paths), stop);
}

bool QtPasteboard::write(platform::PasteboardEntry entry, std::stop_token stop) {
    return onGuiThread<bool>(
        [entry = std::move(entry)](QClipboard& clipboard) {
            auto* mime = new QMimeData;
            for (const auto& [type, content] : entry)
                mime->setData(QString::fromStdString(type),
                              QByteArray(content.data(), static_cast<qsizetype>(content.size())));
            clipboard.setMimeData(mime); // takes it
            // Refused when the window system kept another owner.
            return clipboard.mimeData() == mime;
        },
        stop);
}

} // namespace tarq::app
