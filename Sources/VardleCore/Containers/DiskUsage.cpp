/*
 * Turns a disk-usage report into four typed lists and computes totals and selections from them.
 * DiskUsage::fromJson calls readList once per list; readList finds the array in whichever of the
 * two shapes the report has and gives its elements to the matching record reader. The first error
 * ends the reading and is returned instead of a report. The totals all go through addClamped, so
 * sizes the engine left out add nothing, and they work on the finished lists without asking the
 * engine again.
 */
#include "VardleCore/Containers/DiskUsage.h"

#include <limits>

#include <fmt/format.h>

namespace VardleCore {
namespace {

template <class T>
using JsonResult = std::expected<T, Common::JsonError>;
using Common::Json;

// Adds a size clamped at 0; the sum stays at the largest value instead of
// passing the signed 64-bit range.
std::int64_t addClamped(std::int64_t sum, std::int64_t size) {
    // An unknown size of -1 leaves the sum as it was, so it cannot cancel out a known size.
    if (size <= 0) return sum;
    // Compares by subtraction because computing sum + size first could overflow, which is
    // undefined for signed integers. With sum 5 below the maximum and size 10, the limit is 10
    // below it, so the maximum is returned. The subtraction itself cannot overflow, as size is
    // positive here.
    if (sum > std::numeric_limits<std::int64_t>::max() - size) return std::numeric_limits<std::int64_t>::max();
    return sum + size;
}

// Evaluates the expression once, then either stores the value or returns the error from the
// enclosing function, which must therefore return an expected with a JsonError. The do/while makes
// it a single statement. A comma outside parentheses, as between two template arguments, would
// split the macro's argument.
#define QV_READ(target, expression)                                   \
    do {                                                              \
        auto read_ = (expression);                                    \
        if (!read_) return std::unexpected(std::move(read_.error())); \
        (target) = std::move(*read_);                                 \
    } while (false)

JsonResult<DiskUsage::Image> readImage(const Json& value) {
    if (auto object = Common::jsonExpectObject(value); !object) return std::unexpected(object.error());
    DiskUsage::Image image;
    QV_READ(image.id, Common::jsonRequired<std::string>(value, "Id"));
    QV_READ(image.tags, Common::jsonDefaulted<std::vector<std::string>>(value, "RepoTags", {}));
    // The default of -1 keeps a size that was not given apart from a real size of 0.
    QV_READ(image.size, Common::jsonDefaulted<std::int64_t>(value, "Size", -1));
    QV_READ(image.containers, Common::jsonDefaulted<std::int64_t>(value, "Containers", 0));
    return image;
}

JsonResult<DiskUsage::Container> readContainer(const Json& value) {
    if (auto object = Common::jsonExpectObject(value); !object) return std::unexpected(object.error());
    DiskUsage::Container container;
    QV_READ(container.id, Common::jsonRequired<std::string>(value, "Id"));
    QV_READ(container.names, Common::jsonDefaulted<std::vector<std::string>>(value, "Names", {}));
    QV_READ(container.state, Common::jsonDefaulted<std::string>(value, "State", {}));
    QV_READ(container.sizeRw, Common::jsonDefaulted<std::int64_t>(value, "SizeRw", -1));
    return container;
}

JsonResult<DiskUsage::Volume> readVolume(const Json& value) {
    if (auto object = Common::jsonExpectObject(value); !object) return std::unexpected(object.error());
    DiskUsage::Volume volume;
    QV_READ(volume.name, Common::jsonRequired<std::string>(value, "Name"));
    std::optional<Json> usage;
    QV_READ(usage, Common::jsonOptional<Json>(value, "UsageData"));
    // Without "UsageData" the volume keeps an empty refCount and size -1, so it counts neither as
    // unused nor towards the total.
    if (usage) {
        if (auto object = Common::jsonExpectObject(*usage); !object) {
            return std::unexpected(Common::jsonKeyError("UsageData", object.error()));
        }
        std::optional<std::int64_t> refCount;
        std::optional<std::int64_t> size;
        QV_READ(refCount, Common::jsonOptional<std::int64_t>(*usage, "RefCount"));
        QV_READ(size, Common::jsonOptional<std::int64_t>(*usage, "Size"));
        // A count of -1 leaves refCount empty, so isUnused() is false; only a reported 0 makes the
        // volume unused.
        if (refCount && *refCount >= 0) volume.refCount = refCount;
        volume.size = size.value_or(-1);
    }
    return volume;
}

// No key is required here, unlike in the other three readers. An entry without "InUse" is read as
// not in use and so counts as reclaimable.
JsonResult<DiskUsage::BuildCacheEntry> readBuildCacheEntry(const Json& value) {
    if (auto object = Common::jsonExpectObject(value); !object) return std::unexpected(object.error());
    DiskUsage::BuildCacheEntry entry;
    QV_READ(entry.id, Common::jsonDefaulted<std::string>(value, "ID", {}));
    QV_READ(entry.size, Common::jsonDefaulted<std::int64_t>(value, "Size", 0));
    QV_READ(entry.inUse, Common::jsonDefaulted<bool>(value, "InUse", false));
    return entry;
}

// One list of the report: the older key's array when present and not null,
// else the "Items" of the newer key's object, else nothing.
template <class Record, class Reader>
JsonResult<std::vector<Record>> readList(const Json& report, std::string_view olderKey, std::string_view newerKey,
                                         Reader read) {
    std::optional<Json> older;
    QV_READ(older, Common::jsonOptional<Json>(report, olderKey));
    // Points into older or items. Both are declared outside the branches so that the pointer is
    // still valid when the array is read below; newer ends with its branch.
    const Json* array = nullptr;
    std::string where(olderKey);
    std::optional<Json> items;
    // An older key with an empty array still decides the result: the newer key is consulted only
    // when the older one is missing or null.
    if (older) {
        array = &*older;
    } else {
        std::optional<Json> newer;
        QV_READ(newer, Common::jsonOptional<Json>(report, newerKey));
        if (!newer) return std::vector<Record>{};
        if (auto object = Common::jsonExpectObject(*newer); !object) {
            return std::unexpected(Common::jsonKeyError(newerKey, object.error()));
        }
        QV_READ(items, Common::jsonOptional<Json>(*newer, "Items"));
        if (!items) return std::vector<Record>{};
        // The inner quotes in the text below make a key printed between quotes read as a path, as
        // in "ImageUsage": "Items", so the error shows which shape was read.
        array = &*items;
        where = fmt::format("{}\": \"Items", newerKey);
    }
    auto records = Common::jsonArrayOf(*array, read);
    if (!records) return std::unexpected(Common::jsonKeyError(where, records.error()));
    return records;
}

} // namespace

std::int64_t DiskUsage::imagesSize() const {
    std::int64_t sum = 0;
    for (const auto& image : images) sum = addClamped(sum, image.size);
    return sum;
}

std::int64_t DiskUsage::volumesSize() const {
    std::int64_t sum = 0;
    for (const auto& volume : volumes) sum = addClamped(sum, volume.size);
    return sum;
}

std::int64_t DiskUsage::reclaimableBuildCache() const {
    std::int64_t sum = 0;
    for (const auto& entry : buildCache) {
        if (!entry.inUse) sum = addClamped(sum, entry.size);
    }
    return sum;
}

std::vector<DiskUsage::Volume> DiskUsage::unusedVolumes() const {
    std::vector<Volume> result;
    for (const auto& volume : volumes) {
        // Volumes with an unknown reference count are left out, since nothing shows that they are
        // free.
        if (volume.isUnused()) result.push_back(volume);
    }
    return result;
}

std::vector<DiskUsage::Container> DiskUsage::stoppedContainers() const {
    std::vector<Container> result;
    for (const auto& container : containers) {
        // These are the same three states as in ContainerInfo::isStopped(); a change to one needs
        // the same change in the other, or the two views will disagree. An empty state, the
        // default for a missing key, does not match.
        if (container.state == "exited" || container.state == "created" || container.state == "dead") {
            result.push_back(container);
        }
    }
    return result;
}

std::expected<DiskUsage, Common::JsonError> DiskUsage::fromJson(const Json& value) {
    if (auto object = Common::jsonExpectObject(value); !object) return std::unexpected(object.error());
    DiskUsage usage;
    // Neither shape of a list is required: a report object with none of these keys gives four
    // empty lists, not an error. The shape is chosen per list, so one report may mix both.
    QV_READ(usage.images, readList<Image>(value, "Images", "ImageUsage", readImage));
    QV_READ(usage.containers, readList<Container>(value, "Containers", "ContainerUsage", readContainer));
    QV_READ(usage.volumes, readList<Volume>(value, "Volumes", "VolumeUsage", readVolume));
    QV_READ(usage.buildCache, readList<BuildCacheEntry>(value, "BuildCache", "BuildCacheUsage", readBuildCacheEntry));
    return usage;
}

#undef QV_READ

} // namespace VardleCore
