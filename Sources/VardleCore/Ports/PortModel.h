#pragma once
// The records a port scan reports: one PortRow per listening (process, TCP
// port) pair, and the small vocabularies inside it.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace VardleCore {

// The names of the product. Nothing reads them; they belong to the library.
inline constexpr std::string_view productID = "vardle";
inline constexpr std::string_view bundleID = "com.quorvel.vardle";

// How far a listener can be reached. The case order is the order of
// comparison, so the highest class of a set of addresses is its maximum.
enum class AddressClass : std::uint8_t {
    thisMacOnly, // loopback addresses only
    oneNetwork,  // one specific local address
    allNetworks, // the wildcard address
};

std::string_view rawValue(AddressClass value);
// Exactly "thisMacOnly", "oneNetwork" or "allNetworks" (whole text, case-sensitive).
std::optional<AddressClass> addressClassFromRawValue(std::string_view text);
// The user text: "This Mac only", "One network", "All networks".
std::string_view label(AddressClass value);

// What kind of program listens. One case per alternative of the variant, in
// the case order; equality compares the case and its values.
struct ListenerRole {
    // Part of the operating system; fix is where the user can turn the feature off.
    struct AppleSystem {
        std::optional<std::string> fix;
        bool operator==(const AppleSystem&) const = default;
    };
    // A container runtime's virtual machine, support process or port forwarder.
    struct ContainerForwarder {
        std::string runtime;
        bool operator==(const ContainerForwarder&) const = default;
    };
    // Belongs to an application.
    struct PartOfApp {
        std::string name;
        bool operator==(const PartOfApp&) const = default;
    };
    // Is, or was started by, a launchd job of the user. stopCommand is shown
    // and copied, never run. keepsAlive is absent when the probe gave no answer.
    struct BackgroundService {
        std::string label;
        std::string stopCommand;
        std::optional<bool> keepsAlive;
        bool operator==(const BackgroundService&) const = default;
    };
    // An ordinary process of the current user: the only role that is stopped.
    struct PlainProcess {
        bool operator==(const PlainProcess&) const = default;
    };
    // A process of another user or of the system.
    struct OtherUser {
        bool operator==(const OtherUser&) const = default;
    };

    enum class Kind : std::uint8_t {
        appleSystem,
        containerForwarder,
        partOfApp,
        backgroundService,
        plainProcess,
        otherUser,
    };

    using Value = std::variant<AppleSystem, ContainerForwarder, PartOfApp, BackgroundService, PlainProcess,
                               OtherUser>;
    Value value{PlainProcess{}};

    static ListenerRole appleSystem(std::optional<std::string> fix = std::nullopt);
    static ListenerRole containerForwarder(std::string runtime);
    static ListenerRole partOfApp(std::string name);
    static ListenerRole backgroundService(std::string label, std::string stopCommand,
                                          std::optional<bool> keepsAlive);
    static ListenerRole plainProcess();
    static ListenerRole otherUser();

    Kind kind() const;
    bool is(Kind k) const { return kind() == k; }
    // The case name without its values, as the reports write a role:
    // "appleSystem", "containerForwarder", "partOfApp", "backgroundService",
    // "plainProcess", "otherUser".
    std::string_view caseName() const;
    // The case name with its values, e.g. partOfApp(name: "Foo").
    std::string description() const;

    // The payload of one case, or null for another case.
    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&value);
    }

    bool operator==(const ListenerRole&) const = default;
};

// The project folder of a working folder. A path inside the home folder is
// written with the home part as "~".
struct ProjectInfo {
    std::string path;
    bool isGitProject = false;
    // The folder's file system did not answer when it was looked at (a
    // network or user-space mount whose server went away): path is the
    // working folder itself, and whether a project holds it is not known.
    bool isNotAnswering = false;

    // The last path component of path: "~" gives "~", "/" gives "/",
    // trailing "/" are ignored.
    std::string name() const;
    // The path as a row shows it: "~/src/app", or "~/src/app (folder not
    // answering)".
    std::string shownPath() const;

    bool operator==(const ProjectInfo&) const = default;
};

// The container that serves a listening port; filled in after the scan by
// the port-to-container mapper.
struct ContainerRef {
    std::string id;
    std::string name;
    std::string image;
    std::string runtime;

    bool operator==(const ContainerRef&) const = default;
};

// What is known of the containers of a container forwarder's runtime when
// its row names no container.
enum class ContainerLookup : std::uint8_t {
    answered, // its runtime answered with its containers: the port is the runtime's own
    unread,   // a runtime of its kind runs but could not be read: whether a container publishes it is not known
    notAsked, // no runtime of its kind runs where Vardle looks: nobody was asked
};

// One listening (process, TCP port) pair. Built with designated initialisers
// in field order; the optional fields default to absent.
struct PortRow {
    std::uint16_t port = 0;
    std::vector<std::string> addresses{};  // distinct, sorted ascending
    AddressClass addressClass = AddressClass::thisMacOnly;
    std::int32_t pid = 0;
    std::optional<std::uint64_t> startTime = std::nullopt;  // microseconds since 1970; absent for netstat-only rows
    std::string processName{};
    std::optional<std::string> executablePath = std::nullopt;
    std::optional<std::vector<std::string>> commandLine = std::nullopt;  // the program first
    std::optional<ProjectInfo> project = std::nullopt;
    std::optional<std::uint64_t> footprint = std::nullopt;  // bytes
    std::optional<double> cpuPercent = std::nullopt;        // percent of one core
    ListenerRole role{};
    bool isOwnedByUser = false;
    std::optional<ContainerRef> container = std::nullopt;
    // For a container forwarder's row without a container: whether its
    // runtime was read, could not be read, or was not asked.
    ContainerLookup containerLookup = ContainerLookup::answered;

    // pid "@" start time (0 when absent) ":" port, e.g. "812@0:5000"; a row
    // without a process (pid 0) adds ":" and its account, "0@0:5000:nobody".
    std::string id() const;

    bool operator==(const PortRow&) const = default;
};

} // namespace VardleCore
