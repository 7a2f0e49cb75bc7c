/*
 * Asks an engine for its version, containers, images and disk usage, one GET exchange per
 * question, and turns the answers into typed values. The versioned reads first get a path prefix
 * from versionPrefix(), which uses the memo when there is one and otherwise asks the engine. They
 * then go through fetch() directly or through decode(), which adds the status check and the JSON
 * reading. A failed exchange or decoding clears the memo, so the next read finds out the version
 * anew. The memo has its own lock because several clients can share it.
 */
#include "VardleCore/Containers/EngineClient.h"

#include "VardleCore/Containers/UnixSocketTransport.h"

namespace VardleCore {
namespace {

using Common::Json;

// One exchange and its HTTP parse; transport and HTTP errors pass through.
EngineResult<HTTPResponse> fetch(const EngineTransport& transport, const std::string& path) {
    auto raw = transport.get(path);
    if (!raw) return std::unexpected(raw.error());
    auto response = HTTPResponseParser::parse(*raw);
    if (!response) return std::unexpected(response.error());
    // The status is not judged here: containerState() needs a 404 as an answer, and
    // versionPrefix() falls back to "/version" on a ping other than 200.
    return std::move(*response);
}

// One exchange whose answer must have status 200 and a body that reads as T;
// any reading failure becomes decoding with the reader's description.
template <class T, class Reader>
EngineResult<T> decode(const EngineTransport& transport, const std::string& path, Reader read) {
    auto response = fetch(transport, path);
    if (!response) return std::unexpected(response.error());
    // Checked before the body is parsed, so an answer of 500 is reported as that status and not as
    // a decoding failure of its error text.
    if (response->status != 200) return std::unexpected(EngineError::http(response->status));
    auto json = Common::parseJson(response->body);
    if (!json) return std::unexpected(EngineError::decoding(json.error().message));
    std::expected<T, Common::JsonError> value = read(*json);
    if (!value) return std::unexpected(EngineError::decoding(value.error().message));
    return std::move(*value);
}

std::expected<EngineVersion, Common::JsonError> readVersion(const Json& json) {
    if (auto object = Common::jsonExpectObject(json); !object) return std::unexpected(object.error());
    auto version = Common::jsonRequired<std::string>(json, "Version");
    if (!version) return std::unexpected(version.error());
    auto apiVersion = Common::jsonRequired<std::string>(json, "ApiVersion");
    if (!apiVersion) return std::unexpected(apiVersion.error());
    return EngineVersion{std::move(*version), std::move(*apiVersion)};
}

std::expected<std::vector<std::string>, Common::JsonError> readImageIDs(const Json& json) {
    // One element that is no object or has no "Id" fails the whole list; it is not skipped, so a
    // caller never takes a shortened list for a complete one.
    if (auto array = Common::jsonExpectArray(json); !array) return std::unexpected(array.error());
    std::vector<std::string> ids;
    ids.reserve(json.size());
    for (const Json& element : json) {
        if (auto object = Common::jsonExpectObject(element); !object) return std::unexpected(object.error());
        auto id = Common::jsonRequired<std::string>(element, "Id");
        if (!id) return std::unexpected(id.error());
        ids.push_back(std::move(*id));
    }
    return ids;
}

std::expected<std::string, Common::JsonError> readInspectStatus(const Json& json) {
    if (auto object = Common::jsonExpectObject(json); !object) return std::unexpected(object.error());
    auto state = Common::jsonRequired<Json>(json, "State");
    if (!state) return std::unexpected(state.error());
    if (auto object = Common::jsonExpectObject(*state); !object) {
        // Puts the outer key in front, so that the message tells a fault inside "State" from one
        // at the top level.
        return std::unexpected(Common::JsonError{"\"State\": " + object.error().message});
    }
    auto status = Common::jsonRequired<std::string>(*state, "Status");
    if (!status) return std::unexpected(Common::JsonError{"\"State\": " + status.error().message});
    return std::move(*status);
}

} // namespace

// Hands out a copy made under the lock, so a later set() or forget() from another thread does not
// affect a prefix being built from it.
std::optional<std::string> ApiVersionMemo::get() const {
    std::lock_guard lock(mutex_);
    return apiVersion_;
}

void ApiVersionMemo::set(std::string apiVersion) {
    std::lock_guard lock(mutex_);
    apiVersion_ = std::move(apiVersion);
}

void ApiVersionMemo::forget() {
    std::lock_guard lock(mutex_);
    apiVersion_.reset();
}

EngineClient::EngineClient(std::shared_ptr<const EngineTransport> transport, std::shared_ptr<ApiVersionMemo> memo)
    : transport_(std::move(transport)), memo_(std::move(memo)) {}

EngineClient::EngineClient(const std::string& socketPath, std::int64_t timeoutSeconds,
                           std::shared_ptr<ApiVersionMemo> memo)
    : transport_(std::make_shared<UnixSocketTransport>(socketPath, timeoutSeconds)), memo_(std::move(memo)) {}

// Tries the cheapest source first: the memo, then the ping header, then the body of "/version". A
// version of 1.43 gives "/v1.43". Without a memo the ping is left out and each call asks
// "/version".
EngineResult<std::string> EngineClient::versionPrefix() const {
    if (memo_) {
        if (auto known = memo_->get()) return "/v" + *known;
        // "/_ping" names the API version in a header of its answer and is
        // answered at once; "/version" is asked only of an engine without it.
        auto ping = fetch(*transport_, "/_ping");
        // An engine that does not answer its ping is not asked anything more.
        if (!ping && std::holds_alternative<TransportError>(ping.error().error)) return std::unexpected(ping.error());
        // A ping with another status, or an answer that is not valid HTTP, is no final failure:
        // control falls through to "/version".
        if (ping && ping->status == 200) {
            // The value becomes part of a request path, so it is refused when empty or when it
            // holds a character that would change the path's meaning. "1.43" is accepted; "1.43/x"
            // leads on to "/version".
            if (const auto header = ping->headers.find("api-version");
                header != ping->headers.end() && !header->second.empty() &&
                header->second.find_first_of(" /?#%") == std::string::npos) {
                memo_->set(header->second);
                return "/v" + header->second;
            }
        }
    }
    auto engine = version();
    if (!engine) return std::unexpected(engine.error());
    if (memo_) memo_->set(engine->apiVersion);
    return "/v" + engine->apiVersion;
}

template <class T>
EngineResult<T> EngineClient::forgettingVersionOnFailure(EngineResult<T> result) const {
    // The failure itself is returned unchanged and nothing is retried here; only the next
    // versioned read asks for the version again. That read costs one more exchange, even if the
    // version was not the cause.
    if (!result && memo_) {
        // An engine replaced by another on the same socket may speak another
        // version: a failure is the one sign of it that is looked for.
        memo_->forget();
    }
    return result;
}

std::string EngineClient::danglingFilterQuery() {
    // {"dangling":["true"]} encoded as a URL query component (RFC 3986,
    // upper-case hexadecimal digits): braces, quotes and brackets encoded.
    return "filters=%7B%22dangling%22:%5B%22true%22%5D%7D";
}

// Asked without a version prefix. Going through versionPrefix() would recurse, since that method
// calls this one.
EngineResult<EngineVersion> EngineClient::version() const {
    return decode<EngineVersion>(*transport_, "/version", readVersion);
}

EngineResult<std::vector<ContainerInfo>> EngineClient::containers() const {
    auto prefix = versionPrefix();
    if (!prefix) return std::unexpected(prefix.error());
    // all=1 makes the engine include stopped containers; by default it lists only running ones.
    return forgettingVersionOnFailure(decode<std::vector<ContainerInfo>>(*transport_, *prefix + "/containers/json?all=1",
                                                               ContainerInfo::listFromJson));
}

EngineResult<DiskUsage> EngineClient::diskUsage() const {
    auto prefix = versionPrefix();
    if (!prefix) return std::unexpected(prefix.error());
    return forgettingVersionOnFailure(decode<DiskUsage>(*transport_, *prefix + "/system/df", DiskUsage::fromJson));
}

EngineResult<std::vector<std::string>> EngineClient::danglingImageIDs() const {
    auto prefix = versionPrefix();
    if (!prefix) return std::unexpected(prefix.error());
    return forgettingVersionOnFailure(decode<std::vector<std::string>>(
        *transport_, *prefix + "/images/json?" + danglingFilterQuery(), readImageIDs));
}

// Has two levels of result: an error means the state could not be read, while an empty optional
// means the engine answered that it has no such container. decode() does not fit here because it
// turns a 404 into an error.
EngineResult<std::optional<std::string>> EngineClient::containerState(const std::string& id) const {
    auto prefix = versionPrefix();
    if (!prefix) return std::unexpected(prefix.error());
    auto response = forgettingVersionOnFailure(fetch(*transport_, *prefix + "/containers/" + id + "/json"));
    if (!response) return std::unexpected(response.error());
    // Tested before the general status check and without clearing the memo, as a missing container
    // is a regular answer.
    if (response->status == 404) return std::optional<std::string>{};
    if (response->status != 200) {
        // fetch() counts any parsed answer as a success, so the wrapper above did not clear the
        // memo for a status such as 500; it is done here.
        if (memo_) memo_->forget();
        return std::unexpected(EngineError::http(response->status));
    }
    // Here the JSON reader's own error is passed on, not turned into decoding.
    auto json = Common::parseJson(response->body);
    if (!json) return std::unexpected(json.error());
    auto status = readInspectStatus(*json);
    if (!status) return std::unexpected(status.error());
    return std::optional<std::string>(std::move(*status));
}

} // namespace VardleCore
