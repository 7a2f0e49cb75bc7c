#include "VardleCore/Containers/DiskUsage.h"

namespace VardleCore {

std::int64_t DiskUsage::imagesSize() const { return 0; }
std::int64_t DiskUsage::volumesSize() const { return 0; }
std::int64_t DiskUsage::reclaimableBuildCache() const { return 0; }
std::vector<DiskUsage::Volume> DiskUsage::unusedVolumes() const { return {}; }
std::vector<DiskUsage::Container> DiskUsage::stoppedContainers() const { return {}; }

std::expected<DiskUsage, Common::JsonError> DiskUsage::fromJson(const Common::Json&) {
    return std::unexpected(Common::JsonError{"not yet"});
}

} // namespace VardleCore
