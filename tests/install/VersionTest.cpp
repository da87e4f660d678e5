// vrell version: the product's name and version, and the kernels the vector library's
// dispatch picks here, with or without a component to find.
#include "HostTestSupport.h"

#include "engine/Product.h"

#include <gtest/gtest.h>

#include <fstream>

extern "C" const char* vrellVectorKernelName();

namespace vrell::test {
namespace {

TEST(Version, NamesTheProductTheVersionAndTheKernelsWithoutAComponent) {
    const RunResult word = runVrell({"version"}, "VRELL_COMPONENT=/nowhere");
    const RunResult option = runVrell({"--version"}, "VRELL_COMPONENT=/nowhere");
    ASSERT_EQ(word.status, 0) << word.err;
    EXPECT_EQ(word.out, option.out);
    EXPECT_EQ(option.status, 0) << option.err;
    const std::string first =
        std::string("vrell (") + product::kName + ") " + product::kVersionString + "\n";
    EXPECT_EQ(word.out.rfind(first, 0), 0u) << word.out;
    EXPECT_NE(word.out.find(std::string("\nvector kernels: ") + vrellVectorKernelName() + "\n"),
              std::string::npos)
        << word.out;
}

// The package takes its version from the build, vrell from the product's header; the man page
// and the package's change log name it too.
TEST(Version, IsTheSameInTheProductTheBuildTheManPageAndTheChangeLog) {
    const std::string version = product::kVersionString;
    EXPECT_EQ(version, VRELL_PROJECT_VERSION);
    const auto firstLine = [](const std::string& path, const std::string& startingWith) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(startingWith, 0) == 0) return line;
        return std::string("(no line starting with '" + startingWith + "' in " + path + ")");
    };
    const std::string th = firstLine(VRELL_SOURCE_DIR "/doc/vrell.1", ".TH ");
    EXPECT_NE(th.find("\"Orvane Vrell " + version + "\""), std::string::npos) << th;
    const std::string entry =
        firstLine(VRELL_SOURCE_DIR "/packaging/debian/changelog", "orvane-vrell ");
    EXPECT_EQ(entry.rfind("orvane-vrell (" + version + "-", 0), 0u) << entry;
}

TEST(Version, RefusesArgumentsAndOptionsItDoesNotTake) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"version", "extra"}, {"version", "--json"}}) {
        const RunResult r = runVrell(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(args[1]), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace vrell::test
