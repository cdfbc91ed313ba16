/*
 * Tests HandOverText, which joins command-line parameters and adds a blank after each one. It
 * keeps only the parameters after the last one ending in ".exe", compared without regard to case.
 * The cases show that a match inside a name, or one formed across two parameters, does not count.
 */
#include "core/util/HandOverText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

struct CommandLineCase {
    const char* Name;
    std::vector<std::string> Parameters;
    const char* Expected;
};

class HandOverTextCases : public testing::TestWithParam<CommandLineCase> {};

// Each case holds one parameter list and its expected joined text.
TEST_P(HandOverTextCases, ParametersAfterTheLastExeEachWithABlank) {
    EXPECT_EQ(HandOverText(GetParam().Parameters), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverTextCases,
    testing::Values(CommandLineCase{"TwoFiles", {"a.pd", "b.pd"}, "a.pd b.pd "},
                    CommandLineCase{"None", {}, ""},
                    CommandLineCase{"ProgramPathFirst", {"c:\\x\\prog.exe", "a.pd"}, "a.pd "},
                    CommandLineCase{"ExeInMixedCase", {"a.pd", "/opt/Prog.ExE", "b.pd"}, "b.pd "},
                    CommandLineCase{"ExeLastLeavesNothing", {"a.pd", "tool.EXE"}, ""},
                    CommandLineCase{"ExeInsideAName", {"x.exec.pd", "c.pd"}, "c.pd "},
                    CommandLineCase{"NoMatchAcrossParameters", {"a.ex", "e.pd"}, "a.ex e.pd "},
                    CommandLineCase{"EmptyParameterKeepsItsBlank", {"", "a.pd"}, " a.pd "},
                    CommandLineCase{
                        "NonAsciiBytesPassUnchanged", {"\xE3\x83\x91.pd"}, "\xE3\x83\x91.pd "}),
    [](const testing::TestParamInfo<CommandLineCase>& info) {
        // Each case's Name becomes the test name, so names contain only letters and digits, as
        // GoogleTest requires.
        return std::string(info.param.Name);
    });

}  // namespace
}  // namespace quillon
