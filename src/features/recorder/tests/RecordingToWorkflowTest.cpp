#include "features/recorder/RecordingToWorkflow.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarq::features::recorder {
namespace {

TEST(RecordingToWorkflowTest, MakesParameterNamesFromFreeText) {
    const std::string fifty(50, 'a');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Email address", "emailAddress"},
        {"  Email address ", "emailAddress"},
        {"URL field", "uRLField"},
        {"2nd line", "v2ndLine"},
        {"Größe", "grE"},
        {"!!!", "value"},
        {"", "value"},
        {"über", "ber"},
        {"first_name", "firstName"},
        {"Word count", "wordCount"},
        {"name", "name"},
        {fifty, std::string(40, 'a')},
        {"9" + fifty, "v9" + std::string(38, 'a')},
        {"ab cd", "abCd"},
    };
    for (const auto& [text, name] : cases)
        EXPECT_EQ(RecordingToWorkflow::parameterName(text), name) << text;
}

} // namespace
} // namespace tarq::features::recorder
