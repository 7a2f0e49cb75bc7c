#include "VardleCore/Containers/RuntimeDetector.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/CaseText.h"
#include "Common/Json.h"
#include "VardleCore/Containers/HTTPResponseParser.h"
#include "VardleCore/Containers/UnixSocketTransport.h"

namespace VardleCore {

namespace {

// The context metadata file: "Name" (required text) and "Endpoints" (an
// optional object of records whose "Host" is optional text). Any other shape
// fails as a whole.
struct Meta {
    std::string name;
    std::optional<std::string> dockerHost; // Endpoints.docker.Host
    bool hasDockerEndpoint = false;
};

std::optional<Meta> decodeMeta(const std::string& bytes) {
    const auto json = Common::parseJson(bytes);
    if (!json || !json->is_object()) return std::nullopt;
    const auto name = Common::jsonRequired<std::string>(*json, "Name");
    if (!name) return std::nullopt;
    Meta meta{*name, std::nullopt, false};
    const auto endpoints = Common::jsonOptional<Common::Json>(*json, "Endpoints");
    if (!endpoints) return std::nullopt;
    if (!endpoints->has_value()) return meta;
    const Common::Json& map = **endpoints;
    if (!map.is_object()) return std::nullopt;
    for (const auto& [key, record] : map.items()) {
        if (!record.is_object()) return std::nullopt;
        const auto host = Common::jsonOptional<std::string>(record, "Host");
        if (!host) return std::nullopt;
        if (key == "docker") {
            meta.hasDockerEndpoint = true;
            meta.dockerHost = *host;
        }
    }
    return meta;
}

constexpr std::string_view unixScheme = "unix://";

// The name under which the engine of DOCKER_HOST is listed: the variable's,
// since the tool's own name for it ("default") is the machine's engine's here.
const std::string dockerHostName = "DOCKER_HOST";

} // namespace

std::string RuntimeKind::description() const {
    switch (kind) {
    case Case::colima: return Common::caseText("colima", Common::labeled("profile", value));
    case Case::context: return Common::caseText("context", Common::labeled("name", value));
    case Case::dockerDesktop: return "dockerDesktop";
    case Case::orbstack: return "orbstack";
    case Case::podman: return Common::caseText("podman", Common::labeled("socket", value));
    }
    return {};
}

std::optional<std::string> RuntimeInfo::forwarderRuntime() const {
    switch (kind.kind) {
    case RuntimeKind::Case::colima: return "Colima";
    case RuntimeKind::Case::dockerDesktop: return "Docker Desktop";
    case RuntimeKind::Case::orbstack: return "OrbStack";
    case RuntimeKind::Case::podman: return "Podman";
    case RuntimeKind::Case::context:
        // Which engine a context reaches shows only in its answer.
        if (!isMeasurable()) return std::nullopt;
        return isPodman ? "Podman" : "Docker";
    }
    return std::nullopt;
}

// ---- LiveDetectorFileSystem

std::optional<std::string> LiveDetectorFileSystem::resolve(const std::string& path) const {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved); // NOLINT: realpath allocates with malloc
    return result;
}

bool LiveDetectorFileSystem::isSocket(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

EngineAnswer LiveDetectorFileSystem::answer(const std::string& path) const {
    const UnixSocketTransport transport(path, 3);
    const auto bytes = transport.get("/_ping");
    if (!bytes) return bytes.error().isTimeOut() ? EngineAnswer::timedOut : EngineAnswer::none;
    // Podman's service answers as the docker engine does, and names its own
    // API version beside.
    const auto response = HTTPResponseParser::parse(*bytes);
    if (response && response->headers.contains("libpod-api-version")) return EngineAnswer::podman;
    return EngineAnswer::docker;
}

bool LiveDetectorFileSystem::exists(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> LiveDetectorFileSystem::subdirectories(const std::string& path) const {
    std::vector<std::string> names;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::stat((path + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            names.push_back(name);
        }
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end()); // bytes of UTF-8 sort in code-point order
    return names;
}

std::optional<std::string> LiveDetectorFileSystem::contents(const std::string& path) const {
    // Non-blocking open: a FIFO planted where a file is expected must not hang
    // the detector. Only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// ---- RuntimeDetector

RuntimeDetector::RuntimeDetector(std::string home, std::shared_ptr<const DetectorFileSystem> fileSystem,
                                 Platform::EngineLocations locations)
    : home_(std::move(home)), fileSystem_(std::move(fileSystem)), locations_(std::move(locations)) {}

EngineAnswer RuntimeDetector::probe(const std::string& socketPath, std::set<std::string>& claimed) const {
    if (!fileSystem_->isSocket(socketPath)) return EngineAnswer::none;
    const auto resolved = fileSystem_->resolve(socketPath);
    if (!resolved) return EngineAnswer::none;
    claimed.insert(*resolved);
    return fileSystem_->answer(socketPath);
}

RuntimeInfo RuntimeDetector::found(RuntimeKind kind, std::string displayName, const std::string& socket,
                                   EngineAnswer answer, std::vector<std::string> diskImagePaths) {
    const bool running = answer != EngineAnswer::none;
    RuntimeInfo info;
    info.kind = std::move(kind);
    info.displayName = std::move(displayName);
    if (running) info.socketPath = socket;
    info.isRunning = running;
    info.diskImagePaths = std::move(diskImagePaths);
    info.timedOut = answer == EngineAnswer::timedOut;
    info.isPodman = answer == EngineAnswer::podman;
    return info;
}

std::vector<RuntimeInfo> RuntimeDetector::detect() const {
    std::vector<RuntimeInfo> result;
    std::set<std::string> claimed;

    // Every Colima profile, running or not.
    for (const auto& profile : colimaProfiles()) {
        const std::string socket = home_ + "/.colima/" + profile + "/docker.sock";
        result.push_back(found(RuntimeKind::colima(profile), "Colima (" + profile + ")", socket, probe(socket, claimed),
                               colimaDisks(profile)));
    }

    // OrbStack, when installed.
    if (fileSystem_->exists(home_ + "/.orbstack") || fileSystem_->exists("/Applications/OrbStack.app")) {
        const std::string socket = home_ + "/.orbstack/run/docker.sock";
        result.push_back(found(RuntimeKind::orbstack(), "OrbStack", socket, probe(socket, claimed),
                               {home_ + "/Library/Group Containers/HUAQ24HBR6.dev.orbstack/data/data.img"}));
    }

    // Docker Desktop: the first candidate socket that is not claimed yet.
    // Docker Desktop for Linux comes first; where the system socket is the
    // machine's own engine, it is no candidate.
    {
        const std::vector<std::string> disks{home_ + "/.docker/desktop/vms/0/data/Docker.raw",
                                             home_ + "/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw"};
        std::vector<std::string> candidates{home_ + "/.docker/desktop/docker.sock", home_ + "/.docker/run/docker.sock"};
        if (locations_.machineEngineSocket != Platform::EngineLocations::defaultSocket) {
            candidates.emplace_back(Platform::EngineLocations::defaultSocket);
        }
        std::optional<std::string> chosen;
        for (const auto& candidate : candidates) {
            if (!fileSystem_->isSocket(candidate)) continue;
            const auto resolved = fileSystem_->resolve(candidate);
            if (!resolved || claimed.contains(*resolved)) continue;
            chosen = candidate;
            break;
        }
        if (chosen) {
            result.push_back(
                found(RuntimeKind::dockerDesktop(), "Docker Desktop", *chosen, probe(*chosen, claimed), disks));
        } else if (fileSystem_->exists("/Applications/Docker.app") || fileSystem_->exists("/opt/docker-desktop")) {
            result.push_back(RuntimeInfo{RuntimeKind::dockerDesktop(), "Docker Desktop", std::nullopt, std::nullopt,
                                         false, disks});
        }
    }

    // The engine the docker tool would use comes before the fixed sockets, so
    // that a socket reached several ways carries the name the tool's choice
    // gives it: DOCKER_HOST, else the context DOCKER_CONTEXT names, else the
    // current context of the tool's configuration. Every other socket is
    // still found below.
    const std::vector<ContextRecord> records = contextRecords();
    std::optional<std::string> chosenContext;
    if (locations_.dockerHost) {
        if (auto runtime = endpointRuntime(dockerHostName, *locations_.dockerHost, claimed)) {
            result.push_back(std::move(*runtime));
        }
    } else {
        chosenContext = locations_.dockerContext ? locations_.dockerContext : currentContext();
    }
    const auto chosen = std::find_if(records.begin(), records.end(), [&](const ContextRecord& record) {
        return chosenContext && record.name == *chosenContext;
    });
    if (chosen != records.end()) {
        if (auto runtime = endpointRuntime(chosen->name, chosen->host, claimed)) result.push_back(std::move(*runtime));
    }

    // The machine's own engine and the user's rootless one, named as the docker
    // tool names them, then Podman's service for the machine and the user's:
    // listed when an engine runs there and they are not claimed yet.
    const auto engine = [&](const std::optional<std::string>& socket, RuntimeKind kind, std::string displayName) {
        if (!socket || !fileSystem_->isSocket(*socket)) return;
        const auto resolved = fileSystem_->resolve(*socket);
        if (!resolved || claimed.contains(*resolved)) return;
        const EngineAnswer answer = probe(*socket, claimed);
        if (answer == EngineAnswer::none) return;
        result.push_back(found(std::move(kind), std::move(displayName), *socket, answer));
    };
    const auto inRuntimeFolder = [&](const std::string& name) {
        return locations_.userRuntimeFolder ? std::optional(*locations_.userRuntimeFolder + "/" + name) : std::nullopt;
    };
    engine(locations_.machineEngineSocket, RuntimeKind::context("default"), "Docker context default");
    engine(inRuntimeFolder("docker.sock"), RuntimeKind::context("rootless"), "Docker context rootless");
    engine(locations_.machinePodmanSocket, RuntimeKind::podman("rootful"), "Podman (rootful)");
    engine(inRuntimeFolder("podman/podman.sock"), RuntimeKind::podman("rootless"), "Podman (rootless)");

    // The docker tool's other contexts, after the engines above.
    for (auto record = records.begin(); record != records.end(); ++record) {
        if (record == chosen) continue;
        if (auto runtime = endpointRuntime(record->name, record->host, claimed)) result.push_back(std::move(*runtime));
    }
    return result;
}

std::vector<std::string> RuntimeDetector::colimaProfiles() const {
    std::vector<std::string> profiles;
    for (auto& name : fileSystem_->subdirectories(home_ + "/.colima")) {
        if (!name.starts_with('_')) profiles.push_back(std::move(name));
    }
    return profiles;
}

std::vector<std::string> RuntimeDetector::colimaDisks(const std::string& profile) const {
    const std::string instance = profile == "default" ? std::string("colima") : "colima-" + profile;
    return {home_ + "/.colima/_lima/" + instance + "/disk", home_ + "/.colima/_lima/_disks/" + instance + "/datadisk"};
}

std::vector<RuntimeDetector::ContextRecord> RuntimeDetector::contextRecords() const {
    std::vector<ContextRecord> result;
    const std::string metaFolder = home_ + "/.docker/contexts/meta";
    for (const auto& entry : fileSystem_->subdirectories(metaFolder)) {
        const auto bytes = fileSystem_->contents(metaFolder + "/" + entry + "/meta.json");
        if (!bytes) continue;
        auto meta = decodeMeta(*bytes);
        if (!meta || !meta->hasDockerEndpoint || !meta->dockerHost) continue;
        result.push_back(ContextRecord{std::move(meta->name), std::move(*meta->dockerHost)});
    }
    return result;
}

std::optional<std::string> RuntimeDetector::currentContext() const {
    const auto bytes = fileSystem_->contents(home_ + "/.docker/config.json");
    if (!bytes) return std::nullopt;
    const auto json = Common::parseJson(*bytes);
    if (!json || !json->is_object()) return std::nullopt;
    const auto name = Common::jsonOptional<std::string>(*json, "currentContext");
    if (!name || !*name || (*name)->empty()) return std::nullopt;
    return **name;
}

std::optional<RuntimeInfo> RuntimeDetector::endpointRuntime(const std::string& name, const std::string& host,
                                                            std::set<std::string>& claimed) const {
    const std::string displayName = "Docker context " + name;
    if (!host.starts_with(unixScheme)) {
        // A TCP or SSH address, or an empty text: listed, never contacted.
        return RuntimeInfo{RuntimeKind::context(name), displayName, std::nullopt, host, false, {}};
    }
    const std::string socket = host.substr(unixScheme.size());
    // A missing socket is not listed at all; a claimed one is listed already.
    if (!fileSystem_->isSocket(socket)) return std::nullopt;
    const auto resolved = fileSystem_->resolve(socket);
    if (!resolved || claimed.contains(*resolved)) return std::nullopt;
    return found(RuntimeKind::context(name), displayName, socket, probe(socket, claimed));
}

// ---- DockerBinary

std::vector<std::string> DockerBinary::candidates(const std::string& home) {
    return {"/opt/homebrew/bin/docker", "/usr/local/bin/docker",
            "/Applications/Docker.app/Contents/Resources/bin/docker", home + "/.orbstack/bin/docker",
            // Where Debian's package installs the tool.
            "/usr/bin/docker"};
}

std::optional<std::string> DockerBinary::find(const std::string& home,
                                              const std::function<bool(const std::string&)>& isExecutable) {
    for (auto& candidate : candidates(home)) {
        if (isExecutable(candidate)) return candidate;
    }
    return std::nullopt;
}

bool DockerBinary::isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace VardleCore
