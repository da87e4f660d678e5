// vrell demo: the effect on a built-in drum and bass loop, in each of its oscillator
// modes, written as WAV files with one picture per mode.
#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/ComponentLocator.h"
#include "host/client/ParameterSettings.h"
#include "host/client/ParameterText.h"
#include "host/client/Renderer.h"
#include "host/commands/Commands.h"
#include "host/commands/Progress.h"
#include "host/pictures/DemoSignal.h"
#include "host/pictures/Plot.h"
#include "host/pictures/Sonogram.h"

#include "engine/Modes.h"
#include "engine/ParameterMeaning.h"
#include "engine/Parameters.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace vrell {
namespace {
// The file names and the default folder are spelled out again in runDemo, renderKeyExample and
// demoOptions, so a change there has to be made here as well.
const char* const kUsage = R"(usage: vrell demo [--out DIR] [--component PATH] [--quiet]
Synthesises a few seconds of drums and bass, renders them through the effect in each
oscillator mode and writes DIR/input.wav, DIR/<mode>.wav, DIR/<mode>.png (the input, the
envelope frame by frame, the oscillator alone, the output and its spectrogram, with the
settings and the sweep in hertz) and DIR/modes.png (the spectrograms side by side).
Then the key in use: the loop's kick, as the key, plays a low pure sine under a held chord,
in DIR/key.wav and DIR/key.png (the chord, the kick, the kick's envelope, the sine alone and
the output), with the chord and the kick as DIR/key-chord.wav and DIR/key-kick.wav.
Default DIR: ./vrell-demo.
)";

constexpr std::uint32_t kDemoBlock = 512;
constexpr int kPlotWidth = 1600, kPlotHeight = 900;
constexpr int kOverviewWidth = 1800, kOverviewHeight = 720;

struct Setting {
    AudioUnitParameterID id;
    float value;
};

// Settings for each mode, in identifier order: a quick follower at moderate sensitivity, a
// clear envelope sweep of the oscillator, and 60 % wet so the drums stay audible under it.
std::vector<Setting> settingsFor(unsigned mode) {
    // `mode` indexes kModes, so it must be below kNumberOfModes. Frequency and depth come from the
    // mode's own entry; the other values are the same for every mode.
    return {{kParamEnvelopeTime, 0.3f},
            {kParamEnvelopeResolution, 1.0f},
            {kParamEnvelopeSensitivity, 0.3f},
            {kParamEnvelopeCurve, 0.2f},
            {kParamOscillatorMode, static_cast<float>(mode)},
            {kParamOscillatorFrequency, kModes[mode].showcaseFrequency},
            {kParamOscillatorEnvDepth, kModes[mode].showcaseDepth},
            {kParamDryWetBalance, 0.6f}};
}

// The key example: a low sine that the kick's envelope fades in and bends up a little, half
// wet under the chord, with a follower quick enough to catch each kick.
std::vector<Setting> keySettings() {
    // The balance of 0.5 and the sine of mode 0 are also written out as fixed text in
    // renderKeyExample's labels, which have to change with them.
    return {{kParamEnvelopeTime, 0.25f},       {kParamEnvelopeResolution, 1.0f},
            {kParamEnvelopeSensitivity, 0.3f}, {kParamEnvelopeCurve, 0.3f},
            {kParamOscillatorMode, 0.0f},      {kParamOscillatorFrequency, 0.14f},
            {kParamOscillatorEnvDepth, 0.08f}, {kParamDryWetBalance, 0.5f}};
}

// A count as the pictures write it: in words while short.
std::string countWord(std::uint32_t n) {
    const char* const words[] = {"no", "one", "two", "three", "four", "five", "six", "seven"};
    // 7 gives "seven"; from 8 on the count is written in digits.
    return n < std::size(words) ? words[n] : std::to_string(n);
}

float valueOf(const std::vector<Setting>& settings, AudioUnitParameterID id) {
    for (const auto& s : settings)
        if (s.id == id) return s.value;
    // A parameter missing from the list reads as 0, just like one set to 0, so describe needs
    // every parameter it asks for to be in the list.
    return 0;
}

// The settings in words and units, for the pictures and the list of files; the sweep in
// hertz, from where the quietest to where the loudest moment of `envelope` puts it.
std::vector<std::string> describe(const std::vector<Setting>& settings,
                                  const std::vector<float>& envelope) {
    auto v = [&](AudioUnitParameterID id) { return valueOf(settings, id); };
    const float mode = v(kParamOscillatorMode);
    auto meaning = [&](AudioUnitParameterID id) { return valueMeaning(id, v(id), mode); };
    const float resolution = v(kParamEnvelopeResolution);
    std::string sweep;
    // minmax_element returns the end of an empty range, which must not be read, so without an
    // envelope the sweep is left out.
    if (!envelope.empty()) {
        const auto [low, high] = std::minmax_element(envelope.begin(), envelope.end());
        // Puts one envelope value through envelopeControl with the set frequency and depth;
        // valueMeaning then words the resulting control value just as it does the frequency
        // setting itself.
        auto at = [&](float e) {
            return valueMeaning(
                kParamOscillatorFrequency,
                envelopeControl(v(kParamOscillatorFrequency), e, v(kParamOscillatorEnvDepth)),
                mode);
        };
        sweep = ", here from " + at(*low) + " to " + at(*high);
    }
    // The order matters: element 0, the oscillator line, is also used alone in the file list and
    // for each panel of modes.png.
    return {modeName(mode) + " oscillator at " + meaning(kParamOscillatorFrequency) +
                "; the envelope " + meaning(kParamOscillatorEnvDepth) + sweep + "; " +
                meaning(kParamDryWetBalance),
            "envelope: " + meaning(kParamEnvelopeTime) + ", " + meaning(kParamEnvelopeSensitivity) +
                ", curve " + meaning(kParamEnvelopeCurve) + ", " +
                (resolution < 1 ? "stepped (" + meaning(kParamEnvelopeResolution) + ")"
                                : std::string("smooth"))};
}

void makeDirectory(const std::string& dir) {
    std::string partial;
    // Creates each parent in turn, as mkdir makes one level only. For "a/b" it tries "a" at the
    // slash and "a/b" at i == size, which is why the loop runs one past the last character.
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            partial = dir.substr(0, i);
            // The empty prefix before a leading slash is skipped. A path that already exists is no
            // error, so the demo can run again into the same folder, and doubled or trailing
            // slashes do no harm.
            if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
                throw UserError("cannot create the demo folder '" + partial +
                                "': " + std::strerror(errno) + "; give a writable --out DIR");
        }
    }
    struct stat st {};
    // EEXIST also comes back when a plain file has the name, so the final path is checked here.
    // stat follows links, so a link to a folder will do. An empty `dir` fails here too, as the
    // loop skips it.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw UserError("--out '" + dir + "' is not a directory; give a folder for the demo files");
}

// What the user asked for.
struct DemoOptions {
    std::string dir;
    std::string component;
    bool quiet = false;
};

// Each file written, with what it holds.
using WrittenFiles = std::vector<std::pair<std::string, std::string>>;

// The key in use: the kick keys the key component while the chord is what it plays over.
void renderKeyExample(const Component& effect, const std::string& dir, WrittenFiles& lines,
                      const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    const Component keyed = effect.keyComponent();
    const Audio chord = makeDemoChord(), kick = makeDemoKick();
    const auto settings = keySettings();
    // Each call has a fresh instance, so the second render starts without any state left from the
    // first. `wet` replaces the balance in the settings.
    auto render = [&](float wet, bool withProgress) {
        Instance instance(keyed);
        for (const auto& s : settings)
            instance.setParameter(s.id, s.id == kParamDryWetBalance ? wet : s.value);
        RenderJob job;
        job.input = &chord;
        job.key = &kick;
        job.blockSize = kDemoBlock;
        // Gives one value per input frame at any block size, so unlike runDemo this needs no
        // one-frame blocks.
        job.envelope = true;
        if (withProgress) job.progress = progress;
        return renderThrough(instance, job);
    };
    const RenderResult result = render(valueOf(settings, kParamDryWetBalance), true);
    // Rendered without progress, so the display does not go back and run through the example's
    // share twice.
    const RenderResult wetAlone = render(1.0f, false);
    const std::string wav = dir + "/key.wav", png = dir + "/key.png";
    writeAudioFile(dir + "/key-chord.wav", chord, defaultOutputFormat());
    writeAudioFile(dir + "/key-kick.wav", kick, defaultOutputFormat());
    writeAudioFile(wav, result.audio, defaultOutputFormat());
    const Sonogram spectrum = computeSonogram(result.audio);
    std::vector<std::string> described = describe(settings, result.envelope);
    // Put in front after describe has run, which makes this the first line of the picture's
    // settings and the oscillator line the second.
    described.insert(described.begin(),
                     "the kick drum of the loop is the key: its loudness, not the chord's, "
                     "plays the sine");
    // The plot holds pointers to the chord, the kick, both results' audio and the sonogram, so
    // these must live until writePlotPng returns.
    PlotContent plot;
    plot.title = "Orvane Vrell with a key: the kick plays a low sine under a held chord";
    plot.settings = described;
    plot.input = &chord;
    plot.key = &kick;
    plot.keyLabel = "key: the loop's kick drum";
    plot.output = &result.audio;
    plot.outputLabel = "output: 50 % chord, 50 % sine";
    plot.wet = &wetAlone.audio;
    plot.monitor = result.envelope;
    plot.blockSize = 1;
    plot.sonogram = &spectrum;
    plot.width = kPlotWidth;
    // 900 + 180 = 1080 pixels, for a picture that shows the key as well. The size in the file list
    // is read from the plot, so it follows a change here.
    plot.height = kPlotHeight + 180;
    writePlotPng(png, plot);
    lines.emplace_back(dir + "/key-chord.wav", "a held chord, what the key example plays over");
    lines.emplace_back(dir + "/key-kick.wav", "the loop's kick drum alone, the key example's key");
    lines.emplace_back(wav, "the key: the kick plays a low pure sine under a held chord");
    char line[128];
    std::snprintf(line, sizeof line,
                  "%dx%d picture: chord, kick, the kick's envelope, the sine alone, output",
                  plot.width, plot.height);
    lines.emplace_back(png, line);
}

DemoOptions demoOptions(const ParsedArgs& args) {
    if (!args.positional.empty())
        throw UserError("vrell demo takes no file arguments ('" + args.positional[0] +
                        "'); use --out DIR");
    // Filled by position, so the order must be that of the fields in DemoOptions.
    return {args.last("out", "vrell-demo"), args.last("component"), args.has("quiet")};
}

WrittenFiles runDemo(const DemoOptions& options) {
    const std::string& dir = options.dir;
    // Comes before makeDirectory, so a component that cannot be found leaves no empty folder
    // behind.
    Component component(locateComponent(options.component));
    makeDirectory(dir);

    const Audio input = makeDemoSignal();
    WrittenFiles lines;
    writeAudioFile(dir + "/input.wav", input, defaultOutputFormat());
    char line[256];
    std::snprintf(line, sizeof line, "the input: drums and bass, %.1f s, %u channels, %.0f Hz",
                  static_cast<double>(input.frames()) / input.sampleRate, input.channelCount(),
                  input.sampleRate);
    lines.emplace_back(dir + "/input.wav", line);

    // Both get one entry per mode, in mode order, so the index is the mode when the overview is
    // put together.
    std::vector<Sonogram> spectra;
    std::vector<std::vector<std::string>> described;
    {
        // Each mode has 1000 steps and the key example the last 1000. The object lives only in
        // this inner block, so it is gone before the overview is drawn.
        Progress progress("demo", (kNumberOfModes + 1) * 1000, quiet());
        for (unsigned mode = 0; mode < kNumberOfModes; ++mode) {
            const std::string name = kModes[mode].name;
            const auto settings = settingsFor(mode);
            Instance instance(component);
            for (const auto& s : settings)
                instance.setParameter(s.id, s.value);
            RenderJob job;
            job.input = &input;
            job.blockSize = kDemoBlock;
            job.monitor = true;
            job.progress = [&progress, mode](std::uint64_t done, std::uint64_t total) {
                // Mode 2 at 256 of 1024 frames gives 2 * 1000 + 250 = 2250. renderThrough reports
                // a total no smaller than the frames done, so the division is never by zero.
                progress.update(mode * 1000 + static_cast<size_t>(done * 1000 / total));
            };
            RenderResult result = renderThrough(instance, job);
            // The oscillator alone (fully wet), a frame per call so that the monitor gives
            // the envelope at every frame rather than once a block.
            Instance wetInstance(component);
            for (const auto& s : settings)
                wetInstance.setParameter(s.id, s.id == kParamDryWetBalance ? 1.0f : s.value);
            RenderJob wetJob;
            wetJob.input = &input;
            wetJob.blockSize = 1;
            wetJob.monitor = true;
            const RenderResult wetAlone = renderThrough(wetInstance, wetJob);
            const std::string wav = dir + "/" + name + ".wav";
            const std::string png = dir + "/" + name + ".png";
            writeAudioFile(wav, result.audio, defaultOutputFormat());
            spectra.push_back(computeSonogram(result.audio));
            // Uses the monitor of the one-frame render, so the sweep's lowest and highest points
            // are found among all frames, not only among the values at the ends of blocks.
            described.push_back(describe(settings, wetAlone.monitor));
            const float wet = valueOf(settings, kParamDryWetBalance);
            PlotContent plot;
            plot.title = "Orvane Vrell: the " + name + " oscillator on drums and bass";
            plot.settings = described.back();
            plot.input = &input;
            plot.output = &result.audio;
            // A balance of 0.6 gives "40 % input, 60 % oscillator"; %.0f rounds away the small
            // error of the float.
            std::snprintf(line, sizeof line, "output: %.0f %% input, %.0f %% oscillator",
                          (1 - static_cast<double>(wet)) * 100, static_cast<double>(wet) * 100);
            plot.outputLabel = line;
            plot.wet = &wetAlone.audio;
            plot.monitor = wetAlone.monitor;
            plot.blockSize = 1;
            // This pointer holds only until the next push_back, which may move the elements, so
            // the picture has to be written within this turn of the loop.
            plot.sonogram = &spectra.back();
            plot.width = kPlotWidth;
            plot.height = kPlotHeight;
            writePlotPng(png, plot);
            lines.emplace_back(wav, described.back()[0]);
            std::snprintf(line, sizeof line,
                          "%dx%d picture: input, envelope, oscillator alone, output and its "
                          "spectrogram",
                          kPlotWidth, kPlotHeight);
            lines.emplace_back(png, line);
        }
        renderKeyExample(
            component, dir, lines, [&progress](std::uint64_t done, std::uint64_t total) {
                // The key example follows the last mode, so its steps start at kNumberOfModes *
                // 1000 and finish at the total given to Progress.
                progress.update(kNumberOfModes * 1000 + static_cast<size_t>(done * 1000 / total));
            });
    }
    std::vector<OverviewPanel> panels;
    // Built only once `spectra` is complete: the panels point at its elements, which a later
    // push_back could move.
    for (size_t mode = 0; mode < spectra.size(); ++mode)
        panels.push_back({kModes[mode].name, {described[mode][0]}, &spectra[mode]});
    const std::string overview = dir + "/modes.png";
    const std::string count = countWord(kNumberOfModes);
    writeOverviewPng(overview,
                     "Orvane Vrell: the " + count + " oscillators, as spectrograms of the output",
                     panels, kOverviewWidth, kOverviewHeight);
    std::snprintf(line, sizeof line, "%dx%d picture: the %s spectrograms side by side",
                  kOverviewWidth, kOverviewHeight, count.c_str());
    lines.emplace_back(overview, line);
    releaseSonogramResources();
    releasePlotResources();
    return lines;
}

void printDemo(const DemoOptions& options, const WrittenFiles& lines) {
    const std::string& dir = options.dir;
    // The longest path sets the column: %-*s takes its width as an int and pads shorter paths on
    // the right, so the descriptions line up.
    size_t width = 0;
    for (const auto& l : lines)
        width = std::max(width, l.first.size());
    std::printf("wrote %zu files into %s:\n", lines.size(), dir.c_str());
    for (const auto& [file, what] : lines)
        std::printf("  %-*s  %s\n", static_cast<int>(width), file.c_str(), what.c_str());
    std::printf("hear the effect live on this input (JACK):\n  %s live --input %s/input.wav "
                "--connect\n",
                invokedAs().c_str(), dir.c_str());
}

} // namespace

int demoCommand(const Arguments& argv) {
    const ParsedArgs args = parseArgs("demo", argv,
                                      {{"out", true, "--out vrell-demo"},
                                       {"component", true, "--component PATH"},
                                       {"quiet", false, ""}});
    if (args.help) {
        // Answered before demoOptions looks at the arguments, so help is given even with a stray
        // file name beside it.
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const DemoOptions options = demoOptions(args);
    // Must come before runDemo, which reads quiet() when it sets up its progress display.
    setQuiet(options.quiet);
    const WrittenFiles lines = runDemo(options);
    if (!quiet()) {
        printDemo(options, lines);
    }
    return kExitOk;
}

} // namespace vrell
