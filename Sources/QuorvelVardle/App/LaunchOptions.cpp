#include "QuorvelVardle/App/LaunchOptions.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include "Platform/ProcessInfo.h"

namespace QuorvelVardle {

LaunchOptions::LaunchOptions(const std::vector<std::string>& arguments) {
    const auto open = value("--open", arguments);
    if (open) {
        openTab = tabFromRawValue(*open);
        openSettings = *open == "settings";
    }
    snapshotPath = value("--snapshot", arguments);
    popoverSnapshotPath = value("--snapshot-popover", arguments);
    if (const auto text = value("--snapshot-delay", arguments)) snapshotDelay = seconds(*text);
    diagnosticsPath = value("--diagnostics", arguments);
    quitAfterSnapshot = std::find(arguments.begin(), arguments.end(), "--quit-after-snapshot") != arguments.end();
    if (const auto text = value("--quit-after", arguments)) quitAfter = seconds(*text);
    if (const auto text = value("--confirm-stop-port", arguments)) confirmStopPort = portNumber(*text);
    suiteSnapshotPath = value("--snapshot-suite-popover", arguments);
}

std::vector<std::string> LaunchOptions::processArguments() {
    // The kernel's copy, byte for byte: a path that is not valid UTF-8 stays
    // exactly as given all the way to the call that opens it.
    if (auto arguments = Platform::ProcessInfo::ownArguments()) return std::move(*arguments);
    std::vector<std::string> result;
    if (QCoreApplication::instance() != nullptr) {
        for (const QString& argument : QCoreApplication::arguments()) {
            result.push_back(QFile::encodeName(argument).toStdString());
        }
    }
    return result;
}

const LaunchOptions& LaunchOptions::current() {
    static const LaunchOptions options(processArguments());
    return options;
}

} // namespace QuorvelVardle
