#pragma once
// The live process table as a kernel before 6.2 shows it: no descriptor
// folder tells its count in its size, so the scanner counts by a listing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "QuorvelProcess/ListeningSocketScanner.h"

namespace Bench {

class SizeWithheld final : public QuorvelProcess::ListeningSocketScanner::Source {
public:
    std::vector<Platform::ListeningSocketRecord> table() const override { return live_->table(); }
    std::vector<std::int32_t> pids() const override { return live_->pids(); }
    std::optional<std::uint64_t> startStamp(std::int32_t pid) const override { return live_->startStamp(pid); }
    std::optional<Platform::DescriptorFolder> descriptorFolder(std::int32_t pid, bool countByListing,
                                                               std::span<const std::int32_t> fds,
                                                               std::span<std::uint64_t> sockets) const override {
        auto folder = live_->descriptorFolder(pid, countByListing, fds, sockets);
        if (folder && !countByListing) folder->count = 0;
        return folder;
    }
    std::optional<Platform::DescriptorFolder> listedFolder(std::int32_t pid, std::span<const std::int32_t> fds,
                                                           std::span<std::uint64_t> sockets,
                                                           std::vector<std::int32_t>& listed) const override {
        return live_->listedFolder(pid, fds, sockets, listed);
    }
    std::vector<Platform::DescriptorRecord> threadDescriptors(std::int32_t pid) const override {
        return live_->threadDescriptors(pid);
    }
    std::optional<std::uint64_t> descriptorCount(std::int32_t pid) const override {
        return live_->descriptorCount(pid);
    }
    std::optional<std::uint32_t> onlyReadableOwner() const override { return live_->onlyReadableOwner(); }
    std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override {
        return live_->descriptors(pid);
    }
    std::vector<std::uint64_t> descriptorSockets(std::int32_t pid, std::span<const std::int32_t> fds) const override {
        return live_->descriptorSockets(pid, fds);
    }

private:
    std::shared_ptr<const Source> live_ = QuorvelProcess::ListeningSocketScanner::liveSource();
};

inline std::shared_ptr<const QuorvelProcess::ListeningSocketScanner::Source> sourceFor(bool sizeWithheld) {
    if (sizeWithheld) return std::make_shared<SizeWithheld>();
    return QuorvelProcess::ListeningSocketScanner::liveSource();
}

} // namespace Bench
