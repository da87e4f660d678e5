// vrell version: the product's name and version, and the kernels the vector library's
// dispatch picks here, with or without a component to find.
#include "tests/host/HostTestSupport.h"

#include "engine/Product.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

// Both bundles' descriptions name the product's version, as hosts read it from them: the
// component's (and its packed number) and the editor's.
TEST(Version, IsTheSameInBothBundleDescriptions) {
    const std::string version = product::kVersionString;
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto valueOf = [](const std::string& plist, const std::string& key) {
        const std::string tag = "<key>" + key + "</key>";
        const auto at = plist.find(tag);
        if (at == std::string::npos) return "(no " + key + ")";
        const auto open = plist.find('>', plist.find('<', at + tag.size())) + 1;
        return plist.substr(open, plist.find('<', open) - open);
    };
    const std::string component = read(VRELL_COMPONENT_BUNDLE_DIR "/Contents/Info.plist");
    EXPECT_EQ(valueOf(component, "CFBundleVersion"), version);
    EXPECT_EQ(valueOf(component, "CFBundleShortVersionString"), version);
    EXPECT_EQ(valueOf(component, "version"), std::to_string(product::kVersion));
    EXPECT_EQ(valueOf(component, "CFBundleName"), product::kName);
    const std::string view =
        read(VRELL_COMPONENT_BUNDLE_DIR "/Contents/Resources/OrvaneVrell_CocoaViewFactory.bundle/"
                                        "Contents/Info.plist");
    EXPECT_EQ(valueOf(view, "CFBundleVersion"), version);
    EXPECT_EQ(valueOf(view, "CFBundleIdentifier"), product::kViewBundleIdentifier);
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
