#pragma once
// The live process table read by a /proc reader whose descriptor folders tell
// no count, as on kernels before 6.2, whatever this kernel tells: the scanner
// then counts each process's descriptors by a listing. Every folder is read
// so, this process's own included, from which the reader decides whether a
// size of 0 tells an empty folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Linux/ProcFS.h"
#include "QuorvelProcess/ListeningSocketScanner.h"

namespace ProcessTesting {

class WithoutFolderCounts final : public QuorvelProcess::ListeningSocketScanner::Source {
public:
    std::vector<Platform::ListeningSocketRecord> table() const override {
        return Platform::ProcessInfo::listeningSocketTable();
    }
    std::vector<std::int32_t> pids() const override { return proc_.listAllPids(); }
    std::optional<std::uint64_t> startStamp(std::int32_t pid) const override { return proc_.startStamp(pid); }
    std::optional<Platform::DescriptorFolder> descriptorFolder(std::int32_t pid, bool countByListing,
                                                               std::span<const std::int32_t> fds,
                                                               std::span<std::uint64_t> sockets) const override {
        return proc_.descriptorFolder(pid, countByListing, fds, sockets);
    }
    std::optional<Platform::DescriptorFolder> listedFolder(std::int32_t pid, std::span<const std::int32_t> fds,
                                                           std::span<std::uint64_t> sockets,
                                                           std::vector<std::int32_t>& listed) const override {
        return proc_.descriptorFolder(pid, true, fds, sockets, &listed);
    }
    std::vector<Platform::DescriptorRecord> threadDescriptors(std::int32_t pid) const override {
        return proc_.threadDescriptors(pid);
    }
    std::optional<std::uint64_t> descriptorCount(std::int32_t pid) const override {
        return proc_.descriptorCount(pid);
    }
    std::optional<std::uint32_t> onlyReadableOwner() const override {
        return Platform::ProcessInfo::onlyReadableOwner();
    }
    std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override {
        return proc_.descriptors(pid);
    }
    std::vector<std::uint64_t> descriptorSockets(std::int32_t pid, std::span<const std::int32_t> fds) const override {
        return proc_.descriptorSockets(pid, fds);
    }

private:
    static Platform::Linux::ProcFS::Options withoutSize() {
        Platform::Linux::ProcFS::Options options;
        options.descriptorCountFromSize = false;
        return options;
    }
    Platform::Linux::ProcFS proc_{withoutSize()};
};

} // namespace ProcessTesting
