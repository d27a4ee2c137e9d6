#pragma once

#include "features/skills/SkillForm.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tarq::ui {
class SegmentedControl;
}

namespace tarq::features::skills {

class TestEditor;

// The form in which a person writes a new skill: identity and time limit,
// summary, source, the two schemas, permissions, tests with fixture files,
// and "Analyse and test". It holds the screen's SkillForm for the life of
// the screen; every edit is written into it at once and nothing is checked
// while typing. Test and fixture rows are keyed by their ids, so adding or
// removing one never moves another's text or focus. Only the propose button
// is disabled while busy. Controls are named "skills.author.<field>".
// Main thread only.
class SkillAuthoringForm : public QWidget {
    Q_OBJECT
public:
    explicit SkillAuthoringForm(SkillForm form, QWidget* parent = nullptr);

    const SkillForm& form() const noexcept { return m_form; }
    // Replaces the whole form and every field that shows it.
    void setForm(SkillForm form);
    void setBusy(bool busy);
    // The identifier line: "skill." and the identifier of the name.
    QString identifierLine() const;
    TestEditor* testEditor(const std::string& id) const;

Q_SIGNALS:
    void proposeRequested();

private:
    QWidget* describeCard();
    QWidget* sourceCard();
    QWidget* contractCard();
    QWidget* permissionsCard();
    QWidget* testsCard();
    void showForm();
    void addTestEditor(const SkillForm::TestForm& test);
    void addTest();
    void removeTest(const std::string& id);
    SkillForm::TestForm* test(const std::string& id);
    void updateTestsNote();
    void numberTests();

    SkillForm m_form;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_version = nullptr;
    ui::SegmentedControl* m_runtime = nullptr;
    QDoubleSpinBox* m_timeout = nullptr;
    QLabel* m_identifier = nullptr;
    QLineEdit* m_summary = nullptr;
    QLabel* m_entry = nullptr;
    QPlainTextEdit* m_source = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QPlainTextEdit* m_output = nullptr;
    QPlainTextEdit* m_read = nullptr;
    QPlainTextEdit* m_write = nullptr;
    QPlainTextEdit* m_network = nullptr;
    QWidget* m_noTests = nullptr;
    QVBoxLayout* m_tests = nullptr;
    std::map<std::string, TestEditor*> m_testEditors;
    QWidget* m_propose = nullptr;
    bool m_showing = false; // fields are being filled from the form, not typed into
};

// One test of the form: name, "Expect a failure", input and expected output,
// fixture files and the files that must exist afterwards. Writes into the
// test of its id through `edit`. Main thread only.
class TestEditor : public QWidget {
    Q_OBJECT
public:
    using Edit = std::function<void(const std::function<void(SkillForm::TestForm&)>&)>;
    TestEditor(const SkillForm::TestForm& test, Edit edit, std::function<void()> remove, QWidget* parent = nullptr);

    void addFixture();
    QWidget* fixtureRow(const std::string& id) const;
    // Names the controls after the test's place in the form ("Test 2 input"),
    // as the tests' alike controls are told apart by it.
    void setPosition(int position);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void addFixtureRow(const SkillForm::Fixture& fixture);
    void removeFixture(const std::string& id);
    void nameControls();

    Edit m_edit;
    int m_position = 1;
    QVBoxLayout* m_fixtures;
    std::map<std::string, QWidget*> m_fixtureRows;
};

} // namespace tarq::features::skills
