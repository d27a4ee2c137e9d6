#pragma once

#ifndef Q_MOC_RUN
#include <string>
#endif

#include <QPointer>
#include <QWidget>

class QLabel;
class QProcess;
class QStackedWidget;
class QPlainTextEdit;

namespace tarq::features::runs {

// How a file is previewed: an image, the first page of a PDF, text, or only
// its name, size and type (anything else, or what cannot be read).
enum class PreviewKind { image, pdf, text, facts };
// Decided from the file's content type (its bytes first, then its name).
PreviewKind previewKindOf(const QString& path);

// The in-app preview of a file a run produced: one non-modal window, reused
// for every file asked for (each show replaces the one before); closing it
// ends it, and the next show opens a new one. Images and the first page of a
// PDF are decoded within a size cap by the helper process tarq-preview,
// which refuses files, pictures and documents beyond its limits and whose
// crash or hang ends only itself: the window shows the file's facts while it
// works, then the picture, or "This file cannot be previewed."; a result for
// a file no longer shown is dropped. Text shows its first megabyte,
// read-only; nothing is ever handed to another application. Main thread
// only.
class QuickLookPresenter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kImageCap = 2048;          // longest side decoded, in pixels
    static constexpr qint64 kTextCap = 1024 * 1024; // bytes of text shown

    // The window, opened and brought to the front showing `path`.
    static QuickLookPresenter& show(const std::string& path);
    // The open window, if any.
    static QuickLookPresenter* current();

    const std::string& path() const noexcept { return m_path; }
    PreviewKind kind() const noexcept { return m_kind; }
    // The helper is decoding the file shown.
    bool isDecoding() const noexcept { return m_decoder != nullptr; }
    // The helper program this process runs, the one that comes with the
    // application (platform::HelperFiles); empty when it is not there.
    static QString helperProgram();
    // For tests: another helper program (empty: the real one), and another
    // wait before a hanging helper is killed (0: the helper's own bound).
    static void setHelperForTesting(const QString& program);
    static void setTimeoutForTesting(int milliseconds);

private:
    QuickLookPresenter();
    void load(const std::string& path);
    void showFacts(const QString& note);
    void decode(const char* kind, const QString& file);
    void decoded(QProcess& decoder, bool succeeded);
    void stopDecoding();

    std::string m_path;
    PreviewKind m_kind = PreviewKind::facts;
    QLabel* m_title = nullptr;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_picture = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_facts = nullptr;
    QLabel* m_note = nullptr;
    QProcess* m_decoder = nullptr; // the helper decoding the file shown
};

} // namespace tarq::features::runs
