/*
 * Finds the user's home folder from HOME and the password database. homeFolder asks HOME first and
 * realHomeFolder the database, each falling back on the other source. An empty result means that
 * neither gave a folder.
 */
#include "Platform/HomeFolder.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Platform {
namespace {

std::string passwordDatabaseHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

void dropTrailingSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

} // namespace

std::string realHomeFolder() {
    std::string home = passwordDatabaseHome();
    if (home.empty()) return homeFolder();
    dropTrailingSlashes(home);
    return home;
}

std::string homeFolder() {
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
        home = variable;
    } else {
        home = passwordDatabaseHome();
    }
    dropTrailingSlashes(home);
    return home;
}

} // namespace Platform
