// vrell validate: passes on the effect, and fails the right check on each broken wrapper
// (everything else about the wrappers is the real effect, so the other checks still pass).
#include "HostTestSupport.h"

#include <gtest/gtest.h>

namespace vrell::test {
namespace {

// Runs the `vrell` binary as a child process and judges it by exit status and printed report. The
// first test expects a full pass on the real component, naming some checks by their exact text so
// that one silently dropped from the report is noticed. The parameterized suite then points the
// same command at one broken bundle per BrokenCase and expects status 2 with that case's check
// failing.
TEST(Validate, PassesOnTheEffectAndPrintsTheSeed) {
    RunResult r = runVrell({"validate", "--seed", "1234", "--component", componentPath()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("seed 1234"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PASS  render allocates nothing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PASS  configurations outside the table are refused"), std::string::npos)
        << r.out;
    for (const char* keyCheck : {"PASS  key component identity", "PASS  key element formats",
                                 "PASS  silent key gives (1 - w) * dry",
                                 "PASS  key equal to the input gives the plain component's output"})
        EXPECT_NE(r.out.find(keyCheck), std::string::npos) << keyCheck << "\n" << r.out;
    EXPECT_NE(r.out.find("VALIDATION PASSED"), std::string::npos) << r.out;
}

struct BrokenCase {
    const char* bundle;
    // Compared with the report as text right after "FAIL" and two spaces, so rewording a check in
    // the validator means changing it here too.
    const char* failingCheck;
};

class ValidateBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ValidateBroken, FailsTheCheckTheFaultBelongsTo) {
    const BrokenCase& c = GetParam();
    RunResult r = runVrell({"validate", "--seed", "5", "--component",
                            std::string(VRELL_TEST_BROKEN_DIR) + "/" + c.bundle});
    // Status 2 is the failing verdict; a pass gives 0.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("FAIL  ") + c.failingCheck), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 failed"), std::string::npos) << "only the planted fault fails:\n"
                                                         << r.out;
    EXPECT_NE(r.out.find("VALIDATION FAILED"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ValidateBroken,
    ::testing::Values(
        BrokenCase{"BrokenExtraChannels.component",
                   "configurations outside the table are refused: initialised with 2 in 1 out"},
        BrokenCase{"BrokenAllocates.component", "render allocates nothing"}),
    [](const auto& info) {
        // Test names may not contain a dot, so the name stops before it:
        // "BrokenAllocates.component" becomes "BrokenAllocates".
        std::string name = info.param.bundle;
        return name.substr(0, name.find('.'));
    });

} // namespace
} // namespace vrell::test
