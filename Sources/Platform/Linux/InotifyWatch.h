#pragma once
// The folder events of Linux: an inotify descriptor watching one folder for
// entries created, removed or renamed in it.

#include <memory>
#include <string>

#include "Platform/FolderEvents.h"
#include "Platform/UniqueFd.h"

namespace Platform::Linux {

class InotifyWatch final : public FolderEvents {
public:
    static std::unique_ptr<InotifyWatch> open(const std::string& folder);

    int fd() const override { return fd_.get(); }
    bool drain() override;

private:
    explicit InotifyWatch(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace Platform::Linux
