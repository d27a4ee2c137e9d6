#pragma once

#include "persistence/TARQStore.h"

#include "persistence/tests/StorePrinters.h"

#include "platform/InMemorySignal.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::persistence::test {

// A store over a real file in a temporary folder, a clock the test moves by
// hand, a subscription to the store's notices from the start, and a second
// connection to the file to look at what was written.
class StoreFixture : public ::testing::Test {
protected:
    StoreFixture() {
        m_store->setClock([this] { return m_now; });
    }

    TARQStore& store() { return *m_store; }
    Database inspect() const { return Database(m_url.string(), 1000); }
    void advance(double seconds) { m_now = m_now.addingSeconds(seconds); }

    // Whether the database file or its write-ahead log holds `bytes` anywhere,
    // in whatever page or record.
    bool fileHolds(std::string_view bytes) const {
        for (auto file : {m_url, std::filesystem::path(m_url.string() + "-wal")}) {
            std::ifstream in(file, std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(in), {}};
            if (content.find(bytes) != std::string::npos)
                return true;
        }
        return false;
    }

    // The notices published since the last call.
    std::vector<StoreChange> changes() {
        std::vector<StoreChange> published;
        while (auto change = m_changes.tryNext())
            published.push_back(*change);
        return published;
    }

    tarq::test::TempDir m_temp;
    std::filesystem::path m_url = m_temp / "tarq.sqlite";
    std::unique_ptr<TARQStore> m_store =
        std::make_unique<TARQStore>(m_url, std::make_shared<platform::InMemorySignal>());
    ChangeStream m_changes = m_store->changes();
    Date m_now = Date::fromReferenceSeconds(750'000'000); // 2024-10-07
};

} // namespace tarq::persistence::test
