#include "features/settings/MemoryModel.h"

#include "ui/Background.h"
#include "ui/manage/ManageText.h"

#include "services/StoreMemory.h"

#include "core/Coding.h"
#include "core/Redactor.h"

#include <QFileDevice>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tarq::features::settings {

namespace {

struct Unit {};

} // namespace

MemoryModel::MemoryModel(services::StoreMemory& memory, QObject* parent)
    : QObject(parent), m_memory(memory) {}

std::int64_t MemoryModel::pendingCount() const {
    return std::count_if(m_records.begin(), m_records.end(), [](const MemoryRecord& record) {
        return record.scope.is<MemoryScope::User>() && !record.approved;
    });
}

void MemoryModel::reload() {
    if (m_deletingAll) {
        m_reloadHeld = true;
        return;
    }
    auto* memory = &m_memory;
    ui::runInBackground<std::vector<MemoryRecord>>(
        this, [memory] { return memory->all(); },
        [this](std::expected<std::vector<MemoryRecord>, std::string> result) {
            assign(result ? std::move(*result) : std::vector<MemoryRecord>{});
        });
}

void MemoryModel::assign(std::vector<MemoryRecord> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const MemoryRecord& a, const MemoryRecord& b) { return a.createdAt > b.createdAt; });
    for (auto& record : records)
        record = redacted(std::move(record));
    if (records == m_records && m_loaded)
        return;
    m_records = std::move(records);
    m_loaded = true;
    Q_EMIT changed();
}

void MemoryModel::thenReload(std::function<void()> work) {
    ui::runInBackground<Unit>(
        this,
        [work = std::move(work)] {
            work();
            return Unit{};
        },
        [this](std::expected<Unit, std::string>) { reload(); });
}

void MemoryModel::approve(const std::string& id) {
    thenReload([memory = &m_memory, id] { memory->approve(id); });
}

void MemoryModel::remove(const std::string& id) {
    thenReload([memory = &m_memory, id] { memory->remove(id); });
}

void MemoryModel::deleteAll() {
    if (m_deletingAll)
        return;
    m_deletingAll = true;
    Q_EMIT deletingAllChanged();
    // The list deleted is the one stored now, not the one on screen. The one
    // reload after the loop runs in the same job, so the panel is rebuilt once.
    ui::runInBackground<std::vector<MemoryRecord>>(
        this,
        [memory = &m_memory] {
            for (const auto& record : memory->all())
                memory->remove(record.id);
            return memory->all();
        },
        [this](std::expected<std::vector<MemoryRecord>, std::string> result) {
            m_deletingAll = false;
            m_reloadHeld = false;
            Q_EMIT deletingAllChanged();
            if (!result) {
                reload();
                return;
            }
            assign(std::move(*result));
        });
}

std::string MemoryModel::exportJSON() const {
    JSONValue::Array array;
    for (const auto& record : m_records)
        array.push_back(encode(redacted(record), DateForm::iso8601));
    return JSONValue(std::move(array)).serialized(true);
}

void MemoryModel::exportTo(const std::optional<std::filesystem::path>& destination) {
    if (!destination)
        return;
    try {
        const std::string bytes = exportJSON();
        QSaveFile file(QString::fromStdString(destination->string()));
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        // The export holds what agents remember about the user.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
            !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        m_exportError.reset();
    } catch (const std::exception& error) {
        m_exportError = ui::ManageText::describe(error);
    }
    Q_EMIT changed();
}

MemoryModel::ScopeLabel MemoryModel::scopeLabel(const MemoryScope& scope) {
    return std::visit([](const auto& value) -> ScopeLabel {
        using Case = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Case, MemoryScope::Session>)
            return {tr("One conversation"), "bubble.left"};
        else if constexpr (std::is_same_v<Case, MemoryScope::Workflow>)
            return {tr("Workflow %1").arg(QString::fromStdString(value.id)), "point.3.connected.trianglepath.dotted"};
        else if constexpr (std::is_same_v<Case, MemoryScope::Agent>)
            return {tr("Agent %1").arg(QString::fromStdString(value.id)), "person"};
        else
            return {tr("All your runs"), "person.crop.circle"};
    }, scope.value());
}

MemoryRecord MemoryModel::redacted(MemoryRecord record) {
    const auto& redactor = Redactor::shared();
    record.text = redactor.redact(record.text);
    record.kind = redactor.redact(record.kind);
    record.provenance = redactor.redact(record.provenance);
    return record;
}

} // namespace tarq::features::settings
