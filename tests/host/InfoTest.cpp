// vrell info reports what the effect reports: the parameter table, channels, latency, tail
// and editor, as a table and as JSON.
#include "HostTestSupport.h"

#include "engine/Parameters.h"

#include <gtest/gtest.h>

namespace vrell::test {
namespace {

// Runs vrell info on the built component and searches the printed text for fixed fragments, so
// spacing and key order are part of what is checked. Parameter names come from the engine's own
// table, which ties the report to the engine. A second test gives a path that doesn't exist, first
// as an option and then through the environment.
TEST(Info, TableAndJsonCarryWhatTheEffectReports) {
    RunResult table = runVrell({"info", "--component", componentPath()});
    ASSERT_EQ(table.status, 0) << table.err;
    RunResult json = runVrell({"info", "--json", "--component", componentPath()});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const auto& p : kParameters) {
        // The table is searched for the bare name only, the JSON for the exact key and value.
        EXPECT_NE(table.out.find(p.name), std::string::npos) << p.name;
        EXPECT_NE(json.out.find("\"name\": \"" + std::string(p.name) + "\""), std::string::npos)
            << p.name;
    }
    EXPECT_NE(table.out.find("type aufx  subtype Vrel  manufacturer Orvn  version 1.0.0"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("channels  1 in 1 out, 1 in 2 out, 2 in 2 out"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("OrvaneVrell_CocoaViewFactory in "), std::string::npos) << table.out;
    EXPECT_NE(json.out.find("\"channels\": [[1, 1], [1, 2], [2, 2]]"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"min\": -1, \"max\": 1, \"default\": 0, \"flags\": 3355443200"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"latency\": 0,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"tail\": null"), std::string::npos) << json.out;
}

TEST(Info, MissingComponentIsAUserErrorSayingWhereToPoint) {
    RunResult r = runVrell({"info", "--component", "/nonexistent/Vrell.component"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/Vrell.component"), std::string::npos) << r.err;
    // Without --component the path comes from the environment, and the message must name the
    // variable so that the user knows which setting to change.
    r = runVrell({"info"}, "VRELL_COMPONENT=/nowhere");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("VRELL_COMPONENT='/nowhere'"), std::string::npos) << r.err;
}

} // namespace
} // namespace vrell::test
