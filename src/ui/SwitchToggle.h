#pragma once

#include <QCheckBox>
#include <QVariantAnimation>

namespace tarq::ui {

// An on/off switch: a check box drawn as a track with a sliding knob (the
// accent colour when on), with its text, if any, to the right. Keyboard,
// clicks and assistive technologies treat it as the check box it is. The
// knob slides unless the user reduces motion. Main thread only.
class SwitchToggle : public QCheckBox {
    Q_OBJECT
public:
    explicit SwitchToggle(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Where the knob stands: 0 off, 1 on (between the two while it slides).
    double knobPosition() const;

    static constexpr int kTrackWidth = 34;
    static constexpr int kTrackHeight = 20;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& position) const override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void slideTo(bool on);
    QVariantAnimation m_slide;
};

} // namespace tarq::ui
