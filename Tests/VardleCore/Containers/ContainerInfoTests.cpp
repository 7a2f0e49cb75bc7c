/*
 * Checks the error text that reading a container list gives for JSON of the wrong shape. Each row
 * pairs a text with its exact message, which gives the path to the fault from the outside in, with
 * array positions counted from zero, and then the cause.
 */
#include "VardleCore/Containers/ContainerInfo.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using VardleCore::ContainerInfo;

TEST(ContainerInfo, AFailureNamesItsPlaceInTheList) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"Id":"a"})", "expected an array, found an object"},
        {R"([{"Id":"a"},7])", "[1]: expected an object, found a number"},
        {R"([{"Id":"a"},{"Id":"b","Ports":{}}])", R"([1]: "Ports": expected an array, found an object)"},
        {R"([{"Id":"a","Ports":[{"PrivatePort":80,"Type":"tcp"},{"PrivatePort":80}]}])", R"([0]: "Ports": [1]: missing value for key "Type")"},
        {R"([{"Id":"a","Ports":[{"PrivatePort":80,"Type":"tcp","PublicPort":70000}]}])", R"([0]: "Ports": [0]: "PublicPort": number out of range 0...65535)"},
    };
    for (const auto& [text, message] : cases) {
        // The parse result is dereferenced unchecked, so a new row must be well-formed JSON that
        // is wrong only in shape.
        const auto list = ContainerInfo::listFromJson(*Common::parseJson(text));
        ASSERT_FALSE(list.has_value()) << text;
        EXPECT_EQ(list.error().message, message) << text;
    }
}

} // namespace
