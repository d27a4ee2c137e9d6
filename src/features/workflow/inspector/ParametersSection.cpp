#include "features/workflow/inspector/ParametersSection.h"

#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;

namespace {
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
} // namespace

ParametersSection::ParametersSection(Update update, Report report, QWidget* parent)
    : QWidget(parent), m_update(std::move(update)), m_report(std::move(report)) {
    setObjectName("workflow.settings.parameters");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* empty = new ui::ThemedLabel("No parameter. Steps read parameters as params.name.",
                                      Theme::Font::caption(), Theme::textTertiary(), this);
    empty->setWordWrap(true);
    m_empty = empty;
    column->addWidget(m_empty);
    m_list = new QVBoxLayout;
    m_list->setSpacing(8);
    column->addLayout(m_list);
    auto* add = new QToolButton(this);
    add->setObjectName("workflow.settings.addParameter");
    add->setText("Add parameter");
    add->setIcon(ui::Icons::icon("plus", Theme::violet().current(), 12));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setAutoRaise(true);
    ui::themeFlatButton(add, Theme::violet());
    connect(add, &QToolButton::clicked, this,
            [this] { act([](WorkflowDocument& d) { return SettingsCommit::addParameter(d); }); });
    column->addWidget(add, 0, Qt::AlignLeft);
    setParameters({});
}

void ParametersSection::act(const std::function<SettingsCommit::Refusal(WorkflowDocument&)>& edit) {
    m_report(m_update(edit));
}

Refusal ParametersSection::edit(std::size_t index,
                                const std::function<SettingsCommit::Refusal(WorkflowDocument&)>& commit) {
    // A card past the list (its parameter just went) commits nothing.
    if (index >= m_parameters.size())
        return std::nullopt;
    return m_update(commit);
}

void ParametersSection::setParameters(const std::vector<WorkflowParameter>& parameters) {
    m_parameters = parameters;
    while (m_cards.size() > parameters.size()) {
        // Its parameter is gone: what was typed there belongs to nothing now.
        // Later: the click on its own remove button may be what got here.
        QWidget* frame = m_cards.back().frame;
        for (auto* field : frame->findChildren<CommitField*>())
            field->setProperty(kFieldPlace, QString());
        discardFields(frame);
        frame->hide();
        m_list->removeWidget(frame);
        frame->deleteLater();
        m_cards.pop_back();
    }
    while (m_cards.size() < parameters.size())
        m_cards.push_back(makeCard(m_cards.size()));
    for (std::size_t i = 0; i < parameters.size(); ++i)
        show(m_cards[i], parameters[i]);
    m_empty->setVisible(parameters.empty());
}

ParametersSection::Card ParametersSection::makeCard(std::size_t index) {
    auto* box = new RaisedBox(this);
    box->setObjectName("workflow.settings.parameter");
    box->content()->setContentsMargins(8, 8, 8, 8);
    box->content()->setSpacing(5);
    Card card{};
    card.frame = box;
    const auto text = [this, index](auto commit) {
        return [this, index, commit](const QString& typed) {
            const std::string entered = typed.toStdString();
            return edit(index, [&](WorkflowDocument& d) { return commit(d, index, entered); });
        };
    };

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    // Each text box named by its card's place, so typed text kept for a
    // later start goes back into the same one.
    const auto id = [index](const char* part) {
        return QStringLiteral("workflow.settings.parameter.%1.%2")
            .arg(index + 1)
            .arg(QLatin1StringView(part));
    };
    card.name = new CommitField({{}, {}, "name", true, false, id("name"), "Parameter name"}, {},
                                text(SettingsCommit::parameterName), box);
    top->addWidget(card.name, 1, Qt::AlignTop);
    card.type = new QComboBox(box);
    card.type->setFixedWidth(92);
    card.type->setAccessibleName("Type");
    for (const auto type : allWorkflowParameterTypes)
        card.type->addItem(qt(rawValue(type)));
    connect(card.type, &QComboBox::activated, this, [this, index](int chosen) {
        if (index >= m_parameters.size())
            return;
        const auto type = allWorkflowParameterTypes[std::size_t(chosen)];
        act([&](WorkflowDocument& d) { return SettingsCommit::parameterType(d, index, type); });
        // Refused: the picker goes back to the stored type.
        if (index < m_parameters.size() && index < m_cards.size())
            show(m_cards[index], m_parameters[index]);
    });
    top->addWidget(card.type, 0, Qt::AlignTop);
    card.remove = plainSymbolButton("minus.circle", {}, box);
    connect(card.remove, &QToolButton::clicked, this, [this, index] {
        if (index < m_parameters.size())
            act([&](WorkflowDocument& d) { return SettingsCommit::removeParameter(d, index); });
    });
    auto* removeColumn = new QVBoxLayout;
    removeColumn->setContentsMargins(0, 5, 0, 0);
    removeColumn->addWidget(card.remove);
    removeColumn->addStretch(1);
    top->addLayout(removeColumn);
    box->content()->addLayout(top);

    card.defaultValue = new CommitField({"Default", {}, "none", true, false, id("default")}, {},
                                        text(SettingsCommit::parameterDefault), box);
    box->content()->addWidget(card.defaultValue);
    card.description = new CommitField({"Description", {}, {}, false, false, id("description")}, {},
                                       text(SettingsCommit::parameterDescription), box);
    box->content()->addWidget(card.description);
    card.required = new CommitToggle(
        "Required", false,
        [this, index](bool on) {
            return edit(index, [&](WorkflowDocument& d) {
                return SettingsCommit::parameterRequired(d, index, on);
            });
        },
        box);
    box->content()->addWidget(card.required);
    m_list->addWidget(box);
    return card;
}

void ParametersSection::show(Card& card, const WorkflowParameter& parameter) {
    // Only a changed value replaces its field's text: typing elsewhere survives.
    const auto take = [](CommitField* field, const QString& value) {
        if (field->value() != value)
            field->setValue(value);
    };
    // What the person typed in a card stays with its parameter, wherever the card goes.
    for (const auto& [field, part] : {std::pair{card.name, "name"}, std::pair{card.defaultValue, "default"},
                                      std::pair{card.description, "description"}})
        field->setProperty(kFieldPlace, QStringLiteral("parameter/%1/%2").arg(qt(parameter.name), part));
    take(card.name, qt(parameter.name));
    take(card.defaultValue, qt(SettingsCommit::parameterDefaultText(parameter)));
    take(card.description, qt(parameter.description));
    card.required->setOn(parameter.required);
    const auto position = std::ranges::find(allWorkflowParameterTypes, parameter.type) -
                          allWorkflowParameterTypes.begin();
    if (card.type->currentIndex() != int(position)) {
        const QSignalBlocker blocker(card.type);
        card.type->setCurrentIndex(int(position));
    }
    const QString remove = "Remove parameter " + qt(parameter.name);
    card.remove->setAccessibleName(remove);
    card.remove->setToolTip(remove);
}

} // namespace tarq::features::workflow
