#include "app/UsedDataFolders.h"

#include "core/Log.h"
#include "persistence/StorePlace.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdlib>
#include <system_error>

namespace tarq::app {

namespace {

QString key(const std::filesystem::path& folder) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(folder, ignored);
    if (absolute.empty())
        absolute = folder;
    auto normal = absolute.lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    if (normal.has_parent_path() && normal.filename().empty())
        normal = normal.parent_path();
    return QString::fromStdString(normal.string());
}

QJsonObject readAll(const std::filesystem::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(in.readAll()).object().value("folders").toObject();
}

QString quoted(const std::filesystem::path& path) {
    return QStringLiteral("“%1”").arg(QString::fromStdString(path.string()));
}

} // namespace

UsedDataFolders UsedDataFolders::inStateFolder() {
    std::filesystem::path state;
    if (const char* folder = std::getenv("XDG_STATE_HOME"); folder && *folder == '/')
        state = folder;
    else if (const char* home = std::getenv("HOME"); home && *home)
        state = std::filesystem::path(home) / ".local" / "state";
    else
        state = "/tmp";
    return UsedDataFolders(state / "tarq" / "data-folders.json");
}

std::optional<UsedDataFolders::Entry> UsedDataFolders::find(const std::filesystem::path& folder) const {
    const QJsonObject folders = readAll(m_file);
    const auto found = folders.find(key(folder));
    if (found == folders.end() || !found->isObject())
        return std::nullopt;
    const QJsonObject entry = found->toObject();
    Entry result;
    result.moved = entry.value("moved").toBool();
    if (const QString movedTo = entry.value("movedTo").toString(); !movedTo.isEmpty())
        result.movedTo = std::filesystem::path(movedTo.toStdString());
    return result;
}

void UsedDataFolders::markUsed(const std::filesystem::path& folder) {
    store(folder, Entry{});
}

void UsedDataFolders::markMoved(const std::filesystem::path& folder,
                                const std::optional<std::filesystem::path>& now) {
    store(folder, Entry{now, true});
}

void UsedDataFolders::store(const std::filesystem::path& folder, const std::optional<Entry>& entry) {
    QJsonObject folders = readAll(m_file);
    const QString name = key(folder);
    QJsonObject written;
    if (entry && entry->moved) {
        written.insert("moved", true);
        if (entry->movedTo)
            written.insert("movedTo", QString::fromStdString(entry->movedTo->string()));
    }
    if (folders.value(name).toObject() == written && folders.contains(name))
        return;
    folders.insert(name, written);
    std::error_code made;
    std::filesystem::create_directories(m_file.parent_path(), made);
    QSaveFile out(QString::fromStdString(m_file.string()));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(QJsonObject{{"folders", folders}}).toJson()) < 0 || !out.commit())
        Logger{"app"}.error("the record of used data folders was not written to {}: {}", m_file.string(),
                            out.errorString().toStdString());
}

std::optional<QString> missingFolderNote(const UsedDataFolders& used, const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::exists(folder, error) || error)
        return std::nullopt;
    const auto entry = used.find(folder);
    if (!entry)
        return std::nullopt;
    QString note = QStringLiteral("The data folder %1 does not exist, so TARQ is making a new, empty one "
                                  "there: your workflows, runs and settings are not in it.")
                       .arg(quoted(folder));
    if (entry->movedTo) {
        // The command comes last: a period after it would be pasted into the path.
        return note + QStringLiteral(" The folder used before was moved to %1 while TARQ was open. To "
                                     "use it, quit TARQ and move it back, or start TARQ with this "
                                     "command: %2")
                          .arg(quoted(*entry->movedTo),
                               QString::fromStdString(persistence::startCommand(*entry->movedTo)));
    }
    if (entry->moved)
        return note + QStringLiteral(" The folder used before was deleted or moved away while TARQ was "
                                     "open, and where it is now could not be told. If you moved it, quit "
                                     "TARQ and move it back, or start TARQ with -TARQDataDir and the "
                                     "folder where it is now.");
    return note + QStringLiteral(" A data folder was used there before; it has been moved or deleted "
                                 "since. To use it, quit TARQ and move it back, or start TARQ with "
                                 "-TARQDataDir and the folder where it is now.");
}

} // namespace tarq::app
