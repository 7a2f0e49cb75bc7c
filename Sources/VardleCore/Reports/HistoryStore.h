#pragma once
// The history folder: one JSON-lines file per calendar day ("2026-03-28.jsonl"),
// appended to one record per write, read back for today and the six days
// before (and any later day), and pruned of older days.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Common/Calendar.h"
#include "Common/TimeText.h"
#include "Platform/Logger.h"
#include "VardleCore/Reports/HistoryRecord.h"

namespace VardleCore {

// Why an append failed.
struct HistoryStoreError {
    // The store's own failures, numbered as the platform's file errors.
    enum class Code : int {
        fileWriteUnknown = 512,         // the day file could not be opened, or is a symbolic link
        fileWriteInvalidFileName = 514, // the folder path is a link, a plain file or anything but a folder
        fileWriteOutOfSpace = 640,      // fewer bytes written than the line holds
    };
    struct Store {
        Code code;
        bool operator==(const Store&) const = default;
    };
    // A folder could not be created: the system's error number.
    struct CreateFolder {
        int errorNumber;
        bool operator==(const CreateFolder&) const = default;
    };
    // The record holds a processor value that is not finite.
    struct Encoding {
        bool operator==(const Encoding&) const = default;
    };

    std::variant<Store, CreateFolder, Encoding> value;

    // The store's code, or nothing for the other cases.
    std::optional<Code> code() const;
    // "fileWriteInvalidFileName(514)", "createFolder(errno: 13)", "encoding".
    std::string description() const;

    bool operator==(const HistoryStoreError&) const = default;
};

class HistoryStore {
public:
    // Calendar days whose files are read and kept, today included.
    static constexpr int retentionDays = 7;
    // The longest line that is read as a record; a longer one is skipped
    // (the rest of its file is still read).
    static constexpr std::size_t maximumLineBytes = 16ULL * 1024 * 1024;

    // A store for a folder; an append that cannot open its day file (a link,
    // a pipe or device in its place) is logged to `logger`, once per file for
    // this store and all its copies.
    HistoryStore(std::string directory, Common::Calendar calendar,
                 std::shared_ptr<Platform::Logger> logger = nullptr)
        : directory_(std::move(directory)), calendar_(calendar),
          reports_(std::make_shared<Reports>(std::move(logger))) {}

    // "Quorvel Vardle/History" in the user's data folder, with the machine's
    // calendar.
    static HistoryStore live();

    const std::string& directory() const { return directory_; }
    const Common::Calendar& calendar() const { return calendar_; }

    // The path of the day file of a time. Touches nothing.
    std::string fileURL(Common::TimePoint time) const;

    // Writes the record as the last line of its day file, creating the
    // folder (0700) and the file (0600) when needed, in one write. Only a
    // regular file is written to; the open never waits (a pipe, a socket or
    // a device there fails with fileWriteUnknown). After an unfinished last
    // line the record goes on a line of its own.
    std::expected<void, HistoryStoreError> append(const HistoryEntry& entry) const;

    // The records of the day files from the cut-off on (six calendar days
    // before today's start, and any later day), sorted by time; records with
    // equal times keep the order of file names, then lines. Never fails:
    // unreadable files and lines that are not records are skipped.
    std::vector<HistoryEntry> read(Common::TimePoint now) const;

    // The same records, one at a time in file-name and line order, without
    // keeping them: for digests of many records in little memory. The entry
    // handed over is reused for the next record.
    void forEachRecord(Common::TimePoint now, const std::function<void(const HistoryEntry&)>& visit) const;

    // Deletes the day files of days before the cut-off; returns their names
    // in ascending order. Only regular files are removed, never a folder or a
    // link. Never fails.
    std::vector<std::string> prune(Common::TimePoint now) const;

private:
    // The start of the day a file name stands for, or nothing when the name
    // is not a day file.
    std::optional<Common::TimePoint> day(const std::string& fileName) const;
    // Nothing there yet, or a real folder (not a link to one).
    bool folderIsSafe() const;
    Common::TimePoint cutoff(Common::TimePoint now) const;
    // Logs why a day file could not be opened, the first time for that file.
    void reportOnce(const std::string& path, const std::string& reason) const;

    // The day files already logged, shared by the copies of a store.
    struct Reports {
        explicit Reports(std::shared_ptr<Platform::Logger> logger_) : logger(std::move(logger_)) {}
        std::shared_ptr<Platform::Logger> logger;
        std::mutex lock;
        std::set<std::string> reported;
    };

    std::string directory_;
    Common::Calendar calendar_;
    std::shared_ptr<Reports> reports_;
};

} // namespace VardleCore
