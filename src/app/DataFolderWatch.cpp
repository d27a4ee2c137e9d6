#include "app/DataFolderWatch.h"

#include "ui/AppModel.h"
#include "ui/ConfirmDialog.h"

#include "platform/FileEvents.h"

#include "core/Log.h"

#include <QGuiApplication>
#include <QPointer>

#include <algorithm>

namespace tarq::app {

DataFolderWatch::DataFolderWatch(ui::AppModel& model, Where where, std::filesystem::path folder,
                                 std::optional<UsedDataFolders> used, QObject* parent)
    : QObject(parent), m_model(model), m_where(std::move(where)), m_folder(std::move(folder)),
      m_used(std::move(used)) {
    // The folder itself is reported only when it went or came back; the
    // writes inside it are not worth a check.
    QPointer<QObject> self(this);
    const std::string root = m_folder.string();
    auto events = platform::FileEvents::watch(root, false, [self, root](const std::vector<std::string>& paths) {
        if (std::ranges::find(paths, root) == paths.end())
            return;
        ui::postToMainThread(self, [self] { static_cast<DataFolderWatch*>(self.data())->check(); });
    });
    if (events)
        m_events = std::move(*events);
    else
        Logger{"app"}.error("the data folder {} is not watched for a move: {}", root, events.error());
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            check();
    });
    check();
}

DataFolderWatch::~DataFolderWatch() = default;

void DataFolderWatch::check() {
    m_checks.request(
        [where = m_where, used = m_used, folder = m_folder] {
            auto moved = where();
            // Kept for the next start, which may otherwise find an empty path.
            if (used && moved && moved->what == persistence::MovedAway::What::dataFolder)
                UsedDataFolders(used->file()).markMoved(folder, moved->now);
            else if (used && !moved)
                UsedDataFolders(used->file()).markUsed(folder);
            return moved;
        },
        [this](std::expected<std::optional<persistence::MovedAway>, std::string> moved) {
            if (moved)
                apply(*moved);
        });
}

void DataFolderWatch::apply(const std::optional<persistence::MovedAway>& moved) {
    if (moved == m_moved)
        return;
    const auto before = m_moved;
    m_moved = moved;
    if (moved) {
        const QString text = QString::fromStdString(persistence::movedAwayText(*moved));
        m_model.setDataFolderMoved(text);
        m_model.notice(text, ui::BannerKind::warning);
        return;
    }
    m_model.setDataFolderMoved(std::nullopt);
    const auto& shown = m_model.banner();
    if (before && shown && shown->text == QString::fromStdString(persistence::movedAwayText(*before)))
        m_model.notice(QStringLiteral("“%1” is back where TARQ opened it: TARQ saves into it again.")
                           .arg(QString::fromStdString(before->opened.string())),
                       ui::BannerKind::success);
}

bool confirmQuitWithFolderMoved(const ui::AppModel* model, QWidget* parent) {
    if (!model || !model->dataFolderMoved())
        return true;
    ui::ConfirmDialog dialog(
        {.title = QStringLiteral("Quit while the data folder is moved?"),
         .message = *model->dataFolderMoved() +
                    QStringLiteral("\n\nIf you quit now, the next start on the same path finds no data "
                                   "folder there and makes a new, empty one."),
         .confirmTitle = QStringLiteral("Quit"),
         .defaultButton = ui::ConfirmDialog::DefaultButton::cancel},
        parent);
    dialog.setObjectName("quit.folderMoved");
    dialog.exec();
    return dialog.isConfirmed();
}

} // namespace tarq::app
