#pragma once

#include "features/recorder/WatchModel.h"

#include "features/permissions/BusyButton.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class LazyRowList;
class PrimaryButton;
class SecondaryButton;
class ThemedLabel;
} // namespace tarq::ui
namespace tarq::services {
class TARQServices;
}

namespace tarq::features::recorder {

class LiveActionModel;
class ReviewListModel;

// The Watch & Learn screen: the page header, the model's error, and the phase
// the model is in: what a recording contains and the applications to watch
// (idle), the recording strip and the live list (recording, paused), the
// review and the proposal. Holds no recording state: everything is the
// model's, which outlives the screen. Main thread only.
class WatchAndLearnView : public QWidget {
    Q_OBJECT
public:
    // `model` and `app` outlive the screen.
    WatchAndLearnView(ui::AppModel& app, WatchModel& model, QWidget* parent = nullptr);
    ~WatchAndLearnView() override;

    WatchModel& model() const noexcept { return m_model; }

    // Opens a synthetic recording in review (and proposes it when asked), as
    // the renders and demonstrations use it.
    static void openSample(WatchModel& model, std::vector<desktop::RecordedAction> actions,
                           bool showProposal);

private:
    void rebuild();
    void showError();
    QWidget* idle();
    QWidget* recording();
    QWidget* review();
    QWidget* proposal();
    QWidget* limitationBox();
    QWidget* consentLine(const std::string& symbol, const ui::ThemeColor& color, const QString& text);
    QWidget* appTile(const RunningAppInfo& app);
    QWidget* yamlCard(const WorkflowProposal& proposal);
    QWidget* sideCards(const WorkflowProposal& proposal);
    QWidget* sampleBanner();
    // The scrolling page of a phase: the header, the error slot and
    // `content`, which fills the height left when `fillsHeight`.
    QWidget* page(QWidget* content, bool fillsHeight);

    void syncIdle();
    void syncRecording();
    void syncLimitations();
    void syncReview();

    ui::AppModel& m_app;
    WatchModel& m_model;
    QVBoxLayout* m_root;
    QWidget* m_page = nullptr;
    QVBoxLayout* m_errorSlot = nullptr;
    QVBoxLayout* m_limitationSlot = nullptr;
    WatchModel::Phase m_built = WatchModel::Phase::idle;

    // idle
    QWidget* m_tiles = nullptr;
    QWidget* m_accessibilityWarning = nullptr;
    QPushButton* m_start = nullptr;
    ui::ThemedLabel* m_startCaption = nullptr;
    // recording
    QVBoxLayout* m_dotSlot = nullptr;
    ui::ThemedLabel* m_recordingTitle = nullptr;
    ui::ThemedLabel* m_recordingApps = nullptr;
    ui::SecondaryButton* m_pause = nullptr;
    QListView* m_liveList = nullptr;
    ui::ThemedLabel* m_nothingYet = nullptr;
    LiveActionModel* m_live = nullptr;
    // review
    QVBoxLayout* m_reviewColumn = nullptr;
    QWidget* m_reviewCard = nullptr;
    QWidget* m_reviewSpacer = nullptr; // takes the room of an empty list
    ui::LazyRowList* m_reviewList = nullptr;
    ReviewListModel* m_reviewRows = nullptr;
    ui::ThemedLabel* m_reviewCount = nullptr;
    ui::ThemedLabel* m_allRemoved = nullptr;
    QLineEdit* m_name = nullptr;
    permissions::BusyPrimaryButton* m_propose = nullptr;
};

// The Learn section's screen over the window's one model: made on the first
// visit as a child of the window, kept across visits (a recording or review
// is still there on return), ended with the window. Closing the window stops
// a recording under way.
QWidget* makeLearnSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent,
                          RecorderFactory factory = RecorderFactory::system());

} // namespace tarq::features::recorder
