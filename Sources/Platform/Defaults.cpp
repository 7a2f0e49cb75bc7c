/*
 * Typed reads call the virtual value() of whichever store is in use and unpack the result with
 * typed(), so a missing key and a value of another type both come back as nothing. The in-memory
 * store keeps its values in an ordered map and counts changes.
 */
#include "Platform/Defaults.h"

namespace Platform {

namespace {

template <class T>
std::optional<T> typed(const std::optional<DefaultsValue>& value) {
    if (!value) return std::nullopt;
    // Nothing is converted: a stored double 1.0 read as a bool gives nothing.
    if (const T* held = std::get_if<T>(&*value)) return *held;
    return std::nullopt;
}

} // namespace

std::optional<bool> Defaults::boolValue(std::string_view key) const { return typed<bool>(value(key)); }

std::optional<double> Defaults::doubleValue(std::string_view key) const { return typed<double>(value(key)); }

std::optional<std::string> Defaults::stringValue(std::string_view key) const {
    return typed<std::string>(value(key));
}

std::optional<std::string> Defaults::dataValue(std::string_view key) const {
    auto data = typed<DefaultsData>(value(key));
    if (!data) return std::nullopt;
    return std::move(data->bytes);
}

std::optional<DefaultsValue> MemoryDefaults::value(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemoryDefaults::set(std::string_view key, DefaultsValue value) {
    values_.insert_or_assign(std::string(key), std::move(value));
    ++writes_;
}

void MemoryDefaults::remove(std::string_view key) {
    // A missing key is no error, and the call still counts in writes_.
    if (auto found = values_.find(key); found != values_.end()) values_.erase(found);
    ++writes_;
}

} // namespace Platform
