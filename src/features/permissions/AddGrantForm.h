#pragma once

#include "features/permissions/BusyButton.h"
#include "features/permissions/ManualGrant.h"

#include "ui/Card.h"

#include "core/Permissions.h"

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace tarq::ui {
class FilePanels;
}

namespace tarq::features::permissions {

class PermissionsModel;

// The form for a grant that lasts until revoked: what (a kind and its value),
// up to which tier without asking (Tier 2 at most), and a note. "Add grant"
// ("permissions.add.save") checks the value, stores the grant through the
// policy engine as the user's, reloads the model and calls `onDone`; a
// refusal shows in the form's error banner and keeps every input. Of the
// value controls only the one shown is named "permissions.add.value".
// Main thread only.
class AddGrantForm : public ui::Card {
    Q_OBJECT
public:
    AddGrantForm(PermissionsModel& permissions, std::shared_ptr<ui::FilePanels> panels,
                 std::function<void()> onDone, QWidget* parent = nullptr);

    ManualGrantKind kind() const noexcept { return m_kind; }
    ApprovalTier tier() const;
    // The text of the value control shown.
    QString value() const;
    void setKind(ManualGrantKind kind);
    void setValue(const QString& value);
    // The refusal shown; empty when none.
    QString error() const { return m_errorText; }
    bool isSaving() const noexcept { return m_saving; }
    // Presses "Add grant". A refusal puts the focus on the value control,
    // which every refusal is about; while the grant is stored the focus stays
    // in the form.
    void add();
    // The value control shown for the kind.
    QWidget* valueControl() const;
    void focusFirstField();

Q_SIGNALS:
    // A grant was stored (after the model's reload was asked for).
    void added();

private:
    void showKind();
    void showError(const QString& text);
    void refuse(const QString& text);
    void syncSave();
    void loadRunningApps();

    PermissionsModel& m_permissions;
    std::shared_ptr<ui::FilePanels> m_panels;
    std::function<void()> m_onDone;
    ManualGrantKind m_kind = ManualGrantKind::fileRead;
    bool m_saving = false;
    QString m_errorText;

    QComboBox* m_kindPicker;
    QComboBox* m_tierPicker;
    QLabel* m_valueLabel;
    QStackedWidget* m_values;
    QLineEdit* m_folder;
    QLineEdit* m_host;
    QLineEdit* m_application;
    QToolButton* m_runningApps;
    QLineEdit* m_program;
    QComboBox* m_language;
    QLabel* m_explanation;
    QLineEdit* m_note;
    QWidget* m_errorSlot;
    BusyPrimaryButton* m_save;
};

} // namespace tarq::features::permissions
