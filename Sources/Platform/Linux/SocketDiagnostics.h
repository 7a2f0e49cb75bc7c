#pragma once
// The kernel's socket diagnostics over netlink (NETLINK_SOCK_DIAG): every TCP
// socket in the listening state, both families, in one exchange per family.

#include <optional>
#include <vector>

#include "Platform/Linux/ProcText.h"

namespace Platform::Linux {

// The listening TCP sockets of this network namespace with their inode, owner
// and local address; absent when the kernel does not answer (no netlink
// diagnostics, or a refused or broken exchange).
std::optional<std::vector<TcpEntry>> listeningSocketsByDiagnostics();

} // namespace Platform::Linux
