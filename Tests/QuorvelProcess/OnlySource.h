/*
 * Answers the pid listing from a fixed vector and forwards the per-process reads to a live source
 * it owns, so real data comes back for the listed pids alone.
 */
#pragma once
// The live process source, limited to a few pids so a sampler pass stays small.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelProcess/ProcessSampler.h"

namespace ProcessTesting {

class OnlySource : public QuorvelProcess::ProcessSource {
public:
    explicit OnlySource(std::vector<std::int32_t> pids) : pids_(std::move(pids)) {}
    // The list is not refreshed: a pid whose process has ended is still returned here.
    std::vector<std::int32_t> allPIDs() override { return pids_; }
    std::optional<QuorvelProcess::ProcessReader::BSDInfo> bsdInfo(std::int32_t pid) override {
        return live_.bsdInfo(pid);
    }
    std::optional<QuorvelProcess::ProcessReader::Usage> usage(std::int32_t pid) override {
        return live_.usage(pid);
    }
    std::optional<std::string> executablePath(std::int32_t pid) override { return live_.executablePath(pid); }

private:
    std::vector<std::int32_t> pids_;
    QuorvelProcess::LiveProcessSource live_;
};

} // namespace ProcessTesting
