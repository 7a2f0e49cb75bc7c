#pragma once
// Path operations on texts, following the platform's path rules: a trailing
// "/" is ignored and repeated separators count as one.

#include <string>
#include <string_view>

namespace Common {

// "/a/b" -> "b", "/" -> "/", "a/" -> "a", "" -> "".
std::string lastPathComponent(std::string_view path);

// "/a/b" -> "/a", "/a" -> "/", "a" -> "", "/" -> "/".
std::string deletingLastPathComponent(std::string_view path);

// Appends one component with exactly one "/" between: ("/a", "b") -> "/a/b",
// ("/", "b") -> "/b", ("", "b") -> "b".
std::string appendingPathComponent(std::string_view path, std::string_view component);

// Removes empty and "." components and a trailing "/", resolves ".." against
// the component before it where there is one. Touches no file.
std::string standardizingPath(std::string_view path);

} // namespace Common
