// vrell render: one file (IN OUT) or several (--out-dir DIR, in parallel over --jobs threads,
// one instance per file).
#include "Args.h"
#include "AtomicFile.h"
#include "Commands.h"
#include "ComponentLocator.h"
#include "Errors.h"
#include "ParameterSettings.h"
#include "Preset.h"
#include "Progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vrell {
namespace {
// Renders audio files through the effect, either one input to one output or a batch spread over
// threads. renderCommand parses and checks the options, opens the component once, and uses
// short-lived probe instances to fetch its tables and to test the block size and preset. The
// results go into Prepared, which the renders only read. renderFile then does the work for one
// file with its own Instance; in a batch, renderCaught wraps it so that one failing file does not
// stop the others.
const char* const kUsage = R"(usage: vrell render IN OUT [options]
       vrell render IN... --out-dir DIR [options]
Renders audio files through the effect: WAV, AIFF, FLAC, MP3, Ogg (Vorbis, Opus) and the
other formats libsndfile reads. IN '-' reads standard input; OUT '-' writes standard output.
  --component PATH         the effect bundle (default: $VRELL_COMPONENT, else the built one)
  --set PARAM=VALUE        set a parameter by identifier, name or symbol; the mode also as pure,
                           ring or phase, e.g. --set "Oscillator Mode=ring" --set dry_wet_balance=0.5
  --preset FILE_OR_NAME    restore a preset file or a factory preset by name first (before --set)
  --block N                frames per render call (default 512)
  --outputs 1|2            output channels (default: as many as the input)
  --automate ID:TIME=VALUE[,TIME=VALUE...]
                           parameter changes at times of the file: each TIME a frame (44100),
                           seconds (1.5s) or milliseconds (250ms); a time between two frames
                           goes to the nearer one (an exact half to the later one)
  --monitor FILE           write the envelope monitor value after every block, one per line
                           ('-': standard output, when the audio goes to a file)
  --bypass                 render with the effect bypassed
  --tail SECONDS           render this much silence after the input (default 0)
  --format NAME            wav (32-bit float), wav16, wav24, aiff, aiff16, aiff24, flac, flac16, ogg, opus, mp3
                           (default: the one OUT's extension names, .wav, .aiff, .aif, .flac,
                           .ogg, .opus or .mp3, else wav; WAV past 4 GiB is written as RF64)
  --out-dir DIR            write each input as DIR/<name>, rendering files in parallel
                           (DIR is created if its parent exists)
  --jobs N                 parallel renders with --out-dir (default: the number of cores)
  --quiet                  print nothing but errors
)";

// The flag says whether the option takes a value; --bypass and --quiet are plain switches.
const std::vector<OptionDescriptor> kOptions = {
    {"component", true, "--component build/shell/OrvaneVrell.component"},
    {"set", true, "--set \"Dry/Wet Balance=0.5\""},
    {"preset", true, "--preset my.aupreset"},
    {"block", true, "--block 512"},
    {"outputs", true, "--outputs 2"},
    {"automate", true, "--automate 7:0=0,1.5s=1"},
    {"monitor", true, "--monitor monitor.txt"},
    {"bypass", false, ""},
    {"tail", true, "--tail 1.5"},
    {"format", true, "--format wav24"},
    {"out-dir", true, "--out-dir rendered"},
    {"jobs", true, "--jobs 4"},
    {"quiet", false, ""},
};

// Filled by parseSettings and then only read, so the batch threads share it without a lock.
// inputs[i] belongs with outputs[i].
struct Settings {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs; // one per input
    std::string monitorPath;
    std::uint32_t block = 512;
    // 0 means as many as the input has, which is decided per file.
    unsigned outputChannels = 0;
    bool bypass = false;
    double tailSeconds = 0;
    OutputFormat format = defaultOutputFormat();
    unsigned jobs = 1;
    bool batch = false;
    std::string presetPath;
    std::vector<Assignment> sets;
    std::vector<Automation> automation;
};

// What every file shares once the component is open.
struct Prepared {
    // Borrowed from renderCommand, whose Component outlives every render.
    const Component* component = nullptr;
    std::vector<ParameterInfo> parameters;
    std::vector<AUChannelInfo> channels;
    std::vector<ResolvedAssignment> sets;
    std::vector<ResolvedAutomation> automation; // scheduled at each file's rate
    // Null when no --preset was given.
    CFOwned<CFDictionaryRef> preset;
};

std::string stem(const std::string& path) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is the
    // name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    // Only the last extension goes: "a/take.1.wav" gives "take.1". A leading dot does not count as
    // one, so ".wav" stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Like mkdir without -p: the folder's parent must be there, so that a typing mistake in the
// path is not silently turned into a tree of new folders.
void makeOutputDirectory(const std::string& dir) {
    if (isDirectory(dir)) return;
    struct stat st {};
    // Something that is not a directory is already there. mkdir would fail as well, but with a
    // less helpful reason.
    if (stat(dir.c_str(), &st) == 0)
        throw UserError("--out-dir '" + dir + "' exists but is not a directory");
    if (mkdir(dir.c_str(), 0777) != 0)
        throw UserError("cannot create --out-dir '" + dir + "': " + std::strerror(errno) +
                        (errno == ENOENT ? "; its parent folder must exist (mkdir -p '" + dir +
                                               "' makes the whole path)"
                                         : std::string()));
}

// No output of the run may be any of its inputs, under any name: the same file (device and
// inode), or the same place once links and spellings are resolved for one not there yet.
void refuseOutputsOntoInputs(const Settings& s) {
    // Resolved once here rather than again for each output. Standard input gets a placeholder so
    // that the indices still match s.inputs.
    std::vector<std::string> inputs;
    for (const auto& in : s.inputs)
        inputs.push_back(in == "-" ? std::string() : resolvedOutputPath(in));
    for (const auto& out : s.outputs) {
        if (out == "-") continue;
        const std::string resolved = resolvedOutputPath(out);
        // Each output is compared with every input, not just its own: in a batch, one file's
        // output could land on another file's input.
        for (size_t i = 0; i < s.inputs.size(); ++i) {
            const std::string& in = s.inputs[i];
            if (in == "-") continue;
            // The plain comparison catches equal spellings, sameFile catches existing files under
            // two names, such as a.wav and ./a.wav, and the resolved paths cover an output that
            // does not exist yet.
            if (in == out || sameFile(in, out) || inputs[i] == resolved)
                throw UserError("output '" + out + "' is the input file '" + in +
                                "'; vrell never overwrites an input, choose another name" +
                                (s.batch ? " or another --out-dir" : ""));
        }
    }
}

Settings parseSettings(const ParsedArgs& args) {
    Settings s;
    // The upper bound of 1048576 only limits the option; the effect's own limit is tested later by
    // checkBlockSize.
    s.block = static_cast<std::uint32_t>(
        parseUnsigned(args.last("block", "512"), "--block", 1, 1u << 20));
    if (args.has("outputs"))
        s.outputChannels =
            static_cast<unsigned>(parseUnsigned(args.last("outputs"), "--outputs", 1, 2));
    s.bypass = args.has("bypass");
    if (args.has("tail")) {
        s.tailSeconds = parseDouble(args.last("tail"), "--tail");
        if (s.tailSeconds < 0 || s.tailSeconds > 3600)
            throw UserError("--tail '" + args.last("tail") + "' must be from 0 to 3600 seconds");
    }
    // Remembered because an explicit --format takes precedence over the one the output's extension
    // names.
    const bool formatGiven = args.has("format");
    if (formatGiven) s.format = parseOutputFormat(args.last("format"));
    s.presetPath = args.last("preset");
    s.monitorPath = args.last("monitor");
    // Only the syntax is checked here. Names and values are matched to real parameters once the
    // component is open.
    for (const auto& text : args.all("set"))
        s.sets.push_back(parseAssignment(text));
    for (const auto& text : args.all("automate"))
        s.automation.push_back(parseAutomation(text));

    if (args.has("out-dir")) {
        s.batch = true;
        std::string dir = args.last("out-dir");
        if (dir == "-")
            throw UserError("--out-dir '-' is not a folder; render one file to standard output "
                            "as 'vrell render IN -'");
        makeOutputDirectory(dir);
        if (args.positional.empty())
            throw UserError("vrell render --out-dir needs at least one input file");
        if (!s.monitorPath.empty())
            throw UserError("--monitor writes one file and cannot be used with --out-dir; render "
                            "that file on its own");
        // hardware_concurrency may return 0 when the number is unknown, and --jobs needs at least
        // 1.
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        s.jobs = static_cast<unsigned>(
            parseUnsigned(args.last("jobs", std::to_string(cores)), "--jobs", 1, 256));
        std::set<std::string> names;
        for (const auto& in : args.positional) {
            if (in == "-")
                throw UserError("standard input ('-') cannot be one of several inputs; render "
                                "it on its own as 'vrell render - OUT'");
            std::string out = dir + "/" + stem(in) + s.format.extension;
            // Folder and extension are dropped from each input, so a/x.wav and b/x.flac map to the
            // same output. insert reports the second one, which would otherwise replace the first.
            if (!names.insert(out).second)
                throw UserError("two inputs would both be written to '" + out +
                                "'; rename one or render them separately");
            s.inputs.push_back(in);
            s.outputs.push_back(out);
        }
    } else {
        if (args.has("jobs"))
            throw UserError("--jobs only applies with --out-dir DIR and several inputs");
        if (args.positional.size() != 2)
            throw UserError(
                std::string(args.positional.size() < 2 ? "vrell render needs IN and OUT"
                                                       : "vrell render takes one IN and one OUT") +
                "; to render several files give --out-dir DIR (see 'vrell render --help')");
        s.inputs.push_back(args.positional[0]);
        s.outputs.push_back(args.positional[1]);
        // Standard output has no extension to go by, so it keeps the default format or the one
        // from --format.
        if (s.outputs[0] != "-") {
            if (!formatGiven) s.format = outputFormatFor(s.outputs[0]);
            checkExtensionMatches(s.outputs[0], s.format, formatGiven);
        }
        // As compressors do: audio is neither typed in nor shown on a terminal.
        if (s.inputs[0] == "-" && isatty(STDIN_FILENO))
            throw UserError("standard input is a terminal; pipe a file in (vrell render - OUT "
                            "< in.wav) or give its name");
        if ((s.outputs[0] == "-" || s.monitorPath == "-") && isatty(STDOUT_FILENO))
            throw UserError("standard output is a terminal; redirect it (vrell render IN - > "
                            "out.wav) or give a file name");
        if (s.outputs[0] == "-" && s.monitorPath == "-")
            throw UserError("the audio and --monitor cannot both go to standard output; give "
                            "--monitor a file name");
        if (!s.monitorPath.empty() &&
            (s.monitorPath == s.outputs[0] ||
             (s.monitorPath != "-" && s.inputs[0] != "-" &&
              (s.monitorPath == s.inputs[0] || sameFile(s.monitorPath, s.inputs[0]) ||
               resolvedOutputPath(s.monitorPath) == resolvedOutputPath(s.inputs[0]) ||
               resolvedOutputPath(s.monitorPath) == resolvedOutputPath(s.outputs[0])))))
            throw UserError("--monitor '" + s.monitorPath +
                            "' must be a file of its own, not the input or the output");
    }
    // Runs for both modes, once all output names are known and before any audio is read.
    refuseOutputsOntoInputs(s);
    return s;
}

// Outcome of one file in a batch. status is an exit code, and message is filled only on failure.
struct FileResult {
    bool ok = false;
    int status = kExitOk;
    std::string message;
};

// One file through its own instance, a block at a time: read, render, write. Output files
// are created before rendering so that an unwritable destination fails fast, and published
// together only when everything succeeded.
void renderFile(const Settings& s, const Prepared& p, size_t index, Progress* progress) {
    const std::string& inPath = s.inputs[index];
    AudioReader input(inPath);
    const unsigned outputs = s.outputChannels ? s.outputChannels : input.channelCount();
    // The number of channels is known only once the input is open. Checking it here comes before
    // any output file is created.
    if (!channelTableAccepts(p.channels, static_cast<int>(input.channelCount()),
                             static_cast<int>(outputs)))
        throw UserError("input '" + input.path() + "' has " + std::to_string(input.channelCount()) +
                        " channel(s) and " + std::to_string(outputs) +
                        " output(s) were asked for; the effect accepts " +
                        describeChannelTable(p.channels) +
                        (s.outputChannels ? "; change --outputs" : "; add --outputs 2"));
    const std::string protect = inPath == "-" ? std::string() : inPath;
    // Rounded to the nearest frame: 1.5 seconds at 44100 Hz is 66150 frames.
    const auto tailFrames =
        static_cast<std::uint64_t>(std::llround(s.tailSeconds * input.sampleRate()));
    // Rests on the length the input claims, which is why lengthKnown is passed along to the writer
    // and tested again before the warning on late events.
    const std::uint64_t expected = input.claimedFrames() + tailFrames;
    AtomicFile out(s.outputs[index], protect);
    AudioWriter writer(out, s.format, input.sampleRate(), outputs, expected, input.lengthKnown());
    // Declared before monitorText so that the buffered writer is destroyed before the file it was
    // made with.
    std::unique_ptr<AtomicFile> monitor;
    std::unique_ptr<BufferedWriter> monitorText;
    if (!s.monitorPath.empty()) {
        monitor = std::make_unique<AtomicFile>(s.monitorPath, protect);
        monitorText = std::make_unique<BufferedWriter>(*monitor);
    }

    // A fresh instance per file keeps the state of one render out of the next and lets threads
    // work without sharing one.
    Instance instance(*p.component);
    if (p.preset) applyPreset(instance, p.preset.get(), s.presetPath, false);
    // Comes after the preset, so a --set overrides the value the preset restored.
    for (const auto& a : p.sets)
        instance.setParameter(a.info->id, a.value);

    RenderJob job;
    job.reader = &input;
    job.outputs = outputs;
    job.blockSize = s.block;
    job.tailFrames = tailFrames;
    job.bypass = s.bypass;
    // Times given in seconds depend on the file's rate, so scheduling is done per file: 1.5s is
    // frame 66150 at 44100 Hz and frame 72000 at 48000 Hz.
    job.automation = scheduleAutomation(p.automation, input.sampleRate());
    job.monitor = monitor != nullptr;
    // The sinks capture locals of this function by reference, so job must not be used after it
    // returns.
    job.sink = [&writer](const std::vector<std::vector<float>>& channels, UInt32 frames) {
        writer.write(channels, frames);
    };
    if (monitorText)
        job.monitorSink = [&monitorText](float v) {
            char line[32];
            // Nine significant digits are enough to read the same float back, and the longest such
            // line fits well within 32 characters.
            std::snprintf(line, sizeof line, "%.9g\n", static_cast<double>(v));
            monitorText->append(line);
        };
    if (progress)
        job.progress = [progress](std::uint64_t done, std::uint64_t total) {
            // The bar counts in thousandths, matching the total of 1000 it is created with: 44100
            // of 176400 frames gives 250. An empty render goes straight to full, which also avoids
            // dividing by zero.
            progress->update(total ? static_cast<size_t>(done * 1000 / total) : 1000);
        };
    if (input.lengthKnown()) {
        // Events are in frame order: those past the end are the last ones.
        const auto late =
            std::find_if(job.automation.begin(), job.automation.end(),
                         [&](const ScheduledValue& v) { return v.frame >= expected; });
        if (late != job.automation.end()) {
            const auto count = static_cast<size_t>(job.automation.end() - late);
            warn(count == 1 ? "--automate event at frame " + std::to_string(late->frame) +
                                  " lies after the end of '" + input.path() + "' (" +
                                  std::to_string(expected) + " frames) and is never applied"
                            : std::to_string(count) + " --automate events, from frame " +
                                  std::to_string(late->frame) + " on, lie after the end of '" +
                                  input.path() + "' (" + std::to_string(expected) +
                                  " frames) and are never applied");
        }
    }
    renderThrough(instance, job);
    // Damage in the input is only a warning: what could be rendered is still written.
    if (!input.damage().empty()) warn(input.damage());
    // The writer must be finished before its format is asked for and before the file is prepared.
    writer.finish();
    const std::string writtenAs = writer.writtenAs();
    // Lines still in the buffer must reach the file before it is prepared.
    if (monitorText) monitorText->flush();
    // Both complete before either appears: a full disk on one leaves neither.
    out.prepare();
    if (monitor) monitor->prepare();
    out.publish();
    if (monitor) monitor->publish();

    // Reported after publishing, so the warning names a file that is already in place.
    if (writer.nonFiniteSamples() > 0)
        warn("the effect produced " + std::to_string(writer.nonFiniteSamples()) +
             (writer.nonFiniteSamples() == 1 ? " non-finite sample" : " non-finite samples") +
             " (NaN or infinity) in '" + out.destination() + "', the first at frame " +
             std::to_string(writer.firstNonFiniteFrame()) +
             (writer.keepsNonFinite() ? "; kept as they are in the float file"
                                      : "; written as 0, which the format can hold") +
             "; look for NaN or infinite samples in '" + input.path() + "'");
    // The name differs from the requested format when the audio outgrew plain WAV.
    if (writtenAs != s.format.description)
        warn("'" + out.destination() + "' holds more than 4 GiB of audio and was written as " +
             writtenAs);
}

// The component refuses a maximum block above its own limit, which it does not publish; an
// unused instance finds it, so that too large a --block is the user's error, said up front.
void checkBlockSize(Instance& probe, std::uint32_t block) {
    UInt32 accepted = 0;
    check(probe.get(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, accepted),
          "reading the maximum frames per slice");
    // The wanted size is tried outright first, so the search below runs only for a size that was
    // refused.
    if (block <= accepted || probe.set(kAudioUnitProperty_MaximumFramesPerSlice,
                                       kAudioUnitScope_Global, 0, block) == noErr)
        return;
    UInt32 refused = block;
    // Binary search that keeps accepted at a size the effect took and refused at one it rejected.
    // Starting from 1156 and 8192 with a limit of 4096, it tries 4674 (refused), then 2915
    // (accepted), and ends at 4096 and 4097. It relies on every size below the limit being
    // accepted.
    while (refused - accepted > 1) {
        // Adding half the distance cannot overflow, as adding the two bounds first might.
        const UInt32 middle = accepted + (refused - accepted) / 2;
        UInt32 frames = middle;
        if (probe.set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                      frames) == noErr)
            accepted = middle;
        else
            refused = middle;
    }
    throw UserError("--block " + std::to_string(block) +
                    " is more than the effect renders in one call; give at most " +
                    std::to_string(accepted));
}

// Turns exceptions into a result, because one that escaped a worker thread would end the whole
// process. The specific types come before std::exception so that a user's mistake keeps its own
// exit code; anything else derived from it counts as a component failure.
FileResult renderCaught(const Settings& s, const Prepared& p, size_t index, Progress* progress) {
    FileResult r;
    try {
        renderFile(s, p, index, progress);
        r.ok = true;
    } catch (const UserError& e) {
        r.status = kExitUserError;
        r.message = e.what();
    } catch (const ComponentError& e) {
        r.status = kExitComponentFailure;
        r.message = e.what();
    } catch (const std::exception& e) {
        r.status = kExitComponentFailure;
        r.message = e.what();
    }
    return r;
}
} // namespace

// Settings are checked before the component is opened, and everything the files share is prepared
// before the first render. A single file lets its exception travel to the caller, while a batch
// gathers the failures and returns a status.
int renderCommand(const Arguments& argv) {
    ParsedArgs args = parseArgs("render", argv, kOptions);
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    setQuiet(args.has("quiet"));
    Settings s = parseSettings(args);

    Component component(locateComponent(args.last("component")));
    Prepared p;
    p.component = &component;
    {
        // Limited to this block, so the instance is gone before rendering starts, along with the
        // frame limit checkBlockSize changed on it.
        Instance probe(component);
        p.parameters = probe.parameters();
        p.channels = probe.channelTable();
        checkBlockSize(probe, s.block);
    }
    // Resolved once for the run, so an unknown name is reported once and before any output is
    // created.
    p.sets = resolveAssignments(s.sets, p.parameters);
    p.automation = resolveAutomation(s.automation, p.parameters);
    if (!s.presetPath.empty()) {
        p.preset = readPresetFile(s.presetPath, component.description());
        // Once for the run, not once per file; a refusal shows here too, before any output.
        Instance probe(component);
        applyPreset(probe, p.preset.get(), s.presetPath);
    }

    if (!s.batch) {
        {
            Progress progress(s.inputs[0] == "-" ? "standard input" : s.inputs[0], 1000, quiet());
            // Null when the bar is hidden, so renderFile installs no progress callback at all.
            renderFile(s, p, 0, progress.visible() ? &progress : nullptr);
        } // the bar is cleared before anything else is printed
        if (!quiet()) {
            // Standard output may be carrying the audio itself.
            std::FILE* to =
                isStandardOutput(s.outputs[0]) || isStandardOutput(s.monitorPath) ? stderr : stdout;
            std::fprintf(to, "wrote %s\n",
                         s.outputs[0] == "-" ? "standard output" : s.outputs[0].c_str());
        }
        return kExitOk;
    }

    // Sized before the threads start, so the vector never reallocates. Each worker writes only the
    // slot of the index it drew, so no lock is needed.
    std::vector<FileResult> results(s.inputs.size());
    {
        std::atomic<size_t> next{0}, finished{0};
        Progress progress(std::to_string(s.inputs.size()) + " files", s.inputs.size(), quiet());
        auto worker = [&] {
            // fetch_add returns the old value, so no two workers draw the same index. A worker
            // ends when it draws one past the last input, and a free worker simply takes the next
            // file, however long the others take.
            for (size_t i; (i = next.fetch_add(1)) < s.inputs.size();) {
                // The bar counts finished files here, so the render itself reports no progress.
                results[i] = renderCaught(s, p, i, nullptr);
                progress.update(finished.fetch_add(1) + 1);
            }
        };
        std::vector<std::thread> threads;
        // No more threads than files: 8 jobs for 3 inputs start 3 threads.
        const unsigned count = std::min<unsigned>(s.jobs, static_cast<unsigned>(s.inputs.size()));
        for (unsigned t = 0; t < count; ++t)
            threads.emplace_back(worker);
        // The workers use next, finished and progress by reference, so they must be joined before
        // this block ends. Joining also makes their results visible to the loop below.
        for (auto& t : threads)
            t.join();
    }

    int status = kExitOk;
    size_t failed = 0;
    // Reported in input order, whatever order the files finished in.
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].ok) {
            if (!quiet())
                std::printf("ok      %s -> %s\n", s.inputs[i].c_str(), s.outputs[i].c_str());
        } else {
            ++failed;
            // With different kinds of failure, the highest exit code is returned.
            status = std::max(status, results[i].status);
            std::fprintf(stderr, "failed  %s: %s\n", s.inputs[i].c_str(),
                         results[i].message.c_str());
        }
    }
    if (failed) std::fprintf(stderr, "vrell: %zu of %zu files failed\n", failed, results.size());
    return status;
}

} // namespace vrell
