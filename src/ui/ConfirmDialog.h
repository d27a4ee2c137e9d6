#pragma once

#include <QDialog>

class QPushButton;

namespace tarq::ui {

// Asks the user to confirm one action: a title, a message, the confirming
// button (drawn in the danger colour when the action destroys something) and
// Cancel. Only the confirming button confirms: Escape, closing the window and
// every other way out mean Cancel. The caller says which button Return
// presses. Children: "confirm.title", "confirm.message", "confirm.confirm",
// "confirm.cancel". Main thread only.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    enum class DefaultButton { confirm, cancel };
    struct Options {
        QString title;
        QString message;
        QString confirmTitle;
        bool destructive = false;
        DefaultButton defaultButton = DefaultButton::cancel;
        // A second confirming choice, drawn like the first and placed before
        // it ("confirm.alternative"); empty: none.
        QString alternativeTitle = {};
        // The second choice destroys something while the first does not.
        bool alternativeDestructive = false;
    };
    enum class Choice { cancel, confirm, alternative };

    explicit ConfirmDialog(const Options& options, QWidget* parent = nullptr);

    // Shows the dialog modally; true only when the user confirmed.
    static bool ask(QWidget* parent, const Options& options);
    // Shows the dialog modally; which of its buttons the user chose.
    static Choice choose(QWidget* parent, const Options& options);
    Choice choice() const noexcept { return m_choice; }

    bool isConfirmed() const noexcept { return m_confirmed; }
    QPushButton* confirmButton() const noexcept { return m_confirm; }
    QPushButton* cancelButton() const noexcept { return m_cancel; }

public Q_SLOTS:
    // Every ending but the confirming button's is a cancel.
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPushButton* m_confirm;
    QPushButton* m_cancel;
    bool m_confirmPressed = false;
    bool m_confirmed = false;
    Choice m_pressed = Choice::cancel;
    Choice m_choice = Choice::cancel;
};

} // namespace tarq::ui
