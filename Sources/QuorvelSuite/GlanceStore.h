#pragma once
// The status records of one suite folder: this app's record written
// atomically, every catalogue app's record read back defensively (no link
// followed, no blocking, regular files of this user only, at most 2,049
// bytes). PublishSchedule decides when this app's record is due again.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "Platform/AtomicFile.h"
#include "Platform/SafeRead.h"
#include "QuorvelSuite/GlanceCodec.h"
#include "QuorvelSuite/GlanceRecord.h"
#include "QuorvelSuite/SuiteFolder.h"

namespace QuorvelSuite {

// Why a record was not written: the codec refused it, or the file system did.
struct GlanceWriteError {
    std::variant<GlanceValidationError, Platform::FileError> error;
    std::string description() const;
    bool operator==(const GlanceWriteError&) const = default;
};

struct GlanceStore {
    using SafeRead = Platform::SafeRead;
    // A record file is read up to one byte more than a record may have, so
    // that a longer file reaches the codec's size rule.
    static constexpr std::int64_t recordReadLimit = static_cast<std::int64_t>(GlanceRecord::maxBytes) + 1;

    SuiteFolder folder;

    explicit GlanceStore(SuiteFolder folder_) : folder(std::move(folder_)) {}

    // Encodes the record and replaces its app's file under "glances"
    // atomically. The folders must exist; nothing is created or logged here.
    std::expected<void, GlanceWriteError> write(const GlanceRecord& record) const;

    // One entry per catalogue app (this one and the non-participating ones
    // included) whose file exists: its record, a skip, or why it is unusable.
    std::map<SuiteApp, GlanceReadResult> readAll() const;
    // The same for one app; nothing when its file does not exist.
    std::optional<GlanceReadResult> read(SuiteApp app) const;

    // See Platform::readFileSafely.
    static SafeRead safeRead(const std::string& path, std::int64_t limit) {
        return Platform::readFileSafely(path, limit);
    }
};

// Remembers the last record written: the next one is due at once when its
// content differs, else once half its lifetime has passed.
struct PublishSchedule {
    std::optional<GlanceRecord> lastWritten;

    // Whether candidate should be written at now (seconds since 1970).
    bool isDue(const GlanceRecord& candidate, double now) const;
    void didWrite(const GlanceRecord& record) { lastWritten = record; }
    // Makes the next isDue answer yes whatever the content.
    void forceNext() { lastWritten.reset(); }
};

} // namespace QuorvelSuite
