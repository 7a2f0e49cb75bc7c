/*
 * Sorts a process into a role by trying rules in a fixed order: container runtime, Apple program,
 * application, launchd job, and plain process when none applies. The facts come from the caller;
 * the signature test and the keep-alive probe are held as functions, and classify calls each only
 * when a rule needs it. The default signature test goes through one process-wide SignatureCache,
 * while the default probe runs launchctl anew at each call.
 */
#include "VardleCore/Ports/ListenerClassifier.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Common/Hashing.h"
#include "Platform/ServicePrograms.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/LaunchdJobs.h"
#include "VardleCore/Ports/LiveTimeouts.h"
#include "VardleCore/Ports/NameCase.h"

namespace VardleCore {
namespace {

constexpr std::string_view airPlayFix = "System Settings → General → AirDrop & Handoff → AirPlay Receiver";

// The system's check of a program against the code requirement "anchor
// apple", without validating its resources. Linux signs no programs this way:
// every program is "not signed".
bool platformSatisfiesAnchorApple(const std::string& /*path*/) {
    return false;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Splits text and drops empty pieces, so "/a//b" gives "a" and "b". The pieces are views into
// text, which must outlive them.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    // begin may equal the size, as after a trailing separator; that last pass adds nothing and
    // moves begin past the end, which stops the loop.
    while (begin <= text.size()) {
        auto end = text.find(separator, begin);
        if (end == std::string_view::npos) end = text.size();
        if (end > begin) pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

// Tests the Unicode numeric property, so "½" counts as numeric as well as "12". An empty piece
// gives true.
bool isAllNumeric(std::string_view piece) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
    // Steps by code point, so a character stored as a surrogate pair is tested as one.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (u_getIntPropertyValue(text.char32At(i), UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    }
    return true;
}

} // namespace

ListenerClassifier::ListenerClassifier(std::uint32_t uid, std::string home, SignatureTest isAppleSigned,
                                       KeepAliveProbe keepsAlive)
    : uid_(uid), home_(std::move(home)), isAppleSigned_(std::move(isAppleSigned)), keepsAlive_(std::move(keepsAlive)) {}

const std::vector<std::string>& ListenerClassifier::systemFolders() {
    static const std::vector<std::string> folders = {"/System/", "/usr/libexec/", "/usr/sbin/", "/Library/Apple/"};
    return folders;
}

// The order of the rules matters. A program inside Docker.app is reported as Docker Desktop
// because the container rule comes before the application rule, and an application under /System/
// is reported as Apple's for the same kind of reason.
ListenerRole ListenerClassifier::classify(const ListenerFacts& facts) const {
    if (auto runtime = containerRuntime(facts)) return ListenerRole::containerForwarder(std::move(*runtime));
    if (facts.executablePath && isAppleProgram(*facts.executablePath, facts.launchdLabel)) {
        // ControlCenter on port 5000 or 7000 carries the settings path as its remedy; on port 5001
        // it is a plain system program. A rule for another port needs that port in
        // portsWithOwnRules, or a scan that classifies a process once may miss it.
        if (facts.name == "ControlCenter" &&
            std::find(portsWithOwnRules.begin(), portsWithOwnRules.end(), facts.port) != portsWithOwnRules.end()) {
            return ListenerRole::appleSystem(std::string(airPlayFix));
        }
        return ListenerRole::appleSystem();
    }
    if (auto name = appName(facts)) return ListenerRole::partOfApp(std::move(*name));
    // Labels of the form "application." have already been taken by appName, so what arrives here
    // is a job with a label of its own.
    if (facts.launchdLabel && !facts.launchdLabel->starts_with("com.apple.")) {
        const auto& jobLabel = *facts.launchdLabel;
        auto stop = LaunchdJobs::stopCommand(jobLabel, uid_);
        // The default probe starts a launchctl process and may wait for it, so it is asked only
        // for this role.
        auto keeps = keepsAlive_(jobLabel);
        return ListenerRole::backgroundService(jobLabel, std::move(stop), keeps);
    }
    return ListenerRole::plainProcess();
}

std::optional<std::string> ListenerClassifier::containerRuntime(const ListenerFacts& facts) {
    // Both are lower-cased, so every literal compared with them below must be lower case too. A
    // missing path becomes empty text and matches none of the path tests.
    const std::string name = lowerCasedName(facts.name);
    const std::string path = lowerCasedName(facts.executablePath.value_or(""));
    if (name == "limactl" || path.ends_with("/limactl")) return "Colima";
    // An ssh process counts only when an argument points into a Colima or Lima folder; other ssh
    // processes go on to the tests below. Arguments are compared with their case unchanged.
    if (name == "ssh") {
        for (const auto& argument : facts.arguments) {
            if (contains(argument, "/.colima/") || contains(argument, "/.lima/")) return "Colima";
        }
    }
    if (name.starts_with("com.docker.") || contains(path, "/docker.app/") || name == "vpnkit") {
        return "Docker Desktop";
    }
    if (contains(name, "orbstack") || contains(path, "/orbstack.app/") || contains(path, "/orbstack.app ")) {
        return "OrbStack";
    }
    // The processes that hold a published port of a container on Linux.
    for (std::string_view forwarder : {"docker-proxy", "rootlesskit"}) {
        if (name == forwarder || path.ends_with("/" + std::string(forwarder))) return "Docker";
    }
    for (std::string_view forwarder : {"rootlessport", "conmon", "slirp4netns", "pasta"}) {
        if (name == forwarder || path.ends_with("/" + std::string(forwarder))) return "Podman";
    }
    return std::nullopt;
}

// A system folder settles the matter without a label. Elsewhere the program needs a "com.apple."
// label, a place outside the home folder and a passing signature test, which comes last because it
// may have to read the file.
bool ListenerClassifier::isAppleProgram(const std::string& path, const std::optional<std::string>& label) const {
    for (const auto& folder : systemFolders()) {
        if (path.starts_with(folder)) return true;
    }
    if (!label || !label->starts_with("com.apple.")) return false;
    // The added "/" keeps the home "/Users/ann" from covering "/Users/anna/tool".
    if (path.starts_with(home_ + "/")) return false;
    return isAppleSigned_(path);
}

std::optional<std::string> ListenerClassifier::appName(const ListenerFacts& facts) {
    if (facts.executablePath) {
        // The first match is the outermost bundle: a helper at
        // "/Applications/Foo.app/Contents/Helper.app/x" belongs to "Foo".
        for (auto piece : nonEmptyPieces(*facts.executablePath, '/')) {
            if (piece.ends_with(".app")) return std::string(piece.substr(0, piece.size() - 4));
        }
    }
    constexpr std::string_view applicationPrefix = "application.";
    if (facts.launchdLabel && facts.launchdLabel->starts_with(applicationPrefix)) {
        const auto pieces = nonEmptyPieces(std::string_view(*facts.launchdLabel).substr(applicationPrefix.size()), '.');
        // Searches from the end past numeric pieces: "application.com.example.Editor.123.456"
        // gives "Editor". If no piece is left, the process name stands in.
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            if (!isAllNumeric(*piece)) return std::string(*piece);
        }
        return facts.name;
    }
    return std::nullopt;
}

bool ListenerClassifier::hasAppleSignature(const std::string& path) {
    // Never deleted, so the cache stays usable by code that still runs during program exit.
    static SignatureCache* const cache = new SignatureCache(platformSatisfiesAnchorApple);
    return cache->answer(path);
}

ListenerClassifier::SignatureTest ListenerClassifier::defaultSignatureTest() {
    return [](const std::string& path) { return hasAppleSignature(path); };
}

ListenerClassifier::KeepAliveProbe ListenerClassifier::defaultKeepAliveProbe() {
    return [](const std::string& label) -> std::optional<bool> {
        if (!Platform::hasNetstatAndLaunchctl()) return std::nullopt;
        // getuid is read at each call, so the query concerns the user this program runs as.
        return LaunchdJobs::keepsAlive(label, static_cast<std::uint32_t>(::getuid()), SystemCommandRunner(LiveTimeouts::systemCommandSeconds));
    };
}

SignatureCache::SignatureCache(std::function<bool(const std::string& path)> check) : check_(std::move(check)) {}

// Mixes in the same three fields that Key compares, so equal keys hash alike.
std::size_t SignatureCache::KeyHash::operator()(const Key& key) const noexcept {
    std::size_t h = std::hash<std::string>{}(key.path);
    Common::hashCombine(h, key.size);
    Common::hashCombine(h, key.modified);
    return h;
}

bool SignatureCache::answer(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    // Unsigned arithmetic makes an out-of-range time wrap instead of being undefined. 2 s and 5 ns
    // give 2000000005.
    const auto nanoseconds = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000ULL +
                             static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
    Key key{path, static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(nanoseconds)};
    {
        std::lock_guard guard(lock_);
        if (auto found = answers_.find(key); found != answers_.end()) return found->second;
    }
    // Runs unlocked, so two threads may check the same file at once; each then stores its answer
    // under the same key. Entries for earlier states of a file remain in the map.
    const bool signedByMaker = check_(path);
    std::lock_guard guard(lock_);
    answers_[std::move(key)] = signedByMaker;
    return signedByMaker;
}

std::size_t SignatureCache::size() const {
    std::lock_guard guard(lock_);
    return answers_.size();
}

} // namespace VardleCore
