#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Common/JsonWriter.h"
#include "QuorvelVardle/HeadlessCommands.h"
#include "VardleCore/Live/LiveServices.h"

namespace QuorvelVardle {
namespace {

// The text printed at once: some 170 rows.
constexpr std::size_t partSize = 32 * 1024;

} // namespace

void HeadlessCommands::emitPorts() {
    // The user waits for this report: its reads are spread over a few threads.
    // No Full Disk Access probe runs for it.
    const auto live = VardleCore::LiveServices::current().portScan(false, VardleCore::LiveServices::Reads::fewThreads);
    const VardleCore::PortScanner& scanner = live->scanner();

    // Members in sorted key order, as every document of the program has them.
    Common::JsonTextWriter report(Common::JsonStyle::pretty);
    report.beginArray();
    scanner.scan({}, [&report](VardleCore::PortRow&& row) {
        report.beginObject();
        report.key("addressClass");
        report.value(VardleCore::rawValue(row.addressClass));
        report.key("addresses");
        report.beginArray();
        for (const auto& address : row.addresses) report.value(std::string_view(address));
        report.endArray();
        report.key("name");
        report.value(std::string_view(row.processName));
        report.key("owned");
        report.value(row.isOwnedByUser);
        report.key("pid");
        report.value(row.pid);
        report.key("port");
        report.value(row.port);
        report.key("role");
        report.value(row.role.caseName());
        report.endObject();
        // Printed a part at a time: the text of thousands of rows is never
        // held whole, and the same small buffer serves every part.
        if (report.written().size() >= partSize) {
            emitPart(report.written());
            report.dropWritten();
        }
    });
    report.endArray();
    emitText(report.take());
}

} // namespace QuorvelVardle
