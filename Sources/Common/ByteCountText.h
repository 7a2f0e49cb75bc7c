#pragma once
// Byte counts as file sizes, the one style the export and the views share:
// decimal units (1 KB = 1,000 bytes), the unit chosen by size, the number
// rounded to the unit's fraction digits with trailing zeros dropped.
//
//   size                 unit    fraction digits   examples
//   below 1,000          bytes   0                 "0 bytes", "1 byte", "999 bytes"
//   below 10^6           KB      0                 "1 KB", "999 KB"
//   below 10^9           MB      1                 "1 MB", "1.5 MB"
//   below 10^12          GB      2                 "1 GB", "25.3 GB", "1.23 GB"
//   below 10^15          TB      2
//   below 10^18          PB      2
//   from 10^18           EB      2                 "18.45 EB" (the largest count)
//
// A count that rounds up to 1,000 of its unit is written in the next unit
// ("999,999 bytes" is "1 MB"). Digits never follow the process locale.

#include <cstdint>
#include <string>

namespace Common {

std::string byteCountText(std::uint64_t bytes);

} // namespace Common
