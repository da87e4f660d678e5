// The bash completion, run by bash as the shell would call it (COMP_WORDS, COMP_CWORD), with
// the vrell of this build as the command: commands, options read from the help, and values by
// the kind the help gives them.
#include "tests/host/HostTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace vrell::test {
namespace {

// The words the completion offers after `vrell WORDS...` (the last word is the one completed).
std::set<std::string> complete(const std::vector<std::string>& words) {
    // Element 0 of COMP_WORDS is the command itself. Every word is quoted for the shell, so an
    // empty word or one with a space still arrives as exactly one array element.
    std::string script = "source " + shellQuoted(VRELL_SOURCE_DIR "/doc/vrell.bash-completion") +
                         "; COMP_WORDS=(" + shellQuoted(VRELL_TEST_BINARY);
    for (const auto& w : words)
        script += " " + shellQuoted(w);
    // With the command at index 0, the last word's index equals the number of words: render and --
    // make three elements, and COMP_CWORD is 2. The replies are printed one per line, so an offer
    // containing a space, such as Ring Tremor, stays whole.
    script += "); COMP_CWORD=" + std::to_string(words.size()) +
              "; _vrell; printf '%s\\n' \"${COMPREPLY[@]}\"";
    TempDir io("vrell-completion");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before bash reads it.
    std::ofstream(io / "script.sh") << script;
    const std::string command =
        "bash --norc --noprofile " + shellQuoted(io / "script.sh") + " >" + shellQuoted(io / "out");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(std::system(command.c_str()), 0) << script;
    std::ifstream in(io / "out");
    std::set<std::string> offered;
    // For an empty COMPREPLY printf still writes one blank line; dropping it makes "nothing
    // offered" an empty set. The set also ignores order and repeats.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) offered.insert(line);
    return offered;
}

// Takes at most one option from each whitespace-separated word of the help, cutting off whatever
// surrounds it.
std::set<std::string> optionsOfHelp(const std::vector<std::string>& args) {
    const RunResult r = runVrell(args);
    std::set<std::string> options;
    std::istringstream words(r.out);
    for (std::string w; words >> w;) {
        const auto start = w.find("--");
        if (start == std::string::npos) continue;
        // In "[--out]" start is 1 and the scan runs from 3 to the bracket at 6, giving the five
        // characters of --out. A bare "--" leaves end at start + 2 and is skipped below.
        auto end = start + 2;
        while (end < w.size() &&
               (std::islower(static_cast<unsigned char>(w[end])) ||
                std::isdigit(static_cast<unsigned char>(w[end])) || w[end] == '-'))
            ++end;
        if (end > start + 2) options.insert(w.substr(start, end - start));
    }
    return options;
}

TEST(Completion, OffersWhatTheHelpLists) {
    // The empty last word stands for a cursor after "vrell ". Further offers are allowed here,
    // while the option checks below demand equal sets, so a missing or an extra option fails.
    const std::set<std::string> commands = complete({""});
    for (const char* c : {"render", "info", "validate", "preset", "demo", "editor", "version",
                          "--version", "--help"})
        EXPECT_TRUE(commands.count(c)) << c;
    EXPECT_EQ(complete({"render", "--"}), optionsOfHelp({"render", "--help"}));
    EXPECT_EQ(complete({"editor", "--headless", "--"}),
              optionsOfHelp({"editor", "--headless", "--help"}));
}

TEST(Completion, CompletesWordsAndValuesByTheirKind) {
    TempDir dir("vrell-completion");
    dir.mkdir("folder");
    dir.write("file.wav", "x");
    // The trailing slash asks for what is inside the folder. Both entries begin with "f", so one
    // prefix can show whether files, folders or both are offered.
    const std::string d = dir.path() + "/";
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    const std::vector<Case> cases = {
        {{"re"}, {"render"}},
        {{"preset", ""}, {"list", "save", "show"}},
        {{"render", "--fo"}, {"--format"}},
        {{"render", "--format", "flac"}, {"flac", "flac16"}},
        {{"editor", "--headless", "--scr"}, {"--screenshot", "--script"}},
        {{"editor", "--scr"}, {}},              // the window has no script
        {{"demo", "--out", d}, {d + "folder"}}, // folders only
        {{"render", "--preset", d}, {d + "file.wav", d + "folder"}},
        {{"render", "--bypass", d + "f"}, {d + "file.wav", d + "folder"}}, // a flag takes no value
        {{"render", "--block", ""}, {}},                                   // a number
        {{"render", "--key", d + "f"}, {d + "file.wav", d + "folder"}},
        {{"render", "--envelope-out", d + "f"}, {d + "file.wav", d + "folder"}},
        {{"render", "--set", "osc"},
         {"oscillator_mode=", "oscillator_frequency=", "oscillator_env_depth="}},
        {{"live", "--set", "dry"}, {"dry_wet_balance="}},
        {{"render", "--set", "oscillator_mode=r"}, {"oscillator_mode=ring"}},
        {{"editor", "--set", "envelope_resolution="},
         {"envelope_resolution=smooth", "envelope_resolution=8steps"}},
        {{"live", "--set", "oscillator_frequency="},
         {"oscillator_frequency=440Hz", "oscillator_frequency=1.2kHz"}},
        {{"render", "--automate", "envelope_c"}, {"envelope_curve:"}},
        {{"render", "--preset", "Ring"}, {"Ring Tremor"}}, // a factory preset by name
        {{"live", "--preset", "P"}, {"Phase Growl", "Pure Follower"}},
        {{"live", "--layout", "mono"}, {"mono", "mono-to-stereo"}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& w : c.words)
            line += " '" + w + "'";
        EXPECT_EQ(complete(c.words), c.offered) << "vrell" << line;
    }
}

} // namespace
} // namespace vrell::test
