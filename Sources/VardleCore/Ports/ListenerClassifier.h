#pragma once
// Decides from a few facts about one process what kind of program it is. It
// reads nothing of the process table itself: only the facts and the two
// functions it is given.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

// What is known of one process.
struct ListenerFacts {
    std::int32_t pid = 0;
    std::uint16_t port = 0; // 0 when classified without a port
    std::string name{};     // the process name of the process table
    std::optional<std::string> executablePath = std::nullopt;
    std::vector<std::string> arguments{}; // the program first; empty when unreadable
    std::optional<std::string> launchdLabel = std::nullopt;

    bool operator==(const ListenerFacts&) const = default;
};

class ListenerClassifier {
public:
    using SignatureTest = std::function<bool(const std::string& path)>;
    using KeepAliveProbe = std::function<std::optional<bool>(const std::string& label)>;

    // The defaults: hasAppleSignature, and a probe that asks launchctl for the
    // current user's job with a 10 s time-out (never run where the system has
    // no launchctl: there it gives no answer).
    ListenerClassifier(std::uint32_t uid, std::string home, SignatureTest isAppleSigned = defaultSignatureTest(),
                       KeepAliveProbe keepsAlive = defaultKeepAliveProbe());

    std::uint32_t uid() const { return uid_; }
    const std::string& home() const { return home_; }
    bool isAppleSigned(const std::string& path) const { return isAppleSigned_(path); }
    std::optional<bool> keepsAlive(const std::string& label) const { return keepsAlive_(label); }

    // The path prefixes of the system's own programs, in order.
    static const std::vector<std::string>& systemFolders();

    // The role by the first rule that applies; never fails.
    ListenerRole classify(const ListenerFacts& facts) const;
    // The only ports a rule looks at: on every other port, one process's
    // listeners are classified alike, so a scan may classify it once for all.
    static constexpr std::array<std::uint16_t, 2> portsWithOwnRules{5000, 7000};
    // The display name of the container runtime the process belongs to.
    static std::optional<std::string> containerRuntime(const ListenerFacts& facts);
    // Whether the program at path, listed under label, is part of the system.
    bool isAppleProgram(const std::string& path, const std::optional<std::string>& label) const;
    // The name of the application the process belongs to.
    static std::optional<std::string> appName(const ListenerFacts& facts);
    // Whether the program satisfies the system maker's code requirement;
    // cached per (path, size, modification time). On Linux: never signed.
    static bool hasAppleSignature(const std::string& path);

    static SignatureTest defaultSignatureTest();
    static KeepAliveProbe defaultKeepAliveProbe();

private:
    std::uint32_t uid_;
    std::string home_;
    SignatureTest isAppleSigned_;
    KeepAliveProbe keepsAlive_;
};

// The cache behind hasAppleSignature: answers of a signature check keyed by
// path, size and modification time, so a rewritten file is checked again.
// The lock is held only to read or store an entry, never during a check.
class SignatureCache {
public:
    explicit SignatureCache(std::function<bool(const std::string& path)> check);

    // False, and nothing cached, when the file's status cannot be read.
    bool answer(const std::string& path);
    std::size_t size() const;

private:
    struct Key {
        std::string path;
        std::int64_t size = 0;
        std::int64_t modified = 0; // nanoseconds since 1970, wrapping
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    std::function<bool(const std::string& path)> check_;
    mutable std::mutex lock_;
    std::unordered_map<Key, bool, KeyHash> answers_;
};

} // namespace VardleCore
