#include "VardleCore/Stop/StopRefusal.h"

#include <fmt/format.h>

#include "Common/CaseText.h"
#include "Common/Overloaded.h"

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

StopRefusal::Kind StopRefusal::kind() const {
    return std::visit(Common::Overloaded{
                          [](const NotAPlainProcess&) { return Kind::notAPlainProcess; },
                          [](const ProtectedProgram&) { return Kind::protectedProgram; },
                          [](const NotYours&) { return Kind::notYours; },
                          [](const IdentityChanged&) { return Kind::identityChanged; },
                          [](const Gone&) { return Kind::gone; },
                          [](const ListenerGone&) { return Kind::listenerGone; },
                      },
                      value);
}

std::string StopRefusal::message(const ListenerRole& role) {
    using Role = ListenerRole;
    return std::visit(Common::Overloaded{
                          [](const Role::AppleSystem& apple) {
                              std::string text = "Part of the system.";
                              if (apple.fix) text += " To turn it off: " + *apple.fix + ".";
                              return text;
                          },
                          [](const Role::ContainerForwarder&) {
                              return std::string("A container runtime holds this port. Stop the container instead.");
                          },
                          [](const Role::PartOfApp& app) {
                              return "Part of " + app.name + ". Quit " + app.name + " instead.";
                          },
                          [](const Role::BackgroundService& service) {
                              return "Restarts automatically. Stop it with its service tool: " + service.stopCommand;
                          },
                          [](const Role::PlainProcess&) { return std::string(); },
                          [](const Role::OtherUser&) { return std::string(notYoursText); },
                      },
                      role.value);
}

std::string StopRefusal::message() const {
    return std::visit(Common::Overloaded{
                          [](const NotAPlainProcess& refusal) { return message(refusal.role); },
                          [](const ProtectedProgram& refusal) { return "Vardle never stops " + refusal.name + "."; },
                          [](const NotYours&) { return std::string(notYoursText); },
                          [](const IdentityChanged&) {
                              return std::string("This is no longer the process that was shown. Refresh the list.");
                          },
                          [](const Gone&) { return std::string("This process has already exited."); },
                          [](const ListenerGone& refusal) {
                              return fmt::format("This process no longer listens on port {}. Refresh the list.",
                                                 refusal.port);
                          },
                      },
                      value);
}

std::string StopRefusal::description() const {
    return std::visit(Common::Overloaded{
                          [](const NotAPlainProcess& refusal) {
                              return fmt::format("notAPlainProcess({})", refusal.role.description());
                          },
                          [](const ProtectedProgram& refusal) {
                              return fmt::format("protectedProgram({})", Common::quotedText(refusal.name));
                          },
                          [](const NotYours&) { return std::string("notYours"); },
                          [](const IdentityChanged&) { return std::string("identityChanged"); },
                          [](const Gone&) { return std::string("gone"); },
                          [](const ListenerGone& refusal) { return fmt::format("listenerGone(port: {})", refusal.port); },
                      },
                      value);
}

} // namespace VardleCore
