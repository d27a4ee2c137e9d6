#include "ui/manage/FilePanels.h"
#include "ui/drafts/TypedText.h"

#include "persistence/StorageFailure.h"

#include "core/PathResolver.h"

#include <QAbstractButton>
#include <QCompleter>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace tarq::ui {

namespace {

QString panelText(const char* english) {
    return QCoreApplication::translate("FilePanels", english);
}

std::optional<std::filesystem::path> chosenPath(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

QString shown(const std::filesystem::path& path) {
    return QString::fromStdString(PathResolver::shared().display(path.string()));
}

// The applications in a list with a filter; the chosen one's entry.
class ApplicationPicker : public QDialog {
public:
    ApplicationPicker(std::vector<platform::DesktopEntry> entries, QWidget* parent)
        : QDialog(parent), m_entries(std::move(entries)) {
        setWindowTitle(panelText("Choose an application"));
        setModal(true);
        resize(420, 480);
        auto* layout = new QVBoxLayout(this);
        auto* filter = new QLineEdit(this);
        filter->setObjectName("filePanels.application.filter");
        ui::typed::markSearch(filter);
        filter->setPlaceholderText(panelText("Filter"));
        filter->setClearButtonEnabled(true);
        m_list = new QListWidget(this);
        m_list->setObjectName("filePanels.application.list");
        for (const auto& entry : m_entries) {
            auto* item = new QListWidgetItem(
                QString::fromStdString(entry.name.empty() ? entry.id : entry.name), m_list);
            item->setToolTip(QString::fromStdString(entry.id));
        }
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setText(panelText("Choose"));
        buttons->button(QDialogButtonBox::Ok)->setObjectName("filePanels.application.choose");
        layout->addWidget(filter);
        layout->addWidget(m_list, 1);
        layout->addWidget(buttons);
        connect(filter, &QLineEdit::textChanged, this, [this](const QString& text) {
            for (int row = 0; row < m_list->count(); ++row) {
                QListWidgetItem* item = m_list->item(row);
                item->setHidden(!item->text().contains(text, Qt::CaseInsensitive) &&
                                !item->toolTip().contains(text, Qt::CaseInsensitive));
            }
        });
        const auto updateChoose = [this, buttons] {
            buttons->button(QDialogButtonBox::Ok)->setEnabled(m_list->currentItem() != nullptr);
        };
        connect(m_list, &QListWidget::currentItemChanged, this, updateChoose);
        connect(m_list, &QListWidget::itemActivated, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        updateChoose();
    }

    std::optional<platform::DesktopEntry> chosen() const {
        const int row = m_list->currentRow();
        if (row < 0 || m_list->item(row)->isHidden())
            return std::nullopt;
        return m_entries[static_cast<std::size_t>(row)];
    }

private:
    std::vector<platform::DesktopEntry> m_entries;
    QListWidget* m_list;
};

// Hands a press that the name field's open completion list took to the
// dialog's button under it.
class CompletionClickThrough final : public QObject {
public:
    explicit CompletionClickThrough(QFileDialog& dialog) : QObject(&dialog), m_dialog(dialog) {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_dialog) {
            // The dialog makes its widgets on the way to the screen.
            if (event->type() == QEvent::Show && !m_popup)
                watchPopup();
            return false;
        }
        if (watched != m_popup || event->type() != QEvent::MouseButtonPress)
            return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton ||
            m_popup->rect().contains(press->position().toPoint()))
            return false;
        QWidget* under =
            m_dialog.childAt(m_dialog.mapFromGlobal(press->globalPosition().toPoint()));
        QAbstractButton* button = nullptr;
        for (QWidget* widget = under; widget && widget != &m_dialog && !button;
             widget = widget->parentWidget())
            button = qobject_cast<QAbstractButton*>(widget);
        if (!button || !button->isEnabled())
            return false;
        m_popup->hide();
        // After the press has ended, as a click on the button would be.
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        return true;
    }

private:
    void watchPopup() {
        auto* name = m_dialog.findChild<QLineEdit*>("fileNameEdit");
        if (!name || !name->completer())
            return;
        m_popup = name->completer()->popup();
        m_popup->installEventFilter(this);
    }

    QFileDialog& m_dialog;
    QPointer<QWidget> m_popup;
};

} // namespace

namespace {

bool isFolder(const std::optional<std::filesystem::path>& path) {
    std::error_code error;
    return path && !path->empty() && std::filesystem::is_directory(*path, error);
}

// The folder the last accepted dialog chose in, for the next one to open at;
// main thread only, as the dialogs are.
std::optional<std::filesystem::path>& lastFolderUsed() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

} // namespace

void prepareFileDialog(QFileDialog& dialog,
                       const std::optional<std::filesystem::path>& startingAt) {
    if (isFolder(startingAt))
        dialog.setDirectory(QString::fromStdString(startingAt->string()));
    else if (isFolder(lastFolderUsed()))
        dialog.setDirectory(QString::fromStdString(lastFolderUsed()->string()));
    else
        dialog.setDirectory(QDir::homePath());
    QObject::connect(
        &dialog, &QFileDialog::filesSelected, &dialog, [&dialog](const QStringList& chosen) {
            if (chosen.isEmpty())
                return;
            const std::filesystem::path first = chosen.constFirst().toStdString();
            lastFolderUsed() =
                dialog.fileMode() == QFileDialog::Directory ? first : first.parent_path();
        });
    new CompletionClickThrough(dialog);
}

std::vector<platform::DesktopEntry> FilePanels::applications() {
    std::vector<platform::DesktopEntry> entries;
    std::set<std::string> seen;
    for (const auto& folder : platform::applicationFolders()) {
        for (const auto& file : platform::listDesktopFiles(folder)) {
            // A user's entry hides the system's entry of the same id, even a hidden one.
            if (!seen.insert(file.id).second)
                continue;
            if (auto entry = platform::readDesktopEntry(file.path, file.id);
                entry && !entry->noDisplay)
                entries.push_back(std::move(*entry));
        }
    }
    std::ranges::sort(entries, [](const auto& a, const auto& b) {
        const QString left = QString::fromStdString(a.name.empty() ? a.id : a.name);
        const QString right = QString::fromStdString(b.name.empty() ? b.id : b.name);
        const int order = left.localeAwareCompare(right);
        return order != 0 ? order < 0 : a.id < b.id;
    });
    return entries;
}

std::optional<std::filesystem::path>
DialogFilePanels::chooseFolder(const QString& message,
                               const std::optional<std::filesystem::path>& startingAt) {
    QFileDialog dialog(m_parent, message);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, panelText("Choose"));
    prepareFileDialog(dialog, startingAt);
    return chosenPath(dialog);
}

std::optional<std::filesystem::path> DialogFilePanels::chooseFile(const QString& message,
                                                                  const QStringList& nameFilters) {
    QFileDialog dialog(m_parent, message);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty())
        dialog.setNameFilters(nameFilters);
    prepareFileDialog(dialog, std::nullopt);
    return chosenPath(dialog);
}

std::optional<platform::DesktopEntry> DialogFilePanels::chooseApplication() {
    ApplicationPicker picker(applications(), m_parent);
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return picker.chosen();
}

std::optional<std::filesystem::path> DialogFilePanels::chooseSaveFile(const QString& message,
                                                                      const QString& proposedName,
                                                                      const QStringList& nameFilters) {
    QFileDialog dialog(m_parent, message);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!nameFilters.isEmpty())
        dialog.setNameFilters(nameFilters);
    // The name alone: it lands in the folder the dialog opens at.
    prepareFileDialog(dialog, std::nullopt);
    dialog.selectFile(proposedName);
    return chosenPath(dialog);
}

ScriptedFilePanels::Answer ScriptedFilePanels::next() {
    if (m_answers.empty())
        return std::monostate{};
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

std::optional<std::filesystem::path>
ScriptedFilePanels::chooseFolder(const QString& message,
                                 const std::optional<std::filesystem::path>& startingAt) {
    m_questions.push_back({Question::Kind::folder, message, startingAt, {}});
    const Answer answer = next();
    if (const auto* path = std::get_if<std::filesystem::path>(&answer))
        return *path;
    return std::nullopt;
}

std::optional<std::filesystem::path>
ScriptedFilePanels::chooseFile(const QString& message, const QStringList& nameFilters) {
    m_questions.push_back({Question::Kind::file, message, std::nullopt, nameFilters});
    const Answer answer = next();
    if (const auto* path = std::get_if<std::filesystem::path>(&answer))
        return *path;
    return std::nullopt;
}

std::optional<platform::DesktopEntry> ScriptedFilePanels::chooseApplication() {
    m_questions.push_back(
        {Question::Kind::application, panelText("Choose an application"), std::nullopt, {}});
    const Answer answer = next();
    if (const auto* entry = std::get_if<platform::DesktopEntry>(&answer))
        return *entry;
    return std::nullopt;
}

std::optional<std::filesystem::path> ScriptedFilePanels::chooseSaveFile(const QString& message,
                                                                        const QString& proposedName,
                                                                        const QStringList& nameFilters) {
    m_questions.push_back({Question::Kind::saveFile, message, std::nullopt, nameFilters, proposedName});
    const Answer answer = next();
    if (const auto* path = std::get_if<std::filesystem::path>(&answer))
        return *path;
    return std::nullopt;
}

std::optional<QString> unsavableReason(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    const fs::path absolute = fs::absolute(target).lexically_normal();
    const fs::path folder = absolute.parent_path();
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status))
        return panelText("the folder %1 does not exist").arg(shown(folder));
    if (!fs::is_directory(status))
        return panelText("%1 is not a folder").arg(shown(folder));
    if (fs::is_directory(fs::status(absolute, error)))
        return panelText("%1 is a folder").arg(shown(absolute));
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        if (errno == EROFS)
            return panelText("the folder %1 is on a read-only disk, so nothing can be written there: "
                             "choose another folder")
                .arg(shown(folder));
        return panelText("this account may not write in the folder %1").arg(shown(folder));
    }
    return std::nullopt;
}

QString saveFailure(const QString& what, const std::filesystem::path& target, const QString& reason) {
    QString clause = reason.trimmed();
    if (clause.isEmpty())
        clause = panelText("the file could not be written");
    if (clause.size() > 1 && clause[0].isUpper() && !clause[1].isUpper())
        clause[0] = clause[0].toLower();
    if (!clause.endsWith(QLatin1Char('.')))
        clause += QLatin1Char('.');
    return panelText("Could not save %1 to %2: %3").arg(what, shown(target), clause);
}

QString saveFailure(const QString& what, const std::filesystem::path& target, const std::exception& error) {
    auto failure = persistence::storageFailure(error, persistence::WriteAttempt::exportFile);
    if (!failure)
        return saveFailure(what, target, QString::fromUtf8(error.what()));
    // The database's own errors name no folder: here it is the one written to.
    if (!failure->folder)
        failure->folder = std::filesystem::absolute(target).lexically_normal().parent_path();
    return saveFailure(what, target,
                       QString::fromStdString(persistence::storageFailureText(
                           *failure, persistence::WriteAttempt::exportFile)));
}

} // namespace tarq::ui
