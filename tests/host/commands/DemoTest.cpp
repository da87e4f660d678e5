// vrell demo writes the input, one output and one picture per mode and the overview of the
// three spectrograms; each picture decodes as a PNG of the size it reports; the input never
// clips; the modes sound different. The spectrogram the pictures draw peaks where the
// oscillator sounds in the rendered audio.
#include "host/pictures/Sonogram.h"
#include "tests/host/HostTestSupport.h"

#include "engine/Oscillators.h"
#include "engine/Parameters.h"

#include <cairo.h>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace vrell::test {
namespace {

void expectPicture(const std::string& png, int width, int height) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << png;
    EXPECT_EQ(cairo_image_surface_get_width(image), width) << png;
    EXPECT_EQ(cairo_image_surface_get_height(image), height) << png;
    cairo_surface_destroy(image);
}

// The demo's listing: each file on its own line, what it holds after it, in one column.
std::map<std::string, std::string> listing(const std::string& out, std::set<size_t>& columns) {
    std::map<std::string, std::string> files;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t end = line.find(' ', 2);
        if (line.rfind("  ", 0) != 0 || end == std::string::npos || end < 6) continue;
        const std::string ext = line.substr(end - 4, 4);
        if (ext != ".wav" && ext != ".png") continue;
        const size_t what = line.find_first_not_of(' ', end);
        files[line.substr(2, end - 2)] = line.substr(what);
        columns.insert(what);
    }
    return files;
}

TEST(Demo, WritesItsFilesAndPictures) {
    TempDir dir;
    const std::string out = dir / "demo";
    RunResult r = runVrell({"demo", "--out", out, "--component", componentPath()});
    ASSERT_EQ(r.status, 0) << r.err;
    Audio input = readAudioFile(out + "/input.wav");
    EXPECT_GT(input.frames(), static_cast<size_t>(input.sampleRate * 2)) << "a few seconds";
    float peak = 0;
    for (const auto& channel : input.channels)
        for (float v : channel)
            peak = std::max(peak, std::fabs(v));
    EXPECT_LE(20 * std::log10(peak), -1.0 + 1e-4) << "the built-in input peaks at most -1 dBFS";
    EXPECT_GT(20 * std::log10(peak), -3.0) << "and is not needlessly quiet";

    std::set<size_t> columns;
    std::map<std::string, std::string> files = listing(r.out, columns);
    // The input, the side-by-side picture, a sound and a picture for each mode, and the key
    // example's chord, kick, sound and picture.
    const std::size_t written = 2 + 2 * modeNames().size() + 4;
    EXPECT_EQ(files.size(), written) << r.out;
    EXPECT_EQ(columns.size(), 1u) << "what each file holds starts in one column\n" << r.out;
    std::vector<Audio> outputs;
    for (const std::string& mode : modeNames()) {
        const std::string wav = out + "/" + mode + ".wav", png = out + "/" + mode + ".png";
        EXPECT_EQ(files.count(wav), 1u) << r.out;
        EXPECT_EQ(files[png].rfind("1600x900 picture", 0), 0u) << r.out;
        outputs.push_back(readAudioFile(wav));
        EXPECT_EQ(outputs.back().frames(), input.frames()) << mode;
        expectPicture(png, 1600, 900);
    }
    expectPicture(out + "/modes.png", 1800, 720);
    EXPECT_NE(r.out.find("wrote " + std::to_string(written) + " files into " + out),
              std::string::npos)
        << r.out;
    // The command to hear it is the vrell that ran, so that it pastes back as printed.
    EXPECT_NE(r.out.find("\n  " + std::string(VRELL_TEST_BINARY) + " live --input " + out +
                         "/input.wav --connect\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files[out + "/ring.wav"].rfind("ring oscillator at ", 0), 0u) << r.out;
    EXPECT_NE(firstDifference(outputs[0], outputs[1]), "");
    EXPECT_NE(firstDifference(outputs[1], outputs[2]), "");
    EXPECT_NE(firstDifference(outputs[0], input), "");

    // The key example: the sine (what is left of the output past its dry half) sounds with
    // each kick and fades between them, whatever the chord does.
    for (const char* file : {"key.wav", "key-chord.wav", "key-kick.wav"})
        EXPECT_EQ(files.count(out + "/" + file), 1u) << r.out;
    EXPECT_EQ(files[out + "/key.png"].rfind("1600x1080 picture", 0), 0u) << r.out;
    expectPicture(out + "/key.png", 1600, 1080);
    const Audio keyed = readAudioFile(out + "/key.wav");
    const Audio chord = readAudioFile(out + "/key-chord.wav");
    ASSERT_EQ(keyed.frames(), chord.frames());
    ASSERT_EQ(readAudioFile(out + "/key-kick.wav").frames(), chord.frames());
    auto sineLevel = [&](double from, double to) {
        double sum = 0;
        const auto a = static_cast<size_t>(from * chord.sampleRate);
        const auto b = static_cast<size_t>(to * chord.sampleRate);
        for (size_t i = a; i < b; ++i) {
            const double sine = keyed.channels[0][i] - 0.5 * chord.channels[0][i];
            sum += sine * sine;
        }
        return std::sqrt(sum / static_cast<double>(b - a));
    };
    // The kicks of each bar fall at 0, 1 and 1.25 s; 0.6 to 0.9 s lies between them.
    EXPECT_GT(sineLevel(0.0, 0.15), 10 * sineLevel(0.6, 0.9));
    EXPECT_GT(sineLevel(1.0, 1.15), 10 * sineLevel(2.6, 2.9));
    // The same demo twice is the same audio: the test signal is deterministic.
    r = runVrell({"demo", "--out", dir / "again", "--component", componentPath(), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(firstDifference(readAudioFile(dir / "again/ring.wav"), outputs[1]), "");
}

// A steady tone in, the envelope settled, no sweep and only the oscillator out: the
// spectrogram's loudest bins are the frequencies the settings give.
TEST(Demo, SonogramPeaksAtTheOscillatorFrequency) {
    TempDir dir;
    Audio tone;
    tone.sampleRate = 44100;
    tone.channels.assign(1, std::vector<float>(44100));
    for (size_t i = 0; i < tone.frames(); ++i)
        tone.channels[0][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 110 * i / 44100.0));
    writeFloatWav(dir / "tone.wav", tone);
    const float control = 0.35f;
    auto hz = [&](float span, float floor) {
        return static_cast<double>(mapFrequency(control, span, floor));
    };
    struct Case {
        const char* mode;
        std::vector<double> peaks; // the loudest first, then others as loud
    };
    const Case cases[] = {
        {"pure", {hz(kModes[0].voices[0].span, kModes[0].voices[0].floor)}},
        // Two sines multiplied: their difference and their sum, equally loud.
        {"ring",
         {hz(kModes[1].voices[1].span, kModes[1].voices[1].floor) -
              hz(kModes[1].voices[0].span, kModes[1].voices[0].floor),
          hz(kModes[1].voices[1].span, kModes[1].voices[1].floor) +
              hz(kModes[1].voices[0].span, kModes[1].voices[0].floor)}},
    };
    for (const auto& c : cases) {
        const std::string out = dir / (std::string(c.mode) + ".wav");
        RunResult r = runVrell({"render", dir / "tone.wav", out, "--component", componentPath(),
                                "--set", std::string("oscillator_mode=") + c.mode, "--set",
                                "oscillator_frequency=0.35", "--set", "oscillator_env_depth=0",
                                "--set", "dry_wet_balance=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Sonogram s = computeSonogram(readAudioFile(out));
        ASSERT_GT(s.columns.size(), 60u);
        const size_t column = s.columns.size() * 3 / 4;
        const double loudest = s.peakHertz(column);
        double nearest = 1e9;
        for (double f : c.peaks)
            nearest = std::min(nearest, std::fabs(loudest - f));
        EXPECT_LE(nearest, s.binHertz()) << c.mode << ": loudest at " << loudest << " Hz";
        const float top =
            s.columns[column][static_cast<size_t>(std::lround(loudest / s.binHertz()))];
        EXPECT_GT(top, -20.0f) << c.mode << " dBFS";
        for (double f : c.peaks) {
            const auto bin = static_cast<size_t>(std::lround(f / s.binHertz()));
            const float level = std::max(
                {s.columns[column][bin - 1], s.columns[column][bin], s.columns[column][bin + 1]});
            EXPECT_GT(level, top - 1.5f) << c.mode << " at " << f << " Hz";
        }
    }
}

} // namespace
} // namespace vrell::test
