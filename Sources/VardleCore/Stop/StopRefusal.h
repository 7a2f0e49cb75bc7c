#pragma once
// Why a stop must not go ahead. Planning and stopping return it as their
// error; its message is what the user reads.

#include <cstdint>
#include <string>
#include <variant>

#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

struct StopRefusal {
    // Not a plain process of the user: part of the system, a container
    // runtime's forwarder, part of an app, a background service, or another
    // user's process.
    struct NotAPlainProcess {
        ListenerRole role;
        bool operator==(const NotAPlainProcess&) const = default;
    };
    // A program that is never stopped (a shell, a terminal, a login or session
    // program, a system program, this application itself); name is the process name.
    struct ProtectedProgram {
        std::string name;
        bool operator==(const ProtectedProgram&) const = default;
    };
    // Another user's process; also a port row whose process has no start time.
    struct NotYours {
        bool operator==(const NotYours&) const = default;
    };
    // The pid no longer names the process that was shown, or a fresh plan at
    // stop time names another target or another executable path.
    struct IdentityChanged {
        bool operator==(const IdentityChanged&) const = default;
    };
    // The process has exited or is a zombie.
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    // The process shown on the port no longer holds a listening socket on it.
    struct ListenerGone {
        std::uint16_t port = 0;
        bool operator==(const ListenerGone&) const = default;
    };

    enum class Kind : std::uint8_t { notAPlainProcess, protectedProgram, notYours, identityChanged, gone, listenerGone };

    using Value = std::variant<NotAPlainProcess, ProtectedProgram, NotYours, IdentityChanged, Gone, ListenerGone>;
    Value value{Gone{}};

    static StopRefusal notAPlainProcess(ListenerRole role);
    static StopRefusal protectedProgram(std::string name);
    static StopRefusal notYours();
    static StopRefusal identityChanged();
    static StopRefusal gone();
    static StopRefusal listenerGone(std::uint16_t port);

    Kind kind() const;
    bool is(Kind k) const { return kind() == k; }
    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&value);
    }

    // The user text of the refusal.
    std::string message() const;
    // The case name with its values, e.g. protectedProgram(name: "zsh").
    std::string description() const;

    bool operator==(const StopRefusal&) const = default;

private:
    // Why a process of this role is not stopped.
    static std::string message(const ListenerRole& role);
};

} // namespace VardleCore
