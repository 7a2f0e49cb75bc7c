#pragma once
// The user's defaults: a small store of typed values by key (a Boolean, a
// double, a text or raw data such as a JSON document). A value comes back only
// as the type it was stored with; asking for another type gives nothing.
//
// The live store keeps one file per named store under the user's
// configuration folder and rewrites it atomically on every change, so another
// process of the same user sees the change at its next read.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Platform {

// Raw bytes stored as they are (a JSON document, for instance).
struct DefaultsData {
    std::string bytes;
    bool operator==(const DefaultsData&) const = default;
};

using DefaultsValue = std::variant<bool, double, std::string, DefaultsData>;

class Defaults {
public:
    virtual ~Defaults() = default;

    // The value stored under key, of whatever type; absent when none is.
    virtual std::optional<DefaultsValue> value(std::string_view key) const = 0;
    // Stores value under key, replacing any value of any type.
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Typed reads: absent when the key is missing or holds another type.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<std::string> dataValue(std::string_view key) const;

    void setBool(std::string_view key, bool value) { set(key, DefaultsValue(value)); }
    void setDouble(std::string_view key, double value) { set(key, DefaultsValue(value)); }
    void setString(std::string_view key, std::string value) { set(key, DefaultsValue(std::move(value))); }
    void setData(std::string_view key, std::string bytes) { set(key, DefaultsValue(DefaultsData{std::move(bytes)})); }
};

// The live stores. `name` is the store's domain, for example
// "com.quorvel.vardle" for the application's standard defaults or a named
// suite such as "com.quorvel.vardle.qa-suite"; it names the file
// <configuration folder>/quorvel/<name>.json, the configuration folder being
// $XDG_CONFIG_HOME when set and absolute, else ~/.config. Absent when the name
// is not usable as a file name (empty, ".", "..", a "/", a NUL, over 200 bytes)
// or no home folder is known.
std::shared_ptr<Defaults> openDefaults(std::string_view name);

// A store kept in the given file (the folder is created, mode 0700, on the
// first write when missing).
std::shared_ptr<Defaults> openDefaultsFile(std::string path);

// The folder in which openDefaults keeps its files.
std::optional<std::string> defaultsFolder();

// A store in memory, for tests and for programs that must not touch the
// user's files.
class MemoryDefaults final : public Defaults {
public:
    std::optional<DefaultsValue> value(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    // How many changes (set and remove) it has taken.
    int writes() const { return writes_; }

private:
    std::map<std::string, DefaultsValue, std::less<>> values_;
    int writes_ = 0;
};

} // namespace Platform
