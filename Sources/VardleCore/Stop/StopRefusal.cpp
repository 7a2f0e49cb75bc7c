#include "VardleCore/Stop/StopRefusal.h"

#include <fmt/format.h>

#include "Common/CaseText.h"

namespace VardleCore {

namespace {

constexpr std::string_view notYoursText =
    "This process belongs to another user or to the system, so Vardle does not stop it.";


} // namespace

StopRefusal StopRefusal::notAPlainProcess(ListenerRole role) {
    return {NotAPlainProcess{std::move(role)}};
}
StopRefusal StopRefusal::protectedProgram(std::string name) {
    return {ProtectedProgram{std::move(name)}};
}
StopRefusal StopRefusal::notYours() {
    return {NotYours{}};
}
StopRefusal StopRefusal::identityChanged() {
    return {IdentityChanged{}};
}
StopRefusal StopRefusal::gone() {
    return {Gone{}};
}
StopRefusal StopRefusal::listenerGone(std::uint16_t port) {
    return {ListenerGone{port}};
}

std::string StopRefusal::message(const ListenerRole& role) {
    if (const auto* apple = role.get<ListenerRole::AppleSystem>()) {
        std::string text = "Part of the system.";
        if (apple->fix) text += " To turn it off: " + *apple->fix + ".";
        return text;
    }
    if (role.get<ListenerRole::ContainerForwarder>()) {
        return "A container runtime holds this port. Stop the container instead.";
    }
    if (const auto* app = role.get<ListenerRole::PartOfApp>()) {
        return "Part of " + app->name + ". Quit " + app->name + " instead.";
    }
    if (const auto* service = role.get<ListenerRole::BackgroundService>()) {
        return "Restarts automatically. Stop it with its service tool: " + service->stopCommand;
    }
    if (role.get<ListenerRole::OtherUser>()) return std::string(notYoursText);
    return {};  // plainProcess
}

std::string StopRefusal::message() const {
    switch (kind()) {
    case Kind::notAPlainProcess: return message(get<NotAPlainProcess>()->role);
    case Kind::protectedProgram: return "Vardle never stops " + get<ProtectedProgram>()->name + ".";
    case Kind::notYours: return std::string(notYoursText);
    case Kind::identityChanged: return "This is no longer the process that was shown. Refresh the list.";
    case Kind::gone: return "This process has already exited.";
    case Kind::listenerGone:
        return fmt::format("This process no longer listens on port {}. Refresh the list.", get<ListenerGone>()->port);
    }
    return {};
}

std::string StopRefusal::description() const {
    switch (kind()) {
    case Kind::notAPlainProcess: return fmt::format("notAPlainProcess({})", get<NotAPlainProcess>()->role.description());
    case Kind::protectedProgram: return fmt::format("protectedProgram({})", Common::quotedText(get<ProtectedProgram>()->name));
    case Kind::notYours: return "notYours";
    case Kind::identityChanged: return "identityChanged";
    case Kind::gone: return "gone";
    case Kind::listenerGone: return fmt::format("listenerGone(port: {})", get<ListenerGone>()->port);
    }
    return {};
}

} // namespace VardleCore
