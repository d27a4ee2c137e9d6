#pragma once

#include <string>

namespace tarq::test {

// Sets an environment variable of this process for as long as it lives and
// puts back the value it had. Other threads (GLib's D-Bus worker, Qt's, the
// pools of earlier tests) may read the environment meanwhile: replacing the
// value of a variable that exists only swaps one pointer, but adding a name
// reallocates the whole array under such a reader and removing one shifts the
// entries it walks. So only the variables the tests' main prepared before any
// thread started (prepareVariables) may be set here, and an empty value stands
// for an unset one; throws std::logic_error for any other name.
class ScopedVariable {
public:
    ScopedVariable(const std::string& name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_name;
    std::string m_previous;
};

// Called by the tests' main before any thread starts: makes every variable a
// test may set exist, empty where it was unset. Each is one the product and
// the libraries it uses read as unset when it is empty. The session bus
// address is always kNoSessionBus, whatever the caller's session has.
void prepareVariables();

} // namespace tarq::test
