#pragma once
// The history folder: one JSON-lines file per calendar day ("2026-03-28.jsonl"),
// appended to one record per write, read back for today and the six days
// before (and any later day), and pruned of older days.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Common/Calendar.h"
#include "Common/TimeText.h"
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
    // The most of one day file that is read.
    static constexpr std::size_t maximumFileBytes = 64ULL * 1024 * 1024;

    HistoryStore(std::string directory, Common::Calendar calendar)
        : directory_(std::move(directory)), calendar_(calendar) {}

    // "Quorvel Vardle/History" in the user's data folder ($XDG_DATA_HOME,
    // else ~/.local/share), with the machine's calendar.
    static HistoryStore live();

    const std::string& directory() const { return directory_; }
    const Common::Calendar& calendar() const { return calendar_; }

    // The path of the day file of a time. Touches nothing.
    std::string fileURL(Common::TimePoint time) const;

    // Writes the record as the last line of its day file, creating the
    // folder (0700) and the file (0600) when needed, in one write.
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

    std::string directory_;
    Common::Calendar calendar_;
};

} // namespace VardleCore
