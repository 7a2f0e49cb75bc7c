#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Common/JsonWriter.h"
#include "QuorvelVardle/HeadlessCommands.h"

namespace QuorvelVardle {
namespace {

// 0 when every byte was written, else the error number of the failed write.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

void HeadlessCommands::emit(const Common::Json& value) {
    const auto text = Common::encodeJson(value, Common::JsonStyle::pretty);
    emitText(text ? std::string_view(*text) : std::string_view("{}"));
}

void HeadlessCommands::emitPart(std::string_view part) {
    // A closed pipe must show as a failed write, not end the process unseen.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    const int error = writeAll(STDOUT_FILENO, part);
    if (error == 0) return;
    // A report that did not reach standard output in full is a failure, not a
    // success. One line on standard error says why; nothing more can be done
    // when that write fails too.
    const std::string reason = "cannot write the report: " + std::string(std::strerror(error)) + "\n";
    (void)writeAll(STDERR_FILENO, reason);
    std::_Exit(EXIT_FAILURE);
}

void HeadlessCommands::emitText(std::string_view document) {
    // The document and the final line feed are two writes.
    emitPart(document);
    emitPart("\n");
    std::_Exit(EXIT_SUCCESS);
}

} // namespace QuorvelVardle
