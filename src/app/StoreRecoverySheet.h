#pragma once

#include "services/StoreRecovery.h"

#include <QDialog>
#include <QString>

namespace tarq::app {

// What the message about a damaged database says: that it was damaged, set
// aside (named) and a new empty one started; then the newest backup in the
// data folder with how to go back to it, or where else workflows come back from.
struct StoreRecoveryTexts {
    QString title;
    QString body;
    QString backup;
    QString details; // SQLite's words for the damage
};
StoreRecoveryTexts storeRecoveryTexts(const services::StoreRecovery& recovery);

// The message itself, shown at start before anything else asks for the
// window (the first-run wizard waits for it): the texts, the details behind
// "Show details", "Reveal data folder" and Continue (the default; Escape too).
// Children: "recovery.title", "recovery.body", "recovery.backup",
// "recovery.detailsToggle", "recovery.details", "recovery.reveal",
// "recovery.continue". Main thread only.
class StoreRecoverySheet : public QDialog {
    Q_OBJECT
public:
    explicit StoreRecoverySheet(const services::StoreRecovery& recovery, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tarq::app
