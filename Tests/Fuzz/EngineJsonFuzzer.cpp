// libFuzzer target: any bytes as the body of an engine's answer, read the way
// the engine client reads each answer (containers, disk usage, dangling
// images, version, one container's state), through the whole client with an
// in-memory engine. Every reading must end in a value or an error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "VardleCore/Containers/ContainerInfo.h"
#include "VardleCore/Containers/DiskUsage.h"
#include "VardleCore/Containers/EngineClient.h"

namespace {

// Answers "/version" with a fixed engine (or, with versionToo, with the
// fuzzer's bytes too) and every other path with the fuzzer's bytes, as a
// chunked or a Content-Length answer.
class FuzzTransport final : public VardleCore::EngineTransport {
public:
    FuzzTransport(std::string body, bool chunked, bool versionToo = false)
        : body_(std::move(body)), chunked_(chunked), versionToo_(versionToo) {}
    std::expected<std::string, VardleCore::TransportError> get(const std::string& path) const override {
        if (path == "/version" && !versionToo_) {
            return wrap(R"({"Version":"20.10.24","ApiVersion":"1.41"})");
        }
        return wrap(body_);
    }

private:
    std::string wrap(const std::string& body) const {
        if (!chunked_) return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
        std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size(); at += 7) {
            const std::string piece = body.substr(at, 7);
            answer += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
        }
        return answer + "0\r\n\r\n";
    }
    std::string body_;
    bool chunked_;
    bool versionToo_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);

    if (const auto json = Common::parseJson(body)) {
        if (const auto usage = VardleCore::DiskUsage::fromJson(*json)) {
            // The derived values stay within range whatever the sizes.
            if (usage->imagesSize() < 0 || usage->volumesSize() < 0 || usage->reclaimableBuildCache() < 0) std::abort();
            (void)usage->unusedVolumes();
            (void)usage->stoppedContainers();
        }
        if (const auto list = VardleCore::ContainerInfo::listFromJson(*json)) {
            for (const auto& container : *list) (void)container.name();
        }
    }

    const VardleCore::EngineClient client(std::make_shared<FuzzTransport>(body, size % 2 == 1));
    (void)client.containers();
    (void)client.diskUsage();
    (void)client.danglingImageIDs();
    (void)client.containerState("abc");
    const VardleCore::EngineClient fuzzedVersion(std::make_shared<FuzzTransport>(body, false, true));
    (void)fuzzedVersion.version();
    (void)fuzzedVersion.containers();
    return 0;
}
