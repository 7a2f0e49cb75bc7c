#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "Common/JsonWriter.h"
#include "QuorvelVardle/HeadlessCommands.h"

namespace QuorvelVardle {
namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

void HeadlessCommands::emit(const Common::Json& value) {
    const auto text = Common::encodeJson(value, Common::JsonStyle::pretty);
    emitText(text ? std::string_view(*text) : std::string_view("{}"));
}

void HeadlessCommands::emitText(std::string_view document) {
    // A closed pipe must show as a failed write, not end the process unseen.
    std::signal(SIGPIPE, SIG_IGN);
    // The document and the final line feed are two writes. A report that did
    // not reach standard output in full is a failure, not a success.
    const bool written = writeAll(STDOUT_FILENO, document) && writeAll(STDOUT_FILENO, "\n");
    std::_Exit(written ? EXIT_SUCCESS : EXIT_FAILURE);
}

} // namespace QuorvelVardle
