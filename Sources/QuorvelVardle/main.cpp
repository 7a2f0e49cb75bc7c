// Program entry: the headless modes are tested first, before anything else is
// made; "--ports-json" wins over "--containers-json". Without either, the
// "--suite-folder" value is checked (a refused one is a line and status 2,
// whether a display is there or not), then the desktop program is loaded from
// its module, once a display is known to be there (the toolkit aborts without
// one, and waits for good on one that never answers). The quit signals are
// blocked from the first instruction: the headless modes then take their
// default action; for the desktop program a thread of their own reads them,
// and one that comes before its event loop runs ends the process at once
// with status 0, whatever the start waits for (QuitSignalBlock).

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/DesktopDisplay.h"
#include "Platform/ProcessInfo.h"
#include "Platform/TemporaryFolder.h"
#include "QuorvelVardle/HeadlessCommands.h"
#include "QuorvelVardle/Launch/LaunchMessages.h"
#include "QuorvelVardle/Launch/QuitSignalBlock.h"
#include "VardleCore/Suite/SuiteFolderArgument.h"

namespace {

// The folder of this executable, as the system names it.
std::string executableFolder() {
    const auto path = Platform::ProcessInfo::executablePath(static_cast<std::int32_t>(::getpid()));
    if (!path || path->empty()) return ".";
    const auto slash = path->rfind('/');
    return slash == std::string::npos ? std::string(".") : path->substr(0, slash);
}

// The desktop module: beside the executable in a build folder, else in the
// program's own library folder of an installed tree, found relative to the
// executable so that the tree works wherever it was installed.
std::string desktopModulePath() {
    const std::string folder = executableFolder();
    const std::string beside = folder + "/quorvel-vardle-desktop.so";
    if (::access(beside.c_str(), F_OK) == 0) return beside;
    return folder + "/" QV_INSTALLED_MODULE_FOLDER "/quorvel-vardle-desktop.so";
}

// The line that refuses the suite folder, or nothing: what can be checked
// before anything is made (the desktop program checks the folder again once
// it has made it).
std::optional<std::string> refusal(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto folder = VardleCore::SuiteFolderArgument::checked(arguments, Platform::temporaryFolder(),
                                                                 VardleCore::SuiteFolderArgument::realSuiteFolder());
    if (!folder) return folder.error();
    return std::nullopt;
}

int runDesktop(int argc, char** argv) {
    if (const auto problem = refusal(argc, argv)) {
        const std::string line = *problem + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 2;
    }
    const auto display = Platform::DesktopDisplay::reachable();
    if (!display) {
        std::fputs(QuorvelVardle::LaunchMessages::noDisplay, stderr);
        return 1;
    }
    // Only a compositor answers: the toolkit's default would still try X11.
    if (*display == Platform::DesktopDisplay::Kind::wayland) ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    const auto module = desktopModulePath();
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "quorvel-vardle: cannot load the desktop program: %s\n", ::dlerror());
        return 1;
    }
    using Entry = int (*)(int, char**, void*);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "quorvelVardleDesktopMain"));
    if (entry == nullptr) {
        std::fprintf(stderr, "quorvel-vardle: the desktop program has no entry: %s\n", ::dlerror());
        return 1;
    }
    // The module has its own copy of the quit signals' code: it joins the
    // watcher this program started.
    return entry(argc, argv, QuorvelVardle::QuitSignalBlock::shared());
}

}  // namespace

int main(int argc, char** argv) {
    QuorvelVardle::QuitSignalBlock::block();
    std::vector<std::string_view> arguments(argv, argv + argc);
    auto has = [&](std::string_view flag) {
        return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), flag) !=
               arguments.end();
    };
    const bool ports = has("--ports-json");
    const bool containers = has("--containers-json");
    if (ports || containers) QuorvelVardle::QuitSignalBlock::unblock();
    if (ports) {
        QuorvelVardle::HeadlessCommands::emitPorts();
    }
    if (containers) {
        QuorvelVardle::HeadlessCommands::emit(QuorvelVardle::HeadlessCommands::containers());
    }
    if (ports || containers) return 0;
    QuorvelVardle::QuitSignalBlock::watch();
    return runDesktop(argc, argv);
}
