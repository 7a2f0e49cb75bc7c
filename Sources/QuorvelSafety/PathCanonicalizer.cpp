#include "QuorvelSafety/PathCanonicalizer.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Common/Text.h"
#include "Platform/Firmlinks.h"
#include "QuorvelSafety/RealPath.h"

namespace QuorvelSafety {

namespace {

constexpr std::string_view dataVolumeRoot = "/System/Volumes/Data/";

// The number of user-perceived characters (grapheme clusters) of UTF-8 text.
std::size_t characterCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        return text.size();
    }
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    iterator->setText(unicode);
    std::size_t count = 0;
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

// Splits a line once at a tab, skipping any tabs before the first field; the
// second field is the rest of the line after that tab. Empty fields are not
// produced.
std::vector<std::string_view> splitOnceAtTab(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = line.find_first_not_of('\t');
    if (start == std::string_view::npos) {
        return fields;
    }
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
        fields.push_back(line.substr(start));
        return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    if (tab + 1 < line.size()) {
        fields.push_back(line.substr(tab + 1));
    }
    return fields;
}

// path equals prefix, or continues after it with "/"; gives the remainder.
std::optional<std::string_view> remainderAfter(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(prefix.size());
    if (rest.empty() || rest.front() == '/') {
        return rest;
    }
    return std::nullopt;
}

} // namespace

PathCanonicalizer::PathCanonicalizer(std::string_view firmlinksTable) {
    std::vector<std::pair<std::size_t, Mapping>> counted;
    for (const std::string& line : Common::splitLines(firmlinksTable)) {
        const std::vector<std::string_view> fields = splitOnceAtTab(line);
        if (fields.size() != 2 || !fields[0].starts_with('/')) {
            continue;
        }
        Mapping mapping{std::string(fields[1]), std::string(fields[0])};
        counted.emplace_back(characterCount(mapping.dataRelative), std::move(mapping));
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    mappings_.reserve(counted.size());
    for (auto& entry : counted) {
        mappings_.push_back(std::move(entry.second));
    }
}

const PathCanonicalizer& PathCanonicalizer::shared() {
    static const PathCanonicalizer canonicalizer(Platform::firmlinkTableText());
    return canonicalizer;
}

std::string PathCanonicalizer::visiblePath(const std::string& path) const {
    if (!std::string_view(path).starts_with(dataVolumeRoot)) {
        return path;
    }
    const std::string_view rest = std::string_view(path).substr(dataVolumeRoot.size());
    for (const Mapping& mapping : mappings_) {
        if (std::optional<std::string_view> tail = remainderAfter(rest, mapping.dataRelative)) {
            return mapping.visible + std::string(*tail);
        }
    }
    return path;
}

std::optional<std::string> PathCanonicalizer::canonical(const std::string& path) const {
    std::optional<std::string> resolved = RealPath::resolve(path);
    if (!resolved) {
        return std::nullopt;
    }
    return visiblePath(*resolved);
}

std::string PathCanonicalizer::dataVolumePath(const std::string& path) const {
    for (const Mapping& mapping : mappings_) {
        if (std::optional<std::string_view> tail = remainderAfter(path, mapping.visible)) {
            return std::string(dataVolumeRoot) + mapping.dataRelative + std::string(*tail);
        }
    }
    return path;
}

} // namespace QuorvelSafety
