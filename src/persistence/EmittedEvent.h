#pragma once

#include "persistence/TARQStore.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <span>
#include <vector>

namespace tarq::persistence {

// One writer's part of a group commit while it waits: woken alone, when its
// group is committed or when it is to lead the next one. Its events are
// stored in the group's transaction, followed by its own writes when it has
// any (a journal entry); when that transaction fails, a writer with writes of
// its own is written alone by `alone`, and its error is kept for it.
struct TARQStore::EmittedEvent {
    std::span<const RunEvent> events;
    // Inside the group's transaction, after the events of the writers before it.
    std::function<void(Database&)> write;
    // Everything `write` does, in a transaction of its own.
    std::function<void()> alone;
    std::exception_ptr error; // of `alone`
    bool done = false;
    bool lead = false;
    std::condition_variable wake;

    // Queues `mine` on the store's group and returns once it is committed,
    // by this writer or by the one leading its group.
    static void join(TARQStore& store, EmittedEvent& mine);
    // Commits a group in which some writers have writes of their own.
    static void commitWriting(TARQStore& store, const std::vector<EmittedEvent*>& group);
    // Runs `write` as a member of the next group, so that the writes of
    // concurrent runs share a transaction (and its commit) rather than
    // queueing for the database one commit each; alone, it runs as it would
    // without a group (one statement commits on its own). Throws what `write`
    // threw when written alone.
    static void commit(TARQStore& store, const std::function<void(Database&)>& write);
};

} // namespace tarq::persistence
