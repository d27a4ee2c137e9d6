#include "features/workflow/inspector/AssertionsEditor.h"

#include "features/workflow/ArgumentForm.h"

#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;

namespace {

struct KindText {
    std::string_view kind;
    std::string_view title;
    std::string_view firstPrompt;
    std::string_view secondPrompt; // empty: no second field
};

constexpr std::array<KindText, 7> kKinds{{
    {"fileExists", "File exists", "path", ""},
    {"fileNonEmpty", "File is not empty", "path", ""},
    {"fileContains", "File contains text", "path", "text to find"},
    {"dirNonEmpty", "Folder is not empty", "path", ""},
    {"equals", "Two values are equal", "value or ${{ expression }}", "expected value"},
    {"truthy", "Value is true", "value or ${{ expression }}", ""},
    {"stepSucceeded", "Step succeeded", "step id", ""},
}};

const KindText& textsOf(std::string_view kind) {
    const auto* found = std::ranges::find(kKinds, kind, &KindText::kind);
    return found == kKinds.end() ? kKinds.back() : *found;
}

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::string AssertionsEditor::title(std::string_view kind) {
    return std::string(textsOf(kind).title);
}

bool AssertionsEditor::hasSecondText(std::string_view kind) {
    return kind == "fileContains" || kind == "equals";
}

std::pair<std::string, std::string> AssertionsEditor::parts(const WorkflowAssertion& assertion) {
    return std::visit(
        [](const auto& value) -> std::pair<std::string, std::string> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, FileContainsAssertion>)
                return {value.path, value.text};
            else if constexpr (std::is_same_v<T, EqualsAssertion>)
                return {ArgumentForm::text(value.first), ArgumentForm::text(value.second)};
            else if constexpr (std::is_same_v<T, TruthyAssertion>)
                return {ArgumentForm::text(value.value), {}};
            else if constexpr (std::is_same_v<T, StepSucceededAssertion>)
                return {value.stepID, {}};
            else
                return {value.path, {}};
        },
        static_cast<const WorkflowAssertion::variant&>(assertion));
}

WorkflowAssertion AssertionsEditor::make(std::string_view kind, const std::string& first,
                                         const std::string& second) {
    if (kind == "fileExists")
        return FileExistsAssertion{first};
    if (kind == "fileNonEmpty")
        return FileNonEmptyAssertion{first};
    if (kind == "dirNonEmpty")
        return DirNonEmptyAssertion{first};
    if (kind == "fileContains")
        return FileContainsAssertion{first, second};
    if (kind == "equals")
        return EqualsAssertion{ArgumentForm::parseLoose(first), ArgumentForm::parseLoose(second)};
    if (kind == "truthy")
        return TruthyAssertion{ArgumentForm::parseLoose(first)};
    return StepSucceededAssertion{first};
}

AssertionsEditor::AssertionsEditor(Assertions assertions, std::vector<std::string> kinds,
                                   Commit commit, QWidget* parent)
    : QWidget(parent), m_assertions(std::move(assertions)), m_kinds(std::move(kinds)),
      m_commit(std::move(commit)) {
    setObjectName("workflow.assertions");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_empty = new ui::ThemedLabel(QStringLiteral("No assertion yet"), Theme::Font::caption(),
                                  Theme::textTertiary(), this);
    m_empty->setObjectName("workflow.assertions.empty");
    column->addWidget(m_empty);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(8);
    column->addLayout(m_cards);

    auto* addButton = new QToolButton(this);
    addButton->setObjectName("workflow.assertions.add");
    addButton->setText(QStringLiteral("Add assertion"));
    addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addButton->setAutoRaise(true);
    addButton->setIcon(ui::Icons::icon("plus", Theme::blue().current(), 12));
    addButton->setPopupMode(QToolButton::InstantPopup);
    ui::themeFlatButton(addButton, Theme::blue());
    auto* menu = new QMenu(addButton);
    menu->setObjectName("workflow.assertions.addMenu");
    for (const auto& kind : m_kinds)
        connect(menu->addAction(qt(title(kind))), &QAction::triggered, this,
                [this, kind] { add(kind); });
    addButton->setMenu(menu);
    column->addWidget(addButton, 0, Qt::AlignLeft);
    m_error = new InlineError(this);
    column->addWidget(m_error);
    rebuild();
}

AssertionsEditor::~AssertionsEditor() { finishFields(this); }

void AssertionsEditor::setAssertions(Assertions assertions) {
    if (assertions == m_assertions)
        return;
    m_assertions = std::move(assertions);
    const bool sameKinds =
        m_assertions.size() == m_built.size() &&
        std::ranges::equal(m_assertions, m_built, [](const auto& assertion, const Card& card) {
            return assertion.kindName() == card.kind;
        });
    if (!sameKinds) {
        rebuild();
        return;
    }
    for (std::size_t i = 0; i < m_built.size(); ++i) {
        const auto [first, second] = parts(m_assertions[i]);
        m_built[i].first->setValue(QString::fromStdString(first));
        if (m_built[i].second)
            m_built[i].second->setValue(QString::fromStdString(second));
    }
}

Refusal AssertionsEditor::update(std::size_t position, const WorkflowAssertion& assertion) {
    if (position >= m_assertions.size())
        return std::nullopt;
    auto copy = m_assertions;
    copy[position] = assertion;
    return m_commit(copy);
}

void AssertionsEditor::changeKind(std::size_t position, const std::string& kind) {
    if (position >= m_assertions.size())
        return;
    const auto [first, second] = parts(m_assertions[position]);
    m_error->setText(update(position, make(kind, first, second)));
    if (position < m_built.size() && m_built[position].kind != kind) {
        // Refused: the picker shows the kind the list still has.
        const QSignalBlocker blocker(m_built[position].picker);
        m_built[position].picker->setCurrentIndex(
            m_built[position].picker->findData(qt(m_built[position].kind)));
    }
}

void AssertionsEditor::remove(std::size_t position) {
    if (position >= m_assertions.size())
        return;
    auto copy = m_assertions;
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(position));
    m_error->setText(m_commit(copy));
}

void AssertionsEditor::add(const std::string& kind) {
    auto copy = m_assertions;
    copy.push_back(make(kind, {}, {}));
    m_error->setText(m_commit(copy));
}

void AssertionsEditor::rebuild() {
    for (auto& card : m_built)
        retirePart(card.frame);
    m_built.clear();
    m_empty->setVisible(m_assertions.empty());
    for (std::size_t position = 0; position < m_assertions.size(); ++position) {
        const auto& assertion = m_assertions[position];
        const std::string kind(assertion.kindName());
        const auto& texts = textsOf(kind);
        const auto [first, second] = parts(assertion);
        Card card;
        card.kind = kind;
        auto* box = new RaisedBox(this);
        box->setObjectName("workflow.assertions.card");
        card.frame = box;
        auto* row = new QHBoxLayout;
        card.picker = new QComboBox(box);
        card.picker->setObjectName("workflow.assertions.kind");
        for (const auto& offered : m_kinds)
            card.picker->addItem(qt(title(offered)), qt(offered));
        card.picker->setCurrentIndex(card.picker->findData(qt(kind)));
        connect(card.picker, &QComboBox::activated, this, [this, position](int index) {
            if (position < m_built.size())
                changeKind(position, m_built[position].picker->itemData(index).toString().toStdString());
        });
        row->addWidget(card.picker);
        row->addStretch(1);
        auto* removeButton = plainSymbolButton("minus.circle", QStringLiteral("Remove this assertion"), box);
        removeButton->setObjectName("workflow.assertions.remove");
        connect(removeButton, &QToolButton::clicked, this, [this, position] { remove(position); });
        row->addWidget(removeButton);
        box->content()->addLayout(row);
        card.first = new CommitField(
            {{}, {}, qt(texts.firstPrompt), true, false, QStringLiteral("workflow.assertions.first"),
             QStringLiteral("Value")},
            QString::fromStdString(first),
            [this, position](const QString& text) -> Refusal {
                if (position >= m_assertions.size())
                    return std::nullopt;
                const auto current = parts(m_assertions[position]);
                return update(position, make(m_assertions[position].kindName(), text.toStdString(),
                                             current.second));
            },
            box);
        box->content()->addWidget(card.first);
        if (hasSecondText(kind)) {
            card.second = new CommitField(
                {{}, {}, qt(texts.secondPrompt), true, false,
                 QStringLiteral("workflow.assertions.second"), QStringLiteral("Compared with")},
                QString::fromStdString(second),
                [this, position](const QString& text) -> Refusal {
                    if (position >= m_assertions.size())
                        return std::nullopt;
                    const auto current = parts(m_assertions[position]);
                    return update(position, make(m_assertions[position].kindName(), current.first,
                                                 text.toStdString()));
                },
                box);
            box->content()->addWidget(card.second);
        }
        m_cards->addWidget(box);
        m_built.push_back(card);
    }
}

} // namespace tarq::features::workflow
