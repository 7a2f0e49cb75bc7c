#pragma once
// The system log: error lines under a subsystem and a category. The live
// logger writes through syslog(3) (journald), errors only; the recording
// logger keeps the lines for tests.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

class Logger {
public:
    virtual ~Logger() = default;
    // Writes one error line. May be called from any thread.
    virtual void error(std::string_view message) = 0;
};

// Lines read "[subsystem category] message", at error priority.
std::shared_ptr<Logger> systemLogger(std::string subsystem, std::string category);

class RecordingLogger final : public Logger {
public:
    void error(std::string_view message) override {
        std::lock_guard guard(mutex_);
        lines_.emplace_back(message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace Platform
