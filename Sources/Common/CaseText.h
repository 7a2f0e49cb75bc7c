#pragma once
// The text form of typed errors and payload enumerations: the case name, then
// its values in parentheses when it has any, each behind its label when the
// case declares one. These texts reach the user inside sentences, so every
// module writes them through here:
//   caseText("orbstack")                           -> orbstack
//   caseText("ioFailed", 35)                       -> ioFailed(35)
//   caseText("http", labeled("status", 404))       -> http(status: 404)
//   caseText("malformed", "no header end")         -> malformed("no header end")
//   caseText("colima", labeled("profile", name))   -> colima(profile: "default")
//   caseText("removeVolume", labeled("name", v))   -> removeVolume(name: "data")
//   caseText("removeStoppedContainers", labeled("ids", ids)) -> removeStoppedContainers(ids: ["a", "b"])
// Texts are written as quoted literals (see quotedText), integers in decimal,
// booleans as true and false, lists in brackets separated by ", ".

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Common {

// A text as a double-quoted literal: a backslash before " ' and \; \0 \t \n
// \r; every other ASCII control character as \u{XX} (two upper-case hex
// digits); all other characters as they are. Bytes that are not well-formed
// UTF-8 are first replaced by U+FFFD.
std::string quotedText(std::string_view text);

// One value of a case, in its written form.
struct CaseValue {
    std::string text;

    CaseValue(std::string_view value) : text(quotedText(value)) {}
    CaseValue(const char* value) : text(quotedText(value)) {}
    CaseValue(const std::string& value) : text(quotedText(value)) {}
    CaseValue(bool value) : text(value ? "true" : "false") {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    CaseValue(T value) : text(std::to_string(value)) {}
    template <class T>
    CaseValue(const std::vector<T>& values) : text("[") {
        bool first = true;
        for (const T& value : values) {
            if (!first) text += ", ";
            first = false;
            text += CaseValue(value).text;
        }
        text += ']';
    }

    // A value that is already written, for example the text form of a nested case.
    static CaseValue verbatim(std::string written) {
        CaseValue value{std::string_view{}};
        value.text = std::move(written);
        return value;
    }
};

// A value with its label; an empty label writes the value alone.
struct CaseField {
    std::string_view label;
    CaseValue value;
};

inline CaseField labeled(std::string_view label, CaseValue value) { return CaseField{label, std::move(value)}; }

std::string caseText(std::string_view name, std::initializer_list<CaseField> fields);

namespace detail {
inline CaseField caseField(CaseField field) { return field; }
inline CaseField caseField(CaseValue value) { return CaseField{{}, std::move(value)}; }
} // namespace detail

template <class... Values>
std::string caseText(std::string_view name, const Values&... values) {
    return caseText(name, {detail::caseField(values)...});
}

} // namespace Common
