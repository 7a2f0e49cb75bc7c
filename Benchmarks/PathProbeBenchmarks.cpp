// What a look for ".git" costs: directly on a local folder (alone and through
// the live probe, which first asks the mount table), in a child process
// of its own (as on a network or user-space mount), and one refresh pass's
// project lookups for 20 projects on such a mount, every pass 5 s after the
// last (answers kept while the mount answers lately).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include "Platform/Linux/StatChild.h"
#include "Platform/PathProbe.h"
#include "VardleCore/Ports/ProjectResolver.h"

namespace {

// A temporary folder with the given folders in it, removed at the end.
struct Folder {
    std::string path;
    explicit Folder(const std::vector<std::string>& inside) {
        std::string name = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        path = name;
        for (const auto& folder : inside) std::filesystem::create_directories(path + "/" + folder);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

void localStat(benchmark::State& state) {
    const Folder folder({"repo/.git"});
    const std::string path = folder.path + "/repo/.git";
    for (auto _ : state) {
        struct stat status {};
        benchmark::DoNotOptimize(::stat(path.c_str(), &status));
    }
}
BENCHMARK(localStat)->Unit(benchmark::kMicrosecond);

// The same through the live probe: the mount table's check first.
void localThroughTheProbe(benchmark::State& state) {
    const Folder folder({"repo/.git"});
    const std::string path = folder.path + "/repo/.git";
    for (auto _ : state) benchmark::DoNotOptimize(Platform::PathProbe::live().presence(path));
}
BENCHMARK(localThroughTheProbe)->Unit(benchmark::kMicrosecond);

void statInAChild(benchmark::State& state) {
    const Folder folder({"repo/.git"});
    const std::string path = folder.path + "/repo/.git";
    for (auto _ : state) {
        auto child = Platform::Linux::StatChild::start(path);
        benchmark::DoNotOptimize(child->waitFor(std::chrono::seconds(5)));
    }
}
BENCHMARK(statInAChild)->Unit(benchmark::kMicrosecond);

// 20 projects, each working in its "src" folder: the pass looks at
// src/.git, then finds .git one folder up.
void passOverProjectsOnASlowMount(benchmark::State& state) {
    std::vector<std::string> inside;
    for (int i = 0; i < 20; ++i) {
        inside.push_back("p" + std::to_string(i) + "/.git");
        inside.push_back("p" + std::to_string(i) + "/src");
    }
    const Folder folder(inside);
    std::vector<std::string> folders;
    for (int i = 0; i < 20; ++i) folders.push_back(folder.path + "/p" + std::to_string(i) + "/src");
    auto now = std::chrono::steady_clock::now();
    std::size_t asked = 0;
    Platform::PathProbe probe(Platform::PathProbe::Parts{
        .slowMountOf = [](const std::string&) -> std::optional<std::string> { return "mount"; },
        .ask = [&asked](const std::string& path) -> std::unique_ptr<Platform::PathProbe::Question> {
            ++asked;
            return Platform::Linux::StatChild::start(path);
        },
        .localExists = [](const std::string&) { return false; },
        .now = [&now] { return now; },
    });
    const VardleCore::ProjectResolver resolver("/nowhere", true, VardleCore::ProjectResolver::existsThrough(probe));
    std::size_t passes = 0;
    for (auto _ : state) {
        for (const auto& working : folders) benchmark::DoNotOptimize(resolver.resolve(working));
        now += std::chrono::seconds(5);
        ++passes;
    }
    state.counters["childrenPerPass"] = static_cast<double>(asked) / static_cast<double>(passes);
}
BENCHMARK(passOverProjectsOnASlowMount)->Unit(benchmark::kMicrosecond);

} // namespace
