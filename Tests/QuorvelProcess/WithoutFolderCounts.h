#pragma once
// The live process table read by a /proc reader whose descriptor folders tell
// no count, as on kernels before 6.2, whatever this kernel tells: the scanner
// then counts each process's descriptors by a listing. Every folder is read
// so, this process's own included, from which the reader decides whether a
// size of 0 tells an empty folder.

#include <cstdint>
#include <memory>

#include "Platform/Linux/ProcFS.h"
#include "QuorvelProcess/ListeningSocketScanner.h"

namespace ProcessTesting {

class WithoutFolderCounts final : public QuorvelProcess::ListeningSocketScanner::ReaderSource {
public:
    WithoutFolderCounts() : ReaderSource(readerOf(std::make_shared<const Platform::Linux::ProcFS>(withoutSize()))) {}

private:
    static Platform::Linux::ProcFS::Options withoutSize() {
        Platform::Linux::ProcFS::Options options;
        options.descriptorCountFromSize = false;
        return options;
    }
    static Reader readerOf(std::shared_ptr<const Platform::Linux::ProcFS> proc) {
        return Reader{[proc] { return proc->listAllPids(); },
                      [proc](std::int32_t pid) { return proc->startStamp(pid); },
                      [proc](std::int32_t pid, const Platform::DescriptorLook& look) {
                          return proc->descriptorTable(pid, look);
                      }};
    }
};

} // namespace ProcessTesting
