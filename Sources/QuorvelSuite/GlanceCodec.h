#pragma once
// The file form of a glance record, both ways, with the same limits applied
// on each side. The writer refuses a record that breaks a limit; the reader
// never trusts the writer: every key is looked up and typed on its own, and
// every file ends in a record, a skip (newer contract) or a fixed reason text.
//
// The file is one compact JSON object in UTF-8 of at most 2,048 bytes, keys
// sorted, "/" not escaped, no final newline:
//   {"app":"vardle","at":1700000000.25,"contract":1,"hosting":false,"level":"ok",
//    "metrics":[{"id":"servers","label":"Servers","level":"ok","unit":"","value":3}],
//    "state":"running","ttl":30}

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvelSuite/GlanceRecord.h"

namespace QuorvelSuite {

class GlanceCodec {
public:
    // The file's bytes, or the first problem of the record.
    static std::expected<std::string, GlanceValidationError> encode(const GlanceRecord& record);

    // Reads the bytes of the file named fileName ("<app id>.json"). Never fails.
    static GlanceReadResult decode(std::string_view bytes, std::string_view fileName);

    // The reason text of the record's first problem, or nothing when it is valid.
    static std::optional<std::string> problem(const GlanceRecord& record);
    // The same for one metric.
    static std::optional<std::string> problem(const GlanceMetric& metric);

    // Length (in Unicode scalars, within [minScalars, maxScalars]) and
    // character rules of a label or unit, reported under field:
    // "label: 1-16 scalars", "label: no / or \", "label: no control
    // characters", "label: no bidi formatting".
    static std::optional<std::string> textProblem(std::string_view text, std::string_view field,
                                                  std::int64_t minScalars, std::int64_t maxScalars);

    // The twelve bidirectional formatting scalars a label or unit may not hold.
    static bool isBidiFormatting(char32_t scalar);
};

} // namespace QuorvelSuite
