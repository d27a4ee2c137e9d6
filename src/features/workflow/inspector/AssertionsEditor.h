#pragma once

#include "features/workflow/inspector/FormControls.h"

#include "workflow/document/WorkflowAssertion.h"

#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QComboBox;
class QToolButton;
class QVBoxLayout;

namespace tarq::features::workflow {

// The checks of a verify step or an agent's expected results: one card per
// assertion (a kind picker, one or two text fields, a remove button) and an
// add menu of the offered kinds. Every change hands the whole new list to
// the commit; a refused picker change, removal or addition shows under the
// list, a refused text under its field. Cards are identified by position.
// Main thread only.
class AssertionsEditor : public QWidget {
    Q_OBJECT
public:
    using Assertions = std::vector<tarq::workflow::WorkflowAssertion>;
    using Commit = std::function<Refusal(const Assertions&)>;

    AssertionsEditor(Assertions assertions, std::vector<std::string> kinds, Commit commit,
                     QWidget* parent = nullptr);
    ~AssertionsEditor() override;

    // The new list: cards are kept where the kinds stay and texts refreshed.
    void setAssertions(Assertions assertions);
    const Assertions& assertions() const noexcept { return m_assertions; }
    const InlineError& error() const noexcept { return *m_error; }
    // The actions of the picker, the remove button and the add menu.
    void changeKind(std::size_t position, const std::string& kind);
    void remove(std::size_t position);
    void add(const std::string& kind);

    // The readable name of a kind; "Step succeeded" for any unknown name.
    static std::string title(std::string_view kind);
    // The first and second text of an assertion.
    static std::pair<std::string, std::string> parts(const tarq::workflow::WorkflowAssertion& assertion);
    // An assertion of `kind` from two texts; an unknown kind makes a
    // stepSucceeded of the first text.
    static tarq::workflow::WorkflowAssertion make(std::string_view kind, const std::string& first,
                                                  const std::string& second);
    // Whether a kind's card has a second field.
    static bool hasSecondText(std::string_view kind);

private:
    struct Card {
        QWidget* frame = nullptr;
        QComboBox* picker = nullptr;
        CommitField* first = nullptr;
        CommitField* second = nullptr;
        std::string kind;
    };
    void rebuild();
    Refusal update(std::size_t position, const tarq::workflow::WorkflowAssertion& assertion);

    Assertions m_assertions;
    std::vector<std::string> m_kinds;
    Commit m_commit;
    QVBoxLayout* m_cards;
    QWidget* m_empty;
    InlineError* m_error;
    std::vector<Card> m_built;
};

} // namespace tarq::features::workflow
