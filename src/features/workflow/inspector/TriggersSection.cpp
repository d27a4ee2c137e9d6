#include "features/workflow/inspector/TriggersSection.h"

#include "features/workflow/StepStyles.h"
#include "features/workflow/inspector/TriggerPreview.h"

#include "workflow/graph/WorkflowGraph.h"

#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include "core/TimeZone.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;
using SettingsCommit::TriggerKind;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

ui::ThemedLabel* note(const QString& text, const ui::ThemeColor& color, QWidget* parent) {
    auto* label = new ui::ThemedLabel(text, Theme::Font::caption(), color, parent);
    label->setWordWrap(true);
    return label;
}

// The card's rounded, raised plate.
class TriggerCard : public QFrame {
public:
    explicit TriggerCard(QWidget* parent) : QFrame(parent) {
        setObjectName("workflow.settings.trigger");
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surfaceRaised().current());
        painter.drawRoundedRect(rect(), Theme::Radius::s, Theme::Radius::s);
    }
};

} // namespace

TriggersSection::TriggersSection(Update update, QWidget* parent)
    : QWidget(parent), m_update(std::move(update)), m_clock([] { return Date::now(); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_empty = note("No trigger. The workflow only runs when started by hand.", Theme::textTertiary(),
                   this);
    column->addWidget(m_empty);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(8);
    column->addLayout(m_cards);
    m_add = new QToolButton(this);
    m_add->setObjectName("workflow.settings.addTrigger");
    m_add->setText("Add trigger");
    m_add->setIcon(ui::Icons::icon("plus", Theme::violet().current(), 12));
    m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_add->setAutoRaise(true);
    m_add->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_add);
    for (const auto& [kind, title] : SettingsCommit::addableTriggers) {
        const TriggerKind chosen = kind;
        connect(menu->addAction(title), &QAction::triggered, this, [this, chosen] {
            const auto trigger =
                SettingsCommit::defaultTrigger(chosen, TimeZone::current().identifier());
            act([&](WorkflowDocument& d) { return SettingsCommit::addTrigger(d, trigger); });
        });
    }
    m_add->setMenu(menu);
    ui::themeFlatButton(m_add, Theme::violet());
    column->addWidget(m_add, 0, Qt::AlignLeft);
    m_note = note("Schedules created from triggers start switched off. Turn them on in the "
                  "Scheduler after saving.",
                  Theme::textTertiary(), this);
    column->addWidget(m_note);
    m_error = new InlineError(this);
    column->addWidget(m_error);
    setTriggers({});
    // The previews are coloured text: drawn again in the new appearance.
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] {
        for (std::size_t i = 0; i < m_triggers.size() && i < m_cardUpdates.size(); ++i)
            m_cardUpdates[i](m_triggers[i]);
    });
}

void TriggersSection::setClock(std::function<Date()> clock) {
    m_clock = std::move(clock);
    auto triggers = m_triggers;
    m_triggers.clear();
    setTriggers(triggers);
}

void TriggersSection::act(
    const std::function<SettingsCommit::Refusal(WorkflowDocument&)>& edit) {
    m_error->setText(m_update(edit));
}

void TriggersSection::setError(const Refusal& error) { m_error->setText(error); }

void TriggersSection::setTriggers(const std::vector<WorkflowTrigger>& triggers) {
    const auto kinds = [](const std::vector<WorkflowTrigger>& list) {
        std::vector<std::size_t> result;
        for (const auto& trigger : list)
            result.push_back(trigger.index());
        return result;
    };
    const bool sameShape = kinds(triggers) == kinds(m_triggers) &&
                           m_cardUpdates.size() == triggers.size() && !triggers.empty();
    m_triggers = triggers;
    if (sameShape) {
        for (std::size_t i = 0; i < triggers.size(); ++i)
            m_cardUpdates[i](triggers[i]);
    } else {
        finishFields(this);
        m_cardUpdates.clear();
        while (QLayoutItem* item = m_cards->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (std::size_t i = 0; i < triggers.size(); ++i)
            m_cards->addWidget(makeCard(i, triggers[i]));
    }
    m_empty->setVisible(triggers.empty());
    m_note->setVisible(std::ranges::any_of(triggers, [](const WorkflowTrigger& trigger) {
        return !std::holds_alternative<ManualTrigger>(trigger);
    }));
}

QWidget* TriggersSection::makePreview(QWidget* parent) {
    auto* preview = new QLabel(parent);
    preview->setObjectName("workflow.settings.nextRuns");
    preview->setTextFormat(Qt::RichText);
    preview->setWordWrap(true);
    return preview;
}

void TriggersSection::showPreview(QLabel* preview, const WorkflowTrigger& trigger) {
    const auto dates = TriggerPreview::nextFireDates(trigger, m_clock(), 3, TimeZone::current());
    if (dates.empty()) {
        preview->setFont(Theme::Font::caption());
        preview->setText(QStringLiteral("<span style=\"color:%1\">%2</span>")
                             .arg(Theme::warning().current().name(),
                                  "No upcoming run can be computed for this trigger."));
        preview->setAccessibleName(preview->text());
        return;
    }
    QString html = QStringLiteral("<div style=\"color:%1; font-size:%2px\">Next runs once switched on</div>")
                       .arg(Theme::textSecondary().current().name())
                       .arg(Theme::Font::caption().pixelSize());
    QStringList lines;
    const QFont mono = Theme::Font::monoSmall();
    for (const auto& date : dates) {
        const QString line = qt(ui::Format::dateTime(date)) + QStringLiteral("  \u00B7  ") +
                             qt(ui::Format::relative(date));
        lines << line;
        html += QStringLiteral("<div style=\"color:%1; font-family:'%2'; font-size:%3px; "
                               "white-space:pre\">%4</div>")
                    .arg(Theme::text().current().name(), mono.family())
                    .arg(mono.pixelSize())
                    .arg(line.toHtmlEscaped());
    }
    preview->setText(html);
    preview->setAccessibleName("Next runs once switched on: " + lines.join(", "));
}

QWidget* TriggersSection::makeCard(std::size_t index, const WorkflowTrigger& trigger) {
    auto* card = new TriggerCard(this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(5);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(ui::symbolLabel("bolt.fill", CategoryStyle::amber(), 10, card));
    header->addWidget(new ui::ThemedLabel(qt(WorkflowGraph::triggerTitle(trigger)),
                                          Theme::Font::bodyStrong(), Theme::text(), card));
    header->addStretch(1);
    auto* remove = new QToolButton(card);
    remove->setAutoRaise(true);
    remove->setIcon(ui::Icons::icon("minus.circle", Theme::textTertiary().current(), 13));
    remove->setAccessibleName("Remove this trigger");
    remove->setToolTip("Remove this trigger");
    connect(remove, &QToolButton::clicked, this, [this, index] {
        act([&](WorkflowDocument& d) { return SettingsCommit::removeTrigger(d, index); });
    });
    header->addWidget(remove);
    column->addLayout(header);

    const auto text = [this, card, column, index](
                          const QString& title, const QString& value, const QString& prompt,
                          const QString& identifier,
                          SettingsCommit::Refusal (*commit)(WorkflowDocument&, std::size_t,
                                                            std::string_view)) {
        auto* field = new CommitField(
            {title, {}, prompt, true, false, identifier}, value,
            [this, index, commit](const QString& typed) {
                const std::string entered = typed.toStdString();
                return m_update([&](WorkflowDocument& d) { return commit(d, index, entered); });
            },
            card);
        column->addWidget(field);
        return field;
    };
    const auto number = [this, card, column, index](
                            const QString& title, std::optional<double> value,
                            SettingsCommit::Refusal (*commit)(WorkflowDocument&, std::size_t,
                                                              std::optional<double>)) {
        auto* field = new NumberField(
            title, value, false, {},
            [this, index, commit](std::optional<double> entered) {
                return m_update([&](WorkflowDocument& d) { return commit(d, index, entered); });
            },
            card);
        column->addWidget(field);
        return field;
    };

    if (const auto* schedule = std::get_if<ScheduleTrigger>(&trigger)) {
        auto* cron = text("Cron (minute hour day month weekday)", qt(schedule->cron), {},
                          "workflow.settings.cron", SettingsCommit::triggerCron);
        auto* zone = text("Time zone", qt(schedule->timezone.value_or("")),
                          "this computer's time zone", {}, SettingsCommit::triggerZone);
        auto* preview = static_cast<QLabel*>(makePreview(card));
        column->addWidget(preview);
        showPreview(preview, trigger);
        m_cardUpdates.push_back([this, cron, zone, preview](const WorkflowTrigger& now) {
            const auto& value = std::get<ScheduleTrigger>(now);
            cron->setValue(qt(value.cron));
            zone->setValue(qt(value.timezone.value_or("")));
            showPreview(preview, now);
        });
    } else if (const auto* once = std::get_if<OnceTrigger>(&trigger)) {
        auto* at = text("At (ISO 8601)", qt(once->at), {}, {}, SettingsCommit::triggerAt);
        auto* preview = static_cast<QLabel*>(makePreview(card));
        column->addWidget(preview);
        showPreview(preview, trigger);
        m_cardUpdates.push_back([this, at, preview](const WorkflowTrigger& now) {
            at->setValue(qt(std::get<OnceTrigger>(now).at));
            showPreview(preview, now);
        });
    } else if (const auto* interval = std::get_if<IntervalTrigger>(&trigger)) {
        auto* every = number("Every (seconds)", interval->seconds, SettingsCommit::triggerInterval);
        auto* preview = static_cast<QLabel*>(makePreview(card));
        column->addWidget(preview);
        showPreview(preview, trigger);
        m_cardUpdates.push_back([this, every, preview](const WorkflowTrigger& now) {
            every->setValue(std::get<IntervalTrigger>(now).seconds);
            showPreview(preview, now);
        });
    } else if (const auto* change = std::get_if<FileChangeTrigger>(&trigger)) {
        auto* path = text("Folder or file", qt(change->path), {}, {}, SettingsCommit::triggerPath);
        auto* glob = text("Only files matching", qt(change->glob.value_or("")), "*.pdf", {},
                          SettingsCommit::triggerGlob);
        auto* debounce = number("Wait for changes to settle (seconds)", change->debounceSeconds,
                                SettingsCommit::triggerDebounce);
        m_cardUpdates.push_back([path, glob, debounce](const WorkflowTrigger& now) {
            const auto& value = std::get<FileChangeTrigger>(now);
            path->setValue(qt(value.path));
            glob->setValue(qt(value.glob.value_or("")));
            debounce->setValue(value.debounceSeconds);
        });
    } else if (const auto* launch = std::get_if<AppLaunchTrigger>(&trigger)) {
        auto* bundle = text("App desktop-file id", qt(launch->bundleID), {}, {},
                            SettingsCommit::triggerBundle);
        m_cardUpdates.push_back([bundle](const WorkflowTrigger& now) {
            bundle->setValue(qt(std::get<AppLaunchTrigger>(now).bundleID));
        });
    } else {
        const bool login = std::holds_alternative<LoginTrigger>(trigger);
        column->addWidget(note(login ? "Starts when you log in, if its schedule is switched on."
                                     : "Started with the Run button.",
                               Theme::textTertiary(), card));
        m_cardUpdates.push_back([](const WorkflowTrigger&) {});
    }
    return card;
}

} // namespace tarq::features::workflow
