// The live defaults store: one JSON object per named store, read from its file
// at every read and rewritten atomically at every change, under an exclusive
// lock on its folder so that changes of two processes are not lost.
//
// File form (keys sorted): a Boolean as true or false, a double as a number, a
// text as a string, raw data as an object {"data": "<base64>"}.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Json.h"
#include "Common/JsonWriter.h"
#include "Platform/AtomicFile.h"
#include "Platform/Defaults.h"
#include "Platform/HomeFolder.h"
#include "Platform/UniqueFd.h"

namespace Platform {

namespace {

// Bounds both the size that fstat reports and the bytes load really reads.
constexpr std::size_t maxFileBytes = 4 * 1024 * 1024;

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each three bytes become four digits of six bits. The two bytes "Ma" give v = 0x4D6100, whose
// digits 19, 22 and 4 make "TWE" and one "=".
std::string toBase64(std::string_view bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(base64Alphabet[(v >> shift) & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        text.push_back(base64Alphabet[(v >> 18) & 63]);
        text.push_back(base64Alphabet[(v >> 12) & 63]);
        text.push_back(rest == 2 ? base64Alphabet[(v >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

// Strict decoding: line breaks, blanks and a length that is not a multiple of four are refused. An
// empty text is valid and gives no bytes.
std::optional<std::string> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int pad = 0;
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding counts only in the last two places of the last group; anywhere else "="
            // falls through to digit, which refuses it.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            int d = digit(c);
            // The pad test refuses a digit after padding, as in "TW=E".
            if (d < 0 || pad > 0) return std::nullopt;
            v = (v << 6) | static_cast<unsigned>(d);
        }
        // Padding shifted zeros in, so the bytes keep their places: "TWE=" gives 0x4D6100, and
        // with pad 1 only 0x4D and 0x61 are kept.
        bytes.push_back(static_cast<char>((v >> 16) & 0xFF));
        if (pad < 2) bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (pad < 1) bytes.push_back(static_cast<char>(v & 0xFF));
    }
    return bytes;
}

// Every JSON number, whole ones too, comes back as a double. Null, arrays and other objects give
// nullopt, which a caller of value cannot tell from a missing key.
std::optional<DefaultsValue> fromJson(const Common::Json& json) {
    if (json.is_boolean()) return DefaultsValue(json.get<bool>());
    if (json.is_number()) return DefaultsValue(json.get<double>());
    if (json.is_string()) return DefaultsValue(json.get<std::string>());
    if (json.is_object() && json.size() == 1 && json.contains("data") && json["data"].is_string()) {
        if (auto bytes = fromBase64(json["data"].get<std::string>())) return DefaultsValue(DefaultsData{*bytes});
    }
    return std::nullopt;
}

// The inverse of fromJson. JSON has no form for infinity or NaN, so those give nullopt.
std::optional<Common::Json> toJson(const DefaultsValue& value) {
    if (auto b = std::get_if<bool>(&value)) return Common::Json(*b);
    if (auto d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d)) return std::nullopt;
        return Common::Json(*d);
    }
    if (auto s = std::get_if<std::string>(&value)) return Common::Json(*s);
    Common::Json object = Common::Json::object();
    object["data"] = toBase64(std::get<DefaultsData>(value).bytes);
    return object;
}

// Makes the folder and its missing parents, each new one with mode 0700.
bool makeFolders(const std::string& folder) {
    // Starting at 1 keeps a leading "/" from yielding an empty prefix: "/a/b" makes "/a", then
    // "/a/b". A folder that exists is no error, so another process may create the same ones
    // meanwhile.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string prefix = folder.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The mutex orders the threads that use one object. The folder's lock orders processes, and also
// two objects of one process on the same file, since flock belongs to the open descriptor. Readers
// take only the mutex and rely on the file being replaced whole.
class FileDefaults final : public Defaults {
public:
    explicit FileDefaults(std::string path) : path_(std::move(path)) {
        auto slash = path_.rfind('/');
        // "a.json" gives ".", "/a.json" gives "/", and "/x/a.json" gives "/x".
        folder_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
    }

    std::optional<DefaultsValue> value(std::string_view key) const override {
        std::lock_guard guard(mutex_);
        // Nothing is cached, so a change made by another process shows at the next read.
        Common::Json document = load();
        auto found = document.find(std::string(key));
        if (found == document.end()) return std::nullopt;
        return fromJson(*found);
    }

    void set(std::string_view key, DefaultsValue value) override {
        // Converted before change is called, so a refused value takes no lock and leaves the file
        // untouched.
        auto json = toJson(value);
        if (!json) return; // a number that is not finite is not stored
        change([&](Common::Json& document) { document[std::string(key)] = std::move(*json); });
    }

    void remove(std::string_view key) override {
        // Erasing an absent key alters nothing in the document, but the file is still written.
        change([&](Common::Json& document) { document.erase(std::string(key)); });
    }

private:
    // The stored object; an empty one when the file is missing, not a regular
    // file of this user, too large or not a JSON object.
    Common::Json load() const {
        // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the
        // open from waiting on a FIFO before fstat can reject it.
        UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid()) return Common::Json::object();
        struct stat status {};
        // The checks ask the open descriptor, not the path, so the file that is checked is the one
        // that is read.
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
            static_cast<std::size_t>(status.st_size) > maxFileBytes)
            return Common::Json::object();
        std::string text;
        char buffer[4096];
        // The file may grow after fstat; this stops the reading at most one buffer beyond the
        // limit.
        while (text.size() <= maxFileBytes) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Common::Json::object();
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        auto parsed = Common::parseJson(text);
        if (!parsed || !parsed->is_object()) return Common::Json::object();
        return std::move(*parsed);
    }

    template <class Change>
    void change(Change&& apply) {
        // Held over the whole read, change and write. load must not lock the mutex itself, as
        // value and change call it with the mutex held.
        std::lock_guard guard(mutex_);
        if (!makeFolders(folder_)) return;
        // The folder's lock keeps read, change and write of two processes apart.
        UniqueFd folderFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The lock is on the folder because the file itself is replaced at each write, and a lock
        // on it would stay with the old one. Closing folderFd on return releases it, after the
        // write.
        if (folderFd.valid()) {
            while (::flock(folderFd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        // Must come after the lock: a document loaded earlier could lack another process's last
        // change, and writing it would undo that change.
        Common::Json document = load();
        apply(document);
        auto text = Common::encodeJson(document, Common::JsonStyle::pretty, Common::JsonSlashes::unescaped);
        // A document that cannot be encoded leaves the stored file as it was.
        if (!text) return;
        text->push_back('\n');
        (void)writeFileAtomically(path_, *text, 0600);
    }

    std::string path_;
    std::string folder_;
    // Mutable because value is const and locks too.
    mutable std::mutex mutex_;
};

// The name becomes a single path component, so it may not hold a slash or lead to another folder.
// With ".json" the longest has 205 bytes, under the 255 Linux commonly allows.
bool usableName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

// A relative XDG_CONFIG_HOME is ignored in favour of ".config" in the home folder; nullopt means
// no home folder was found either.
std::optional<std::string> defaultsFolder() {
    std::string config;
    if (const char* xdg = ::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        std::string home = homeFolder();
        if (home.empty()) return std::nullopt;
        config = home + "/.config";
    }
    while (config.size() > 1 && config.back() == '/') config.pop_back();
    return config + "/quorvel";
}

// Only splits the path; no file is opened or created until a value is read or changed.
std::shared_ptr<Defaults> openDefaultsFile(std::string path) {
    return std::make_shared<FileDefaults>(std::move(path));
}

// Returns null for an unusable name or when no folder can be found, so callers must test the
// result.
std::shared_ptr<Defaults> openDefaults(std::string_view name) {
    if (!usableName(name)) return nullptr;
    auto folder = defaultsFolder();
    if (!folder) return nullptr;
    return openDefaultsFile(*folder + "/" + std::string(name) + ".json");
}

} // namespace Platform
