#pragma once

#include "app/UsedDataFolders.h"

#include "ui/Background.h"

#include "persistence/StorePlace.h"

#include <QObject>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tarq::platform {
class FileEvents;
}
namespace tarq::ui {
class AppModel;
}

namespace tarq::app {

// Tells the window when its data folder, or the database file or its lock,
// is no longer where the window opened it, and when it is back: the model's
// dataFolderMoved and a warning banner that say where it went and what to
// do, and the record of used folders the next start reads. Checks when the
// folder itself is moved or removed (inotify), whenever the application comes
// forward (a folder above it may have moved meanwhile), and on check().
// `where` is the store's own check, called on a worker. Main thread only; the
// model outlives the watch.
class DataFolderWatch : public QObject {
    Q_OBJECT
public:
    using Where = std::function<std::optional<persistence::MovedAway>()>;

    DataFolderWatch(ui::AppModel& model, Where where, std::filesystem::path folder,
                    std::optional<UsedDataFolders> used, QObject* parent = nullptr);
    ~DataFolderWatch() override;

    void check();

private:
    void apply(const std::optional<persistence::MovedAway>& moved);

    ui::AppModel& m_model;
    Where m_where;
    std::filesystem::path m_folder;
    std::optional<UsedDataFolders> m_used;
    std::optional<persistence::MovedAway> m_moved;
    ui::SingleFlight<std::optional<persistence::MovedAway>> m_checks{this};
    std::unique_ptr<platform::FileEvents> m_events;
};

// Before a Quit while the data folder is not where the window opened it:
// asks, in the words of dataFolderMoved and what the next start on the
// folder's path will find, whether to quit all the same (a ui::ConfirmDialog
// named "quit.folderMoved"). True to go on with the Quit, at once when
// nothing moved or there is no model yet. Main thread only.
bool confirmQuitWithFolderMoved(const ui::AppModel* model, QWidget* parent);

} // namespace tarq::app
