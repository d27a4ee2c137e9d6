#pragma once

#include "platform/DesktopEntry.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

class QFileDialog;
class QWidget;

namespace tarq::ui {

// The three modal pickers the management screens use: a folder, a file of
// given kinds, an application. Each returns only when its panel closes, with
// nothing when the user cancels; callers then change nothing. Main thread
// only. Screens take a FilePanels from their context, so tests hand them
// ScriptedFilePanels.
class FilePanels {
public:
    virtual ~FilePanels() = default;

    // A folder, opening at `startingAt` when given and a folder (else where
    // prepareFileDialog() opens); new folders may be made in the panel.
    virtual std::optional<std::filesystem::path>
    chooseFolder(const QString& message,
                 const std::optional<std::filesystem::path>& startingAt) = 0;
    // A file matching one of `nameFilters` ("Bundles (*.tarqbundle)"); any
    // file when empty. Opens where prepareFileDialog() opens.
    virtual std::optional<std::filesystem::path> chooseFile(const QString& message,
                                                            const QStringList& nameFilters) = 0;
    // An application of the desktop's menu, by its entry.
    virtual std::optional<platform::DesktopEntry> chooseApplication() = 0;
    // A file to write, `proposedName` in the name field, in the folder where
    // prepareFileDialog() opens; the panel itself asks before an existing
    // file is replaced.
    virtual std::optional<std::filesystem::path> chooseSaveFile(const QString& message,
                                                                const QString& proposedName,
                                                                const QStringList& nameFilters) = 0;

    // The applications a person may choose: one entry per desktop-file id
    // (the first folder of platform::applicationFolders() that has it wins),
    // without entries marked NoDisplay, sorted by name (then id).
    static std::vector<platform::DesktopEntry> applications();
};

// Why nothing can be saved at `target`, found before anything is written:
// its folder does not exist or is no folder, `target` is a folder, or the
// folder cannot be written in; none when it looks writable. A clause naming
// the place as the person reads it ("the folder ~/x does not exist"). Saving
// never makes the folder: the person chose a place, not a new folder.
std::optional<QString> unsavableReason(const std::filesystem::path& target);
// "Could not save <what> to <target>: <reason>." with the reason's first
// letter lower-cased and a full stop only where it has none.
QString saveFailure(const QString& what, const std::filesystem::path& target, const QString& reason);
// The same for what the write threw: a storage failure (a full or read-only
// disk) in our words about the folder of `target`, what was kept and what to
// do; any other error by its own text.
QString saveFailure(const QString& what, const std::filesystem::path& target, const std::exception& error);

// Readies one of Qt's own file dialogs: it opens at `startingAt` when that is
// a folder, else at the folder that the last dialog so readied chose in (the
// chosen folder, or the chosen file's), else at the home folder (never the
// process's working folder),
// and a click on one of its buttons while the name field's completion list
// is open is the button's click. The list takes every click while it shows,
// so a typed path was otherwise lost to the first click on the accept button.
void prepareFileDialog(QFileDialog& dialog, const std::optional<std::filesystem::path>& startingAt);

// Qt's own dialogs (never the desktop's native ones, which may run outside
// the application and ignore its modality), parented to `parent`.
class DialogFilePanels final : public FilePanels {
public:
    explicit DialogFilePanels(QWidget* parent = nullptr) : m_parent(parent) {}

    std::optional<std::filesystem::path>
    chooseFolder(const QString& message,
                 const std::optional<std::filesystem::path>& startingAt) override;
    std::optional<std::filesystem::path> chooseFile(const QString& message,
                                                    const QStringList& nameFilters) override;
    std::optional<platform::DesktopEntry> chooseApplication() override;
    std::optional<std::filesystem::path> chooseSaveFile(const QString& message, const QString& proposedName,
                                                        const QStringList& nameFilters) override;

private:
    QWidget* m_parent; // optional; borrowed
};

// The tests' panels: answers given in advance, in order, and the questions
// asked. An unexpected question (no answer left) is answered as a cancel.
class ScriptedFilePanels final : public FilePanels {
public:
    using Answer = std::variant<std::monostate, std::filesystem::path, platform::DesktopEntry>;
    struct Question {
        enum class Kind { folder, file, application, saveFile };
        Kind kind;
        QString message;
        std::optional<std::filesystem::path> startingAt;
        QStringList nameFilters;
        QString proposedName = {}; // saveFile only
    };

    // std::monostate answers as a cancel.
    void answer(Answer answer) { m_answers.push_back(std::move(answer)); }
    const std::vector<Question>& questions() const noexcept { return m_questions; }

    std::optional<std::filesystem::path>
    chooseFolder(const QString& message,
                 const std::optional<std::filesystem::path>& startingAt) override;
    std::optional<std::filesystem::path> chooseFile(const QString& message,
                                                    const QStringList& nameFilters) override;
    std::optional<platform::DesktopEntry> chooseApplication() override;
    std::optional<std::filesystem::path> chooseSaveFile(const QString& message, const QString& proposedName,
                                                        const QStringList& nameFilters) override;

private:
    Answer next();

    std::deque<Answer> m_answers;
    std::vector<Question> m_questions;
};

} // namespace tarq::ui
