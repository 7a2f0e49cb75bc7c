#pragma once
// Sets or removes an environment variable for one test and restores it.

#include <cstdlib>
#include <optional>
#include <string>

namespace TestSupport {

class ScopedVariable {
public:
    // value nullptr removes the variable.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Nothing removes the variable.
    ScopedVariable(const char* name, const std::optional<std::string>& value)
        : ScopedVariable(name, value ? value->c_str() : nullptr) {}
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace TestSupport
