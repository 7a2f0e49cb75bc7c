/*
 * Reads facts about a process through Platform::ProcessInfo and converts the raw records into this
 * library's types, decoding names and paths as UTF-8. Most readers return an absent value when the
 * platform gives no record, which keeps "could not be read" apart from an empty list. The
 * converters in detail, parseProcArgs() and walkMappedRegions() work on data already fetched, so
 * they need no live process. snapshot() uses the same converters as the single readers, and
 * ProcessIdentity::current() rests on bsdInfo().
 */
#include "QuorvelProcess/ProcessReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

#include "Common/Text.h"
#include "Platform/ProcessInfo.h"

namespace QuorvelProcess {

namespace {

constexpr std::size_t fallbackArgumentsBufferSize = 1'048'576;
// A bound on the regions visited in one walk; reaching it ends the walk with the files found so
// far, not with a failure.
constexpr std::uint64_t regionWalkLimit = 200'000;

// The bytes decoded with replacement; well-formed text (nearly all of it) is
// only checked and copied.
std::string decoded(std::string_view bytes) {
    return Common::isValidUTF8(bytes) ? std::string(bytes) : Common::decodeUTF8(bytes);
}

// The bytes up to the first NUL (all when none), decoded with replacement.
std::string textUpToNul(std::string_view bytes) {
    const std::size_t end = bytes.find('\0');
    return decoded(end == std::string_view::npos ? bytes : bytes.substr(0, end));
}

// A fixed array may be filled to its last byte with no NUL, so its size is passed on as the limit
// of the search.
template <std::size_t N>
std::string textUpToNul(const std::array<char, N>& buffer) {
    return textUpToNul(std::string_view(buffer.data(), buffer.size()));
}

} // namespace

std::vector<std::int32_t> ProcessReader::allPIDs() {
    std::vector<std::int32_t> pids = Platform::ProcessInfo::listAllPids();
    // Only positive pids are kept, in the order the system listed them.
    std::erase_if(pids, [](std::int32_t pid) { return pid <= 0; });
    return pids;
}

std::optional<std::vector<ProcessReader::FDInfo>> ProcessReader::fileDescriptors(std::int32_t pid) {
    const auto table = Platform::ProcessInfo::descriptorTable(pid, {.read = true});
    if (!table) return std::nullopt;
    std::vector<FDInfo> result;
    result.reserve(table->records.size());
    for (const auto& record : table->records) result.push_back(FDInfo{record.fd, record.kind});
    return result;
}

std::optional<ProcessReader::BSDInfo> ProcessReader::bsdInfo(std::int32_t pid) {
    auto record = Platform::ProcessInfo::bsdRecord(pid);
    if (!record) return std::nullopt;
    return detail::bsdInfoFromRecord(*record);
}

// The name falls back to comm when the record's name field is empty. The start time joins seconds
// and microseconds: 1'700'000'000 s and 250'000 µs give 1'700'000'000'250'000.
ProcessReader::BSDInfo detail::bsdInfoFromRecord(const Platform::BSDRecord& record) {
    std::string name = textUpToNul(record.name);
    if (name.empty()) name = textUpToNul(record.comm);
    // Wrap-around arithmetic, as unsigned 64-bit.
    const std::uint64_t startTime = record.startSeconds * 1'000'000u + record.startMicroseconds;
    return ProcessReader::BSDInfo(record.ppid, record.uid, startTime, std::move(name), record.status);
}

ProcessReader::Usage detail::usageFromRecord(const Platform::UsageRecord& record) {
    // User and system time are added into one processor time.
    return ProcessReader::Usage(record.physicalFootprint, record.userTime + record.systemTime, record.diskBytesRead,
                                record.diskBytesWritten);
}

std::optional<ProcessReader::Usage> ProcessReader::usage(std::int32_t pid) {
    auto record = Platform::ProcessInfo::usageRecord(pid);
    if (!record) return std::nullopt;
    return detail::usageFromRecord(*record);
}

namespace {

std::optional<std::string> executablePathOf(const std::optional<std::string>& bytes) {
    // An empty path counts as absent, so callers never receive an empty string for it.
    if (!bytes || bytes->empty()) return std::nullopt;
    return decoded(*bytes);
}

} // namespace

std::optional<std::string> ProcessReader::executablePath(std::int32_t pid) {
    return executablePathOf(Platform::ProcessInfo::executablePath(pid));
}

ProcessReader::Snapshot ProcessReader::snapshot(std::int32_t pid) {
    const Platform::ProcessRecords records = Platform::ProcessInfo::processRecords(pid);
    Snapshot result;
    if (records.usage) result.usage = detail::usageFromRecord(*records.usage);
    if (records.bsd) result.info = detail::bsdInfoFromRecord(*records.bsd);
    // The path is filled in only when both other parts were read, so a snapshot with a path also
    // has usage and info.
    if (result.usage && result.info) result.executablePath = executablePathOf(records.executablePath);
    return result;
}

std::optional<std::string> ProcessReader::currentDirectory(std::int32_t pid) {
    auto bytes = Platform::ProcessInfo::currentDirectory(pid);
    if (!bytes) return std::nullopt;
    // The text is cut at its first NUL before the empty test, so a buffer that starts with NUL
    // gives an absent directory.
    std::string path = textUpToNul(*bytes);
    if (path.empty()) return std::nullopt;
    return path;
}

std::size_t ProcessReader::argumentsBufferSize() {
    static const std::size_t size = [] {
        const std::optional<std::int64_t> reported = Platform::ProcessInfo::argumentMax();
        // A missing, non-positive or over-large report selects the fallback. The result is fixed
        // on first use, so later calls return the same size.
        if (!reported || *reported < 1 || *reported > std::numeric_limits<std::int32_t>::max()) {
            return fallbackArgumentsBufferSize;
        }
        return static_cast<std::size_t>(*reported);
    }();
    return size;
}

namespace {

std::optional<std::vector<std::string>> argumentsInto(std::int32_t pid, std::span<std::uint8_t> buffer) {
    const std::optional<std::size_t> size = Platform::ProcessInfo::processArguments(pid, buffer);
    // The first four bytes are the argument count, so anything shorter than five holds no text and
    // is treated as unreadable.
    if (!size || *size < 5) return std::nullopt;
    // The smaller of the two sizes keeps the span inside the buffer even if the reported size
    // exceeds it.
    return ProcessReader::parseProcArgs(std::span<const std::uint8_t>(buffer.data(), std::min(*size, buffer.size())));
}

} // namespace

std::optional<std::vector<std::string>> ProcessReader::arguments(std::int32_t pid) {
    // One buffer per thread, kept, as large as the system's argument area. It
    // is never cleared: only the bytes of each read are looked at, and a
    // cleared one cost a write to every one of its pages on each new thread.
    thread_local const std::unique_ptr<std::uint8_t[]> buffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(argumentsBufferSize());
    // The size is cached for the whole run, so this span matches the allocation above.
    return argumentsInto(pid, std::span(buffer.get(), argumentsBufferSize()));
}

std::optional<std::vector<std::string>> ProcessReader::arguments(std::int32_t pid, std::vector<std::uint8_t>& buffer) {
    const std::size_t wanted = argumentsBufferSize();
    // The buffer only grows, so a caller passing the same one again pays for the allocation once.
    // A larger buffer is used at its full size.
    if (buffer.size() < wanted) buffer.assign(wanted, 0);
    return argumentsInto(pid, std::span(buffer));
}

std::optional<std::vector<std::string>> ProcessReader::parseProcArgs(std::string_view bytes) {
    return parseProcArgs(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The bytes are a 4-byte count, the executable path, NUL padding and then the arguments, each
// ended by a NUL. With a count of 2, "/bin/ls", three NULs, "ls", NUL, "-l", NUL and "HOME=/x",
// the result is "ls" and "-l": the loop stops at the count, before the environment.
std::optional<std::vector<std::string>> ProcessReader::parseProcArgs(std::span<const std::uint8_t> bytes) {
    const std::size_t length = bytes.size();
    if (length < 4) return std::nullopt;
    std::int32_t argc = 0;
    // Copied because the bytes need not be aligned for a 32-bit integer.
    std::memcpy(&argc, bytes.data(), sizeof argc);
    std::vector<std::string> result;
    // A count below 1 gives an empty list, not an absent one. Later code relies on it being
    // positive when it casts it to an unsigned size.
    if (argc < 1 || length == 4) return result;

    auto at = [&bytes](std::size_t i) { return bytes[i]; };
    std::size_t position = 4;
    while (position < length && at(position) != 0) ++position; // the executable path
    if (position >= length) return result;
    while (position < length && at(position) == 0) ++position; // its NUL and the padding
    if (position >= length) return result;

    // Stops at the count or at the end of the bytes, so cut-off data gives fewer arguments, and a
    // last one without its NUL is still kept.
    while (position < length && result.size() < static_cast<std::size_t>(argc)) {
        const std::size_t start = position;
        while (position < length && at(position) != 0) ++position;
        result.push_back(
            decoded(std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, position - start)));
        ++position; // past the NUL (or the end)
    }
    return result;
}

std::optional<std::vector<ProcessReader::VnodeRef>> ProcessReader::openFiles(std::int32_t pid) {
    auto records = fileDescriptors(pid);
    if (!records) return std::nullopt;
    std::vector<VnodeRef> result;
    for (const FDInfo& record : *records) {
        if (record.type != fdTypeVnode) continue;
        auto info = Platform::ProcessInfo::vnodeInfo(pid, record.fd);
        // Descriptors are listed first and queried one by one afterwards, so one may have closed
        // meanwhile. It is skipped and the rest of the list stands.
        if (!info) continue;
        result.emplace_back(textUpToNul(info->path), FileIdentity(info->device, info->inode));
    }
    return result;
}

std::optional<std::vector<ProcessReader::VnodeRef>> ProcessReader::mappedFiles(std::int32_t pid) {
    auto regions = Platform::ProcessInfo::regions(pid);
    if (!regions) return std::nullopt;
    return detail::walkMappedRegions(*regions);
}

std::optional<std::vector<ProcessReader::VnodeRef>> detail::walkMappedRegions(
    std::span<const Platform::RegionRecord> regions) {
    std::vector<ProcessReader::VnodeRef> result;
    std::unordered_set<FileIdentity> seen;
    std::uint64_t address = 0;
    std::uint64_t count = 0;
    std::size_t index = 0;
    // The end saturates, so a region reaching the top of the address space isn't mistaken for one
    // that ends before address.
    auto endOf = [](const Platform::RegionRecord& region) {
        std::uint64_t end = 0;
        return __builtin_add_overflow(region.address, region.size, &end) ? std::numeric_limits<std::uint64_t>::max()
                                                                          : end;
    };
    // index only moves forward, so the regions must come in ascending order. A region lying wholly
    // inside the part already passed is skipped: after 0x1000 to 0x3000, one from 0x1800 to 0x2000
    // ends before address.
    while (true) {
        // The region holding address, or the first one after it (as the kernel
        // answers a region query for an address).
        while (index < regions.size() && endOf(regions[index]) <= address) ++index;
        if (index >= regions.size()) {
            // Finding no region at all makes the result absent; regions without any file path give
            // an empty list instead.
            if (count == 0) return std::nullopt;
            break;
        }
        const Platform::RegionRecord& region = regions[index];
        count += 1;
        std::string path = textUpToNul(region.path);
        if (!path.empty()) {
            const FileIdentity identity(region.device, region.inode);
            // One file is often mapped in several regions. Device and inode identify it, and the
            // path of its first region is the one kept.
            if (seen.insert(identity).second) result.emplace_back(std::move(path), identity);
        }
        const std::uint64_t next = region.address + region.size; // wraps
        // For a last page at 0xFFFFFFFFFFFFF000 of size 0x1000, next wraps to 0 and the walk ends.
        // The same test stops a walk that would make no progress.
        if (next <= address || count >= regionWalkLimit) break;
        address = next;
    }
    return result;
}

// The start time tells apart two processes that used the same pid one after the other.
std::optional<ProcessIdentity> ProcessIdentity::current(std::int32_t pid) {
    auto info = ProcessReader::bsdInfo(pid);
    if (!info) return std::nullopt;
    return ProcessIdentity(pid, info->startTime);
}

} // namespace QuorvelProcess
