// The README's examples work as written: every indented block holding a command that starts
// with ./build/host/vrell (or ends with one after the set-up's "&&") is run, line by line, from a
// fresh folder that sees the build tree as
// ./build, after the set-up the README describes. A block after the marker
//   <!-- not run by the README test: REASON -->
// is left out (it needs a display, a sound server or an install); those are listed in the log.
#include "host/Args.h"
#include "tests/host/HostTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace vrell::test {
namespace {

struct Example {
    int line;
    std::string command;
};

struct Block {
    std::vector<Example> commands;
    std::string skipReason; // empty: run
};

// The indented blocks of the text, continuation lines ("\" at the end) joined.
std::vector<Block> indentedBlocks(std::istream& in, std::string& error) {
    const std::string marker = "<!-- not run by the README test:";
    std::vector<Block> blocks;
    Block current;
    std::string pendingSkip;
    int pendingLine = 0;
    bool inBlock = false, continued = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const bool indented =
            line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos;
        if (indented) {
            std::string text = line.substr(4);
            const bool continues = !text.empty() && text.back() == '\\';
            if (continues) text.pop_back();
            if (continued)
                current.commands.back().command += " " + text.substr(text.find_first_not_of(' '));
            else
                current.commands.push_back({number, text});
            continued = continues;
            inBlock = true;
            continue;
        }
        if (inBlock) {
            current.skipReason = pendingSkip;
            pendingSkip.clear();
            blocks.push_back(current);
            current = {};
            inBlock = continued = false;
        }
        if (line.rfind(marker, 0) == 0) {
            if (!pendingSkip.empty())
                error +=
                    "line " + std::to_string(pendingLine) + ": a marker with no block after it\n";
            pendingSkip = line.substr(marker.size());
            pendingSkip = trim(pendingSkip.substr(0, pendingSkip.find("-->")));
            if (pendingSkip.find_first_not_of(' ') == std::string::npos)
                pendingSkip = "no reason given";
            pendingLine = number;
        }
    }
    if (inBlock) {
        current.skipReason = pendingSkip;
        pendingSkip.clear();
        blocks.push_back(current);
    }
    if (!pendingSkip.empty())
        error += "line " + std::to_string(pendingLine) + ": a marker with no block after it\n";
    return blocks;
}

// The set-up line "./scripts/deps.sh && cmake ... && ./build/host/vrell demo" builds the tree
// this test runs in; of it, only the vrell command at its end is run here.
Example vrellPart(Example e) {
    const std::string chained = "&& ./build/host/vrell";
    const std::size_t at = e.command.rfind(chained);
    if (at != std::string::npos) e.command = e.command.substr(at + 3);
    return e;
}

bool isVrellCommand(const Example& e) {
    return e.command.rfind("./build/host/vrell", 0) == 0;
}

TEST(Readme, ExamplesRunAsWritten) {
    std::ifstream readme(std::string(VRELL_TEST_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme.good()) << "no README.md in " << VRELL_TEST_SOURCE_DIR;
    std::string error;
    const auto blocks = indentedBlocks(readme, error);
    EXPECT_EQ(error, "");

    TempDir dir;
    ASSERT_EQ(symlink(VRELL_TEST_BUILD_DIR, (dir / "build").c_str()), 0);
    std::vector<Example> run, skipped;
    for (const auto& block : blocks) {
        bool vrell = false;
        for (const auto& e : block.commands)
            vrell = vrell || isVrellCommand(vrellPart(e));
        if (!vrell) continue;
        for (const auto& whole : block.commands) {
            const Example e = vrellPart(whole);
            if (!block.skipReason.empty()) {
                skipped.push_back(e);
                std::cout << "README line " << e.line << " not run (" << block.skipReason
                          << "): " << e.command << "\n";
                continue;
            }
            run.push_back(e);
            std::ofstream(dir / ".example.sh") << e.command << "\n";
            const std::string command = "cd '" + dir.path() +
                                        "' && env -u VRELL_COMPONENT -u VRELL_PRESETS sh "
                                        ".example.sh >.out 2>.err </dev/null";
            const int status = std::system(command.c_str());
            std::ifstream err(dir / ".err");
            std::stringstream text;
            text << err.rdbuf();
            EXPECT_EQ(status, 0) << "README line " << e.line << ": " << e.command << "\n"
                                 << text.str()
                                 << "(a command that needs a display, a sound server or an "
                                    "install goes after <!-- not run by the README test: "
                                    "REASON -->)";
        }
    }
    ASSERT_FALSE(run.empty()) << "no ./build/host/vrell examples found in the README";
    // The demo makes the files the other examples use, so it comes before them.
    bool demoRan = false;
    for (const auto& e : run) {
        demoRan = demoRan || e.command == "./build/host/vrell demo";
        EXPECT_TRUE(demoRan || e.command.find("vrell-demo/") == std::string::npos)
            << "README line " << e.line << " uses the demo's files before the demo runs";
    }
}

} // namespace
} // namespace vrell::test
