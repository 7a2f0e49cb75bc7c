#pragma once
// Whether this system has the two service programs the port scan asks:
// netstat (for listeners of other users that no readable process holds) and
// launchctl (for the job table). Linux has neither: the kernel's socket table
// answers for the first, and there is no job table.

namespace Platform {

bool hasNetstatAndLaunchctl();

} // namespace Platform
