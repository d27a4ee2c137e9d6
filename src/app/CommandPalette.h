#pragma once

#include "app/CommandPaletteModel.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListView;

namespace tarq::app {

class PaletteListModel;

// The searchable command sheet over the main window, 620 × 420: a search
// field ("palette.search") that has the focus, the filtered entries with the
// highlighted one, and "Nothing matches" while none match. Down and Up move
// the highlight, Return runs it, a click runs the clicked row, Escape closes.
// Made anew for each opening, empty until its entries load. Main thread only.
class CommandPalette : public QDialog {
    Q_OBJECT
public:
    CommandPalette(ui::AppModel& model, ShellServices* services, QWidget* parent = nullptr);

    CommandPaletteModel& paletteModel() { return m_palette; }
    QListView* list() const { return m_list; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    CommandPaletteModel m_palette;
    PaletteListModel* m_rows;
    QLineEdit* m_search;
    QListView* m_list;
    QLabel* m_nothing;
};

} // namespace tarq::app
