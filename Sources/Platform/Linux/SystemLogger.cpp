/*
 * Writes error lines to syslog, each led by a bracketed prefix built once at construction.
 */
#include <syslog.h>

#include "Platform/Logger.h"

namespace Platform {

namespace {

class SystemLogger final : public Logger {
public:
    SystemLogger(std::string subsystem, std::string category)
        : prefix_("[" + subsystem + " " + category + "] ") {}

    void error(std::string_view message) override {
        std::string line = prefix_;
        // The finished line is passed as an argument to "%s", so percent signs in a message are
        // printed literally.
        line.append(message);
        ::syslog(LOG_USER | LOG_ERR, "%s", line.c_str());
    }

private:
    std::string prefix_;
};

} // namespace

std::shared_ptr<Logger> systemLogger(std::string subsystem, std::string category) {
    return std::make_shared<SystemLogger>(std::move(subsystem), std::move(category));
}

} // namespace Platform
