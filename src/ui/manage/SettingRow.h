#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <map>

class QLabel;

namespace tarq::ui {

class ThemedLabel;

// One setting: its title (and an optional detail, wrapped at most 520 wide)
// with its control at the right edge when both fit side by side, else the
// control under the labels. The row's height follows its width
// (heightForWidth), so layouts give a stacked row the room it needs. Main
// thread only.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDetailWidth = 520;

    // Takes `control` as a child.
    SettingRow(const QString& title, const QString& detail, QWidget* control,
               QWidget* parent = nullptr);

    QWidget* control() const noexcept { return m_control; }
    // Whether the control stands under the labels at `width`.
    bool stacksAt(int width) const;
    bool isStacked() const { return stacksAt(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Measured {
        QString text;
        QFont font;
        int width = -1;
        bool changed = false; // measured again since the heights were kept
    };
    static int idealWidth(const QLabel& label, Measured& measured);
    // The labels' width when they may take `available`.
    int labelsWidth(int available) const;
    int labelsHeight(int width) const;
    void place();

    ThemedLabel* m_title;
    ThemedLabel* m_detail; // null without a detail
    QWidget* m_control;
    mutable Measured m_titleWidth;
    mutable Measured m_detailWidth;
    mutable std::map<int, int> m_heights; // labelsHeight by width
};

} // namespace tarq::ui
