#include "QuorvelVardle/Desktop/QtMessages.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "QuorvelVardle/Launch/LaunchMessages.h"

namespace QuorvelVardle::QtMessages {

namespace {

struct Held {
    QtMsgType type;
    QString text;
    // The context's texts, kept alive for the replay.
    QByteArray file;
    QByteArray function;
    QByteArray category;
};

std::mutex mutex;
QtMessageHandler previous = nullptr;
bool starting = false;
std::vector<Held> held;

bool dropped(const QString& text) {
    if (text == QLatin1String("This plugin does not support raise()") ||
        text == QLatin1String("This plugin does not support propagateSizeHints()")) {
        return true;
    }
    // The toolkit's own look for a runtime folder (it asks whether it runs
    // sandboxed); the program checks and uses its private folder itself.
    return text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
           (text.startsWith(QLatin1String("QStandardPaths: ")) && text.contains(QLatin1String("runtime directory")));
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (dropped(text)) return;
    std::unique_lock lock(mutex);
    if (starting) {
        if (type == QtFatalMsg) {
            // The platform could not start: the program's own line instead
            // of the toolkit's abort.
            std::fputs(LaunchMessages::noDisplay, stderr);
            std::fflush(stderr);
            std::_Exit(1);
        }
        Held message{type, text, context.file, context.function, context.category};
        held.push_back(std::move(message));
        return;
    }
    lock.unlock();
    if (previous != nullptr) previous(type, context, text);
}

} // namespace

void install() {
    const std::lock_guard lock(mutex);
    if (previous != nullptr) return;
    previous = qInstallMessageHandler(handle);
}

void beginStart() {
    const std::lock_guard lock(mutex);
    starting = true;
}

void endStart() {
    std::vector<Held> replay;
    {
        const std::lock_guard lock(mutex);
        starting = false;
        replay.swap(held);
    }
    for (const Held& message : replay) {
        const QMessageLogContext context(message.file.isNull() ? nullptr : message.file.constData(), 0,
                                         message.function.isNull() ? nullptr : message.function.constData(),
                                         message.category.isNull() ? nullptr : message.category.constData());
        if (previous != nullptr) previous(message.type, context, message.text);
    }
}

} // namespace QuorvelVardle::QtMessages
