#include "ui/manage/BudgetEditor.h"

#include "ui/FlowLayout.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/NumberFields.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <type_traits>

namespace tarq::ui {

namespace {

constexpr int kCellWidth = 230;

template <class T> struct Bound {
    T lower;
    T upper;
    T clamp(T value) const { return std::min(std::max(value, lower), upper); }
};

constexpr Bound<std::int64_t> kTurns{1, 200};
constexpr Bound<double> kWall{30, 14400};
constexpr Bound<std::int64_t> kTokens{10000, 5000000};
constexpr Bound<double> kCost{0.01, 100};
constexpr Bound<std::int64_t> kToolCalls{1, 1000};
constexpr Bound<double> kSubprocess{5, 3600};
constexpr Bound<std::int64_t> kTasks{1, 16};

QWidget* cell(const QString& label, QWidget* field, const QString& unit, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setMinimumWidth(kCellWidth);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new FieldLabel(label, box));
    layout->addWidget(withUnit(field, unit, box));
    nameAfterCaption(*field, label);
    return box;
}

} // namespace

Budget BudgetBounds::clamped(const Budget& budget) {
    Budget result = budget;
    result.maxTurns = kTurns.clamp(budget.maxTurns);
    result.maxWallSeconds = kWall.clamp(budget.maxWallSeconds);
    result.maxTotalTokens = kTokens.clamp(budget.maxTotalTokens);
    result.maxCostUSD = kCost.clamp(budget.maxCostUSD);
    result.maxToolCalls = kToolCalls.clamp(budget.maxToolCalls);
    result.maxSubprocessSeconds = kSubprocess.clamp(budget.maxSubprocessSeconds);
    result.maxConcurrentTasks = kTasks.clamp(budget.maxConcurrentTasks);
    return result;
}

BudgetEditor::BudgetEditor(const QString& identifierPrefix, QWidget* parent) : QWidget(parent) {
    auto* flow = new FlowLayout(this, 16, 12);
    const auto intField = [&](const Bound<std::int64_t>& bound, int step, const char* suffix) {
        return new IntField(static_cast<int>(bound.lower), static_cast<int>(bound.upper), step,
                            identifierPrefix + suffix, this);
    };
    const auto doubleField = [&](const Bound<double>& bound, double step, int fraction,
                                 const char* suffix) {
        return new DoubleField(bound.lower, bound.upper, step, fraction, identifierPrefix + suffix,
                               this);
    };
    m_ints = {intField(kTurns, 1, ".turns"), intField(kTokens, 50000, ".tokens"),
              intField(kToolCalls, 10, ".toolCalls"), intField(kTasks, 1, ".concurrency")};
    m_doubles = {doubleField(kWall, 60, 0, ".wall"), doubleField(kCost, 0.25, 2, ".cost"),
                 doubleField(kSubprocess, 30, 0, ".subprocess")};
    const QString seconds = tr("seconds");
    flow->addWidget(cell(tr("Model turns"), m_ints[0], {}, this));
    flow->addWidget(cell(tr("Wall clock"), m_doubles[0], seconds, this));
    flow->addWidget(cell(tr("Tokens"), m_ints[1], {}, this));
    flow->addWidget(cell(tr("Cost"), m_doubles[1], QStringLiteral("USD"), this));
    flow->addWidget(cell(tr("Tool calls"), m_ints[2], {}, this));
    flow->addWidget(cell(tr("Subprocess time"), m_doubles[2], seconds, this));
    flow->addWidget(cell(tr("Concurrent tasks"), m_ints[3], {}, this));
    // An edit changes its own field only; the others keep what is stored.
    const auto follow = [this](auto* field, auto member) {
        connect(field, &std::remove_pointer_t<decltype(field)>::valueChanged, this,
                [this, member](auto value) {
                    m_budget.*member = value;
                    Q_EMIT budgetChanged(m_budget);
                });
    };
    follow(m_ints[0], &Budget::maxTurns);
    follow(m_ints[1], &Budget::maxTotalTokens);
    follow(m_ints[2], &Budget::maxToolCalls);
    follow(m_ints[3], &Budget::maxConcurrentTasks);
    follow(m_doubles[0], &Budget::maxWallSeconds);
    follow(m_doubles[1], &Budget::maxCostUSD);
    follow(m_doubles[2], &Budget::maxSubprocessSeconds);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setBudget(m_budget);
}

void BudgetEditor::setBudget(const Budget& budget) {
    m_budget = budget;
    const auto show = [](auto* field, auto value) {
        const QSignalBlocker blocker(field);
        field->setValue(value);
    };
    show(m_ints[0], static_cast<int>(budget.maxTurns));
    show(m_ints[1], static_cast<int>(budget.maxTotalTokens));
    show(m_ints[2], static_cast<int>(budget.maxToolCalls));
    show(m_ints[3], static_cast<int>(budget.maxConcurrentTasks));
    show(m_doubles[0], budget.maxWallSeconds);
    show(m_doubles[1], budget.maxCostUSD);
    show(m_doubles[2], budget.maxSubprocessSeconds);
}

} // namespace tarq::ui
