#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarq::test {

// An X session manager of the test's own (XSMP over ICE, as a desktop's), so
// that an application hears the end of its session the way the toolkit
// delivers it: a save for a shutdown that allows questions, then the order
// to die once every client agreed, or the shutdown cancelled when one did
// not. It listens from construction; SESSION_MANAGER must name address()
// before the QGuiApplication is made, which registers then. Its own thread
// serves the clients; the other members may be called from any thread.
// Throws std::runtime_error when it cannot listen.
class PrivateSessionManager {
public:
    PrivateSessionManager();
    ~PrivateSessionManager();
    PrivateSessionManager(const PrivateSessionManager&) = delete;
    PrivateSessionManager& operator=(const PrivateSessionManager&) = delete;

    // For SESSION_MANAGER.
    const std::string& address() const { return m_address; }

    // Asks the registered clients to save for a logout; returns at once.
    // `mayAsk` false: a shutdown that lets no client ask the person.
    void endSession(bool mayAsk = true);

    struct Outcome {
        bool ended = false;     // every client agreed and was told to die
        bool cancelled = false; // a client cancelled the shutdown
        int interactions = 0;   // how often a client was let ask the person
    };
    // The end asked for, once every client has answered it (or the bound passed).
    Outcome waitForAnswer(std::chrono::milliseconds timeout);

    struct Clients; // the state the ICE callbacks share with us

private:
    void serve(std::stop_token stop);

    std::string m_address;
    std::unique_ptr<Clients> m_clients;
    int m_wake = -1; // an eventfd: endSession() and the stop wake the thread
    std::jthread m_thread;
};

} // namespace tarq::test
