#pragma once

// A tool whose manifest, read first after hold(), waits until release(): a
// background read of a screen held between its list of workflows and its
// tools. Later reads pass, and so do the arming thread's own.

#include "core/JSONSchema.h"
#include "core/ToolContracts.h"
#include "core/ToolManifest.h"
#include "core/ToolResult.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarq::test {

class HeldManifestTool final : public TARQTool {
public:
    explicit HeldManifestTool(std::string identifier = "test.held") {
        m_manifest = {.identifier = std::move(identifier),
                      .name = "Held",
                      .version = "1.0.0",
                      .summary = "Holds the first read of its manifest.",
                      .family = "test",
                      .inputSchema = JSONSchema::object({}, {}, true),
                      .sideEffect = SideEffect::read,
                      .defaultTier = ApprovalTier::readOnly};
    }
    const ToolManifest& manifest() const override {
        std::unique_lock lock(m_mutex);
        // The arming thread's own reads (the registration's check) pass.
        if (m_state == State::armed && std::this_thread::get_id() != m_armedBy) {
            m_state = State::holding;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_state == State::released; });
        }
        return m_manifest;
    }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {{}, ApprovalTier::readOnly, "Nothing"};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext&) const override {
        return ToolResult::simulated(JSONValue::object({}), "");
    }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_state = State::armed;
        m_armedBy = std::this_thread::get_id();
    }
    bool waitHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30),
                                  [this] { return m_state == State::holding; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_state = State::released;
        m_changed.notify_all();
    }

private:
    enum class State { passing, armed, holding, released };
    ToolManifest m_manifest;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable State m_state = State::passing;
    std::thread::id m_armedBy;
};

} // namespace tarq::test
