// The man page against vrell's own help, so that the two cannot drift apart: every command the
// help lists has a section, every option a command's help lists is in that command's section,
// and no section names an option its command does not take.
#include "tests/host/HostTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace vrell::test {
namespace {

std::set<std::string> optionsIn(const std::string& text) {
    static const std::regex option("--[a-z][a-z0-9-]*");
    std::set<std::string> found;
    for (std::sregex_iterator i(text.begin(), text.end(), option), end; i != end; ++i)
        found.insert(i->str());
    return found;
}

// The man page's text with the escapes for hyphens, quotes and fonts undone.
std::string plainText(std::string roff) {
    static const std::vector<std::pair<std::regex, std::string>> escapes = {
        {std::regex(R"(\\-)"), "-"},
        {std::regex(R"(\\\(dq)"), "\""},
        {std::regex(R"(\\f[BIRP])"), ""},
        {std::regex(R"(\\\(em)"), "-"}};
    for (const auto& [pattern, replacement] : escapes)
        roff = std::regex_replace(roff, pattern, replacement);
    return roff;
}

struct ManPage {
    std::string general;                         // the text outside the commands' sections
    std::map<std::string, std::string> sections; // .SS heading -> its text
};

ManPage readManPage(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    ManPage page;
    std::string line, heading;
    while (std::getline(in, line)) {
        line = plainText(line);
        if (line.rfind(".\\\"", 0) == 0) continue; // a comment
        if (line.rfind(".SH", 0) == 0) heading.clear();
        if (line.rfind(".SS ", 0) == 0) {
            heading = line.substr(4);
            heading.erase(std::remove(heading.begin(), heading.end(), '"'), heading.end());
            page.sections[heading];
            continue;
        }
        (heading.empty() ? page.general : page.sections[heading]) += line + "\n";
    }
    return page;
}

// The command's help and the further help it points to ("... vrell editor --headless --help").
std::string helpOf(const std::string& command) {
    const RunResult r = runVrell({command, "--help"});
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    std::string help = r.out;
    const std::regex pointer("vrell " + command + " ((--[a-z-]+ )+)--help");
    for (std::sregex_iterator i(r.out.begin(), r.out.end(), pointer), end; i != end; ++i) {
        std::vector<std::string> args{command};
        std::istringstream words((*i)[1].str());
        for (std::string w; words >> w;)
            args.push_back(w);
        args.push_back("--help");
        const RunResult more = runVrell(args);
        EXPECT_EQ(more.status, 0) << (*i)[0] << ": " << more.err;
        help += more.out;
    }
    return help;
}

// The commands of `vrell --help`: "  preset save FILE ..." is the command "preset save".
std::vector<std::string> commandsOf(const std::string& help) {
    std::vector<std::string> commands;
    std::istringstream lines(help.substr(help.find("Commands:")));
    static const std::regex entry(R"(^  ([a-z][a-z-]*( [a-z][a-z-]*)*)( |$))");
    for (std::string line; std::getline(lines, line);)
        if (std::smatch m; std::regex_search(line, m, entry)) commands.push_back(m[1]);
    return commands;
}

TEST(ManPage, HasASectionForEveryCommandAndEveryOptionInItsCommandsSection) {
    const RunResult top = runVrell({"--help"});
    ASSERT_EQ(top.status, 0) << top.err;
    const ManPage page = readManPage(VRELL_SOURCE_DIR "/doc/vrell.1");
    const std::vector<std::string> commands = commandsOf(top.out);
    ASSERT_GE(commands.size(), 5u) << top.out;

    // Options every command takes are described once, outside the commands' sections.
    std::string general;
    std::istringstream lines(top.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  ", 0) != 0) general += line + "\n";
    for (const std::string& option : optionsIn(general))
        EXPECT_NE(page.general.find(option), std::string::npos)
            << "vrell --help lists " << option << "; the man page's description does not";

    std::set<std::string> checked;
    for (const std::string& command : commands) {
        std::string text; // every section of this command: "editor" and "editor --headless"
        bool found = false;
        for (const auto& [heading, body] : page.sections)
            if (heading == command || heading.rfind(command + " ", 0) == 0) {
                found = true;
                text += heading + "\n" + body;
            }
        EXPECT_TRUE(found) << "no man page section (.SS) for the command '" << command << "'";
        const std::string name = command.substr(0, command.find(' '));
        if (!found || !checked.insert(name).second) continue;

        const std::set<std::string> taken = optionsIn(helpOf(name));
        // A command's options may be described under any of its sections ("preset save",
        // "preset show").
        std::string all;
        for (const auto& [heading, body] : page.sections)
            if (heading == name || heading.rfind(name + " ", 0) == 0) all += heading + "\n" + body;
        const std::set<std::string> documented = optionsIn(all);
        for (const std::string& option : taken) {
            if (option == "--help" || option == "--component") continue;
            EXPECT_TRUE(documented.count(option))
                << "'vrell " << name << " --help' lists " << option
                << "; the man page's section of " << name << " does not";
        }
        for (const std::string& option : documented)
            EXPECT_TRUE(taken.count(option))
                << "the man page gives '" << name << "' the option " << option << ", which 'vrell "
                << name << " --help' does not list";
    }
}

} // namespace
} // namespace vrell::test
