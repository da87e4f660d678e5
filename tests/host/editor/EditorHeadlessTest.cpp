// The headless editor: its script language, and a whole session against the real component
// and view bundle of the build tree, checked through the files it writes.
#include "engine/Parameters.h"
#include "host/Errors.h"
#include "host/editor/EditorMain.h"
#include "host/editor/EditorScript.h"
#include "host/files/JsonWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

#include <cairo.h>
#include <cfloat>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

// vrell's warning channel lives in its main; here warnings go to the test's output.
namespace vrell {
// This goes to standard error, so a warning raised while a test captures that stream also lands in
// the captured text.
void warn(const std::string& message) {
    std::fprintf(stderr, "vrell: %s\n", message.c_str());
}
} // namespace vrell
using vrell::editor::ScriptCommand;

namespace {

TEST(EditorScript, ParsesEveryCommandWithItsLine) {
    const auto commands = vrell::editor::parseScript("# a comment\n"
                                                     "wait 0.5\n"
                                                     "\n"
                                                     "render 4410   # frames\n"
                                                     "set oscillator_frequency 0.7\n"
                                                     "bare-set 7 0.25\n"
                                                     "down 100 153 cmd opt\n"
                                                     "drag 120 153\n"
                                                     "up 120 153\n"
                                                     "dump out.json\n"
                                                     "screenshot out.png\n"
                                                     "close\n",
                                                     "s.txt");
    ASSERT_EQ(10u, commands.size());
    EXPECT_EQ(ScriptCommand::Wait, commands[0].kind);
    EXPECT_EQ(2, commands[0].line);
    EXPECT_DOUBLE_EQ(0.5, commands[0].seconds);
    EXPECT_EQ(4410, commands[1].frames);
    EXPECT_EQ(4, commands[1].line);
    // The script gave a name here and a bare number for commands[3]; both forms end up as a
    // parameter id.
    EXPECT_EQ(5u, commands[2].parameter);
    EXPECT_FLOAT_EQ(0.7f, commands[2].value);
    EXPECT_EQ(ScriptCommand::BareSet, commands[3].kind);
    EXPECT_EQ(7u, commands[3].parameter);
    EXPECT_TRUE(commands[4].command && commands[4].option);
    EXPECT_DOUBLE_EQ(153, commands[4].y);
    // The "drag" follows a "down" that had modifiers, so this shows that the flags belong to one
    // command and do not carry over to the next.
    EXPECT_FALSE(commands[5].command);
    EXPECT_EQ("out.json", commands[7].path);
    EXPECT_EQ(ScriptCommand::Close, commands[9].kind);
}

// Numbers at the edges are numbers: one too small for a normal double is the nearest one, and
// the largest float is a value, as on the command line.
TEST(EditorScript, TakesNumbersAtTheEdgesOfTheirTypes) {
    // Both pointer values are subnormal doubles, for which the C library's number parsing may
    // report a range error although the result is usable. A parser that took every such report as
    // a refusal would fail here.
    const auto commands =
        vrell::editor::parseScript("down 1e-320 -4.9e-324\nset 7 3.40282347e38\n", "s.txt");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].x, 1e-320);
    EXPECT_EQ(commands[0].y, -4.9e-324);
    // Read as a double, 3.40282347e38 lies slightly above FLT_MAX (about 3.402823466e38) and
    // becomes FLT_MAX only when rounded to a float. A plain comparison of the double with FLT_MAX
    // would refuse it.
    EXPECT_EQ(commands[1].value, FLT_MAX);
}

// Each message is matched as a part of the error, so a case states just what matters to it. Ids
// start at 0, which makes kNumberOfParameters the first unknown one; building the text from the
// constant keeps that case right when the table grows.
TEST(EditorScript, RejectsBadLinesNamingFileAndLine) {
    const struct {
        std::string text;
        std::string message; // a part of the error
    } cases[] = {
        {"jump 3", "s.txt:1: unknown command \"jump\""},
        {"wait\n", "s.txt:1: expected \"wait SECONDS\""},
        {"wait 1\nwait soon", "s.txt:2: the wait time must be a number"},
        {"wait -1", "between 0 and 3600"},
        {"render 10.5", "whole number"},
        {"set " + std::to_string(kNumberOfParameters) + " 1",
         "unknown parameter \"" + std::to_string(kNumberOfParameters) + "\""},
        {"set 5 nan", "must be a number"},
        {"wait 0\nset 7 1e300", "s.txt:2: the parameter value 1e300 is too large"},
        {"bare-set 7 -1e39", "too large for a 32-bit float"},
        // Past the largest float, though a cast would round it down to it.
        {"set 7 3.4028236e38", "too large for a 32-bit float (at most 3.40282347e+38)"},
        {"down 1e400 0", "the pointer's x \"1e400\" is too large a number"},
        {"down 1 2 shift", "unknown modifier \"shift\""},
        {"drag 1 2 cmd", "expected \"drag X Y\""},
        {"close now", "expected \"close\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            vrell::editor::parseScript(c.text, "s.txt");
            // Reached when parseScript throws nothing. An exception other than UserError is not
            // caught here and fails the test through GoogleTest.
            ADD_FAILURE() << "accepted";
        } catch (const vrell::UserError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
        }
    }
}

// The whole text is compared, spacing included, because the session tests search their dumps for
// keys and values laid out in this way.
TEST(EditorJson, NestsSeparatesAndEscapes) {
    vrell::JsonWriter json;
    json.beginObject();
    json.key("a\"b\n").value("x\\y\x01");
    json.key("list").beginArray().value(1.5).null().value(true).endArray();
    json.key("empty").beginObject().endObject();
    // numbers() puts its values on one line, while beginArray() gives each value its own. NaN has
    // no form in JSON and is written as null.
    json.key("n").numbers({0.1, -2, std::nan("")});
    json.endObject();
    EXPECT_EQ("{\n  \"a\\\"b\\n\": \"x\\\\y\\u0001\",\n  \"list\": [\n    1.5,\n    null,\n    "
              "true\n  ],\n"
              "  \"empty\": {},\n  \"n\": [0.1, -2, null]\n}\n",
              json.text());
}

// Runs the editor inside the test process by calling its main function, so a test gets the exit
// status directly and can capture standard error. GoogleTest builds a new fixture, and with it a
// new folder, for each test.
class EditorSessionFiles : public ::testing::Test {
  protected:
    // Writes the script to script.txt, replacing that of an earlier run in the same test, and
    // returns the editor's exit status. The extra options go after the fixed ones.
    int run(const std::string& script, std::vector<std::string> extra = {}) {
        const fs::path file = dir / "script.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the editor opens it.
        std::ofstream(file) << script;
        std::vector<std::string> args{"editor",      "--headless",
                                      "--component", VRELL_COMPONENT_BUNDLE_DIR,
                                      "--script",    file.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) {
            // These pointers lead into the strings of args, so args must be complete before this
            // loop and stay unchanged until the editor returns.
            argv.push_back(a.data());
        }
        return vrellEditorMain(static_cast<int>(argv.size()), argv.data());
    }
    std::string read(const std::string& name) { return vrelltest::readFile(dir / name); }
    // Must be declared before dir, which is initialized from its path.
    vrelltest::TempDir scratch{"vrell-editor"};
    fs::path dir{scratch.path()};
};

// One whole session: the values the host set, the view's cache, the events a host saw and the
// layers are all in the dump; the screenshot has the size of the view at the scale.
TEST_F(EditorSessionFiles, DumpAndScreenshotShowTheSession) {
    const std::string script = "render 8820\n"
                               "wait 0.5\n"
                               "set 7 0.25\n"
                               "bare-set 0 0.9\n"
                               "wait 0.5\n"
                               "dump " +
                               (dir / "a.json").string() +
                               "\n"
                               "screenshot " +
                               (dir / "a.png").string() + "\n";
    ASSERT_EQ(0, run(script, {"--set", "5=0.6", "--scale", "2"}));
    const std::string dump = read("a.json");
    ASSERT_FALSE(dump.empty());
    // The effect holds the bare value, the view still its last announced one.
    EXPECT_NE(std::string::npos, dump.find("\"symbol\": \"envelope_time\",\n      \"value\": 0.9"));
    // The list is ordered by id: entry 0 is still 0.5 although "bare-set 0 0.9" changed the
    // effect, entry 5 is 0.6 from --set, and entry 7 is 0.25 from "set".
    EXPECT_NE(std::string::npos, dump.find("\"uiParameter\": [0.5, 1, 0.5, 0, 0, 0.6, 0, 0.25"));
    // The match holds iterators into dump, so dump must outlive it. The pattern can stop at the
    // first closing bracket because the list holds plain numbers.
    const std::smatch cache = [&] {
        std::smatch m;
        static const std::regex list("\"uiParameter\": \\[([^\\]]*)\\]");
        std::regex_search(dump, m, list);
        return m;
    }();
    // A successful match has two entries, the whole text and the captured list; a failed one has
    // none, and cache[1] would then be empty.
    ASSERT_EQ(2u, cache.size()) << dump;
    const std::string values = cache[1].str();
    EXPECT_EQ(static_cast<std::ptrdiff_t>(kNumberOfParameters) - 1,
              std::count(values.begin(), values.end(), ','))
        << "one value for each parameter: " << values;
    // The event's time is the first "wait 0.5" alone: the 8820 rendered frames before it add
    // nothing to this clock.
    EXPECT_NE(
        std::string::npos,
        dump.find("\"time\": 0.5,\n      \"announced\": 0.5,\n      \"type\": \"change\",\n      "
                  "\"parameter\": 7,\n      \"value\": 0.25"));
    const std::regex kind("\"kind\": ");
    // Every layer: panel, title, waveform, a title for each group, three for a slider, and a
    // selector's segment and label for each choice beside its highlight.
    std::ptrdiff_t layers = 3 + static_cast<std::ptrdiff_t>(kEditorGroups.size());
    // An indexed parameter with 3 choices adds 2 * 3 + 1 = 7 layers, any other parameter 3.
    for (const ParameterDescriptor& p : kParameters) {
        layers += p.kind == ControlKind::indexed ? 2 * choiceCount(p) + 1 : 3;
    }
    // This counts the key "kind" in the whole dump, so writing a field of that name anywhere else
    // would upset the sum. The iterator keeps a pointer to the regex, which is why kind is a named
    // object.
    EXPECT_EQ(layers, std::distance(std::sregex_iterator(dump.begin(), dump.end(), kind),
                                    std::sregex_iterator()));
    EXPECT_NE(std::string::npos, dump.find("\"string\": \"orvane vrell 1.0.0\""));
    EXPECT_NE(std::string::npos, dump.find("\"contentsScale\": 2"));
    const std::smatch monitor = [&] {
        std::smatch m;
        static const std::regex number("\"monitor\": ([-0-9.e]+)");
        std::regex_search(dump, m, number);
        return m;
    }();
    // Without a match monitor[1] would be an empty string, and std::stod would throw on it.
    ASSERT_FALSE(monitor.empty());
    EXPECT_GT(std::stod(monitor[1]), 0.0) << "the render moved the monitor";

    cairo_surface_t* png = cairo_image_surface_create_from_png((dir / "a.png").c_str());
    // Cairo reports a failed load through the status of the surface it returns, not through a null
    // pointer, so the status comes before the size.
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(png));
    // At --scale 2 these pixels stand for a view of 410 by 320 points.
    EXPECT_EQ(820, cairo_image_surface_get_width(png));
    EXPECT_EQ(640, cairo_image_surface_get_height(png));
    cairo_surface_destroy(png);
}

// Pointer commands reach the view as a window's events would: a press on the time slider
// writes its value between one begin and one end gesture that a host listener sees.
TEST_F(EditorSessionFiles, PointerCommandsOperateTheControls) {
    // The dump has to follow "up", or the end of the gesture would not be in it. The press at x =
    // 100 is 65 points past a track start of 35, and 65 / 155 = 0.419354..., of which the searches
    // below compare the first five digits.
    ASSERT_EQ(0, run("wait 0.5\ndown 100 153\nwait 0.05\nup 100 153\nwait 0.5\ndump " +
                     (dir / "p.json").string() + "\n"));
    const std::string dump = read("p.json");
    EXPECT_NE(std::string::npos,
              dump.find("\"symbol\": \"envelope_time\",\n      \"value\": 0.41935"))
        << "65 / 155 points along the track";
    const size_t begin = dump.find("\"type\": \"begin-gesture\",\n      \"parameter\": 0");
    const size_t change =
        dump.find("\"type\": \"change\",\n      \"parameter\": 0,\n      \"value\": 0.41935");
    const size_t end = dump.find("\"type\": \"end-gesture\",\n      \"parameter\": 0");
    // A missing event gives npos, the largest size_t. Without these checks a missing end would
    // still pass the order test, since every found position is less than npos.
    ASSERT_NE(std::string::npos, begin);
    ASSERT_NE(std::string::npos, change);
    ASSERT_NE(std::string::npos, end);
    EXPECT_LT(begin, change);
    EXPECT_LT(change, end);
}

// A missing folder and a directory in the file's place make the write fail for every user, root
// included, which a test based on permissions would not.
TEST_F(EditorSessionFiles, AScreenshotThatCannotBeWrittenSaysWhereAndWhy) {
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {(dir / "missing" / "s.png").string(), "does not exist"},
        {dir.string(), "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStderr();
        // An EXPECT, not an ASSERT: the test must go on to GetCapturedStderr, because a capture
        // has to end before the next round starts another.
        EXPECT_EQ(1, run("screenshot " + c.path + "\n"));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, said.find("script.txt:1: ")) << said;
        EXPECT_NE(std::string::npos, said.find("'" + c.path + "'")) << said;
        EXPECT_NE(std::string::npos, said.find(c.reason)) << said;
    }
}

TEST_F(EditorSessionFiles, RefusesWhatCannotBeDone) {
    // A command after "close" makes the run fail, and the absent file shows that the screenshot
    // was not taken.
    EXPECT_EQ(1, run("close\nscreenshot " + (dir / "late.png").string() + "\n"));
    EXPECT_FALSE(fs::exists(dir / "late.png"));
    // From here on each run has a single fault: a scale of zero, an unknown parameter, an input
    // file that is not there, and an unknown command.
    EXPECT_EQ(1, run("wait 1\n", {"--scale", "0"}));
    EXPECT_EQ(1, run("wait 1\n", {"--set", "nosuch=1"}));
    EXPECT_EQ(1, run("wait 1\n", {"--input", (dir / "missing.wav").string()}));
    EXPECT_EQ(1, run("teleport\n"));
}

} // namespace
