#pragma once

#include "features/code/scripts/SkillFormModel.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarq::services {
class TARQServices;
}

namespace tarq::ui {
class BusySpinner;
class Pill;
} // namespace tarq::ui

namespace tarq::features::code {

// The sheet that turns the workbench's script into a skill draft: name,
// runtime, summary, input schema, permissions and tests, then the stored
// draft's verdict, findings and test results. It owns its form model; all
// state is the model's. 640 × 640, window-modal; Escape and "Close" call
// onClose, "Review and install in Skills" calls openSkills and nothing else.
// A submission still running when the sheet closes lands in the model. Main
// thread only; the container outlives the sheet.
class SkillFormView : public QDialog {
    Q_OBJECT
public:
    SkillFormView(std::unique_ptr<SkillFormModel> form, services::TARQServices& services,
                  QWidget* parent = nullptr);
    ~SkillFormView() override;

    SkillFormModel& form() const noexcept { return *m_form; }

    std::function<void()> onClose;
    std::function<void()> openSkills;

    // Appends a test named "test " and the count plus one, with the input "{}".
    void addTest();
    void removeTest(const std::string& id);

protected:
    void reject() override;

private:
    QWidget* makeHeader();
    QWidget* makeContent();
    QWidget* makeFooter();
    void syncIdentifier();
    void syncTests();
    void syncResult();
    void syncProblems();
    void syncFooter();
    QWidget* testCard(const SkillTestDraft& test, int position);
    void editTest(const std::string& id, const std::function<void(SkillTestDraft&)>& change);

    std::unique_ptr<SkillFormModel> m_form;
    services::TARQServices& m_services;
    ui::Pill* m_identifier = nullptr;
    QHBoxLayout* m_identifierRow = nullptr;
    QVBoxLayout* m_result = nullptr;
    QVBoxLayout* m_cards = nullptr;
    QVBoxLayout* m_problems = nullptr;
    QPushButton* m_openSkills = nullptr;
    QPushButton* m_submit = nullptr;
    ui::BusySpinner* m_spinner = nullptr;
    std::vector<std::string> m_cardIDs; // the cards shown, in order
};

} // namespace tarq::features::code
