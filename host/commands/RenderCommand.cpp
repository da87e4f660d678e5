// vrell render: one file (IN OUT) or several (--out-dir DIR, in parallel over --jobs threads,
// one instance per file).
#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/ComponentLocator.h"
#include "host/client/Lv2Preset.h"
#include "host/client/ParameterSettings.h"
#include "host/client/Preset.h"
#include "host/commands/Commands.h"
#include "host/commands/Progress.h"
#include "host/files/AtomicFile.h"

#include "engine/Parameters.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vrell {
namespace {
const char* const kUsage = R"(usage: vrell render IN OUT [options]
       vrell render IN... --out-dir DIR [options]
Renders audio files through the effect: WAV, AIFF, FLAC, MP3, Ogg (Vorbis, Opus) and the
other formats libsndfile reads. IN '-' reads standard input; OUT '-' writes standard output.
  --component PATH         the effect bundle (default: $VRELL_COMPONENT, else the built one)
  --set PARAM=VALUE        set a parameter by identifier, name or symbol; the mode also as pure,
                           ring or phase, e.g. --set "Oscillator Mode=ring" --set dry_wet_balance=0.5
                           VALUE a number (0..1, as vrell info gives each range) or in a unit:
                           oscillator_frequency 440Hz or 1.2kHz (the first voice of the mode
                           set here, else the preset's or default one; refused outside its
                           span), envelope_time 20ms or 0.05s (the smoothing time constant),
                           envelope_sensitivity 6dB or x2 (the gain), envelope_curve x2 (the
                           exponent), dry_wet_balance 30% (wet), oscillator_env_depth -50%,
                           envelope_resolution 8steps or smooth
  --preset FILE_OR_NAME    restore a preset file, a factory preset by name or an LV2 preset
                           saved by vrell (by its label) first (before --set)
  --block N                frames per render call (default 512)
  --outputs 1|2            output channels (default: as many as the input)
  --automate ID:TIME=VALUE[,TIME=VALUE...]
                           parameter changes at times of the file: each TIME a frame (44100),
                           seconds (1.5s) or milliseconds (250ms); a time between two frames
                           goes to the nearer one (an exact half to the later one); each
                           VALUE as for --set (7:0=0%,1s=100%)
  --monitor FILE           write the envelope monitor value after every block, one per line
                           ('-': standard output, when the audio goes to a file)
  --key KEY                let another recording play the envelope: the follower listens to
                           KEY (a kick, a vocal...) instead of IN, while IN is what you hear
                           under the oscillator. KEY must have IN's sample rate; it is silent
                           after its end and cut at IN's end. '-' reads it from standard
                           input (then IN must be a file). With --out-dir it keys every input
  --envelope-out FILE      also write the envelope itself, as the follower shaped it, as a
                           mono 32-bit float WAV with one value (0 to 1) for every frame of IN,
                           e.g. to drive something else with it (with or without --key)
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

// The flag is false for bypass and quiet, which the code only tests with has; the entries with
// true carry a value, fetched with last or all.
const std::vector<OptionDescriptor> kOptions = {
    {"component", true, "--component build/shell/OrvaneVrell.component"},
    {"set", true, "--set \"Dry/Wet Balance=0.5\""},
    {"preset", true, "--preset my.aupreset"},
    {"block", true, "--block 512"},
    {"outputs", true, "--outputs 2"},
    {"automate", true, "--automate 7:0=0,1.5s=1"},
    {"monitor", true, "--monitor monitor.txt"},
    {"key", true, "--key kick.wav"},
    {"envelope-out", true, "--envelope-out envelope.wav"},
    {"bypass", false, ""},
    {"tail", true, "--tail 1.5"},
    {"format", true, "--format wav24"},
    {"out-dir", true, "--out-dir rendered"},
    {"jobs", true, "--jobs 4"},
    {"quiet", false, ""},
};

// What the command line asked for, before any component is opened. parseSettings fills it and the
// rest of the run reads it through const references, so the worker threads can share one copy
// without a lock.
struct Settings {
    // Parallel to outputs: index i in both is one render job, and results in renderCommand uses
    // the same index.
    std::vector<std::string> inputs;
    std::vector<std::string> outputs; // one per input
    std::string monitorPath;
    std::string keyPath;      // empty: the follower hears the input
    std::string envelopePath; // empty: no envelope file
    std::uint32_t block = 512;
    // 0 means that --outputs was not given; renderFile then takes the channel count of each input.
    unsigned outputChannels = 0;
    bool bypass = false;
    double tailSeconds = 0;
    OutputFormat format = defaultOutputFormat();
    // Changed only by --out-dir; a single file is rendered on the calling thread.
    unsigned jobs = 1;
    bool batch = false;
    std::string presetPath;
    std::vector<Assignment> sets;
    std::vector<Automation> automation;
};

// What every file shares once the component is open.
struct Prepared {
    // Borrowed from renderCommand, whose local component outlives the renders. Each file makes its
    // own Instance from it.
    const Component* component = nullptr; // the one the files render through
    std::vector<ParameterInfo> parameters;
    std::vector<AUChannelInfo> channels;
    std::vector<ResolvedAssignment> sets;
    std::vector<ResolvedAutomation> automation; // scheduled at each file's rate
    // Null when no --preset was given. When the key component is in use it already holds the
    // version converted for that component's subtype.
    CFOwned<CFDictionaryRef> preset;
    // A key read from standard input for several files is read once and shared.
    std::optional<Audio> key;
    // Needed to turn automated frequencies in Hz into parameter values, since their meaning
    // depends on the mode.
    float mode = 0; // the oscillator mode the sets leave
    // The rates already warned of aliasing: once for the run, not for every file.
    mutable std::mutex warnedLock;
    // Mutable because workers see Prepared as const. This set is the one part of it that they
    // change, so it is touched only under warnedLock.
    mutable std::set<double> warnedRates;
};

// 44100 as "44100 Hz", 22050.5 as "22050.5 Hz".
std::string describeRate(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g Hz", rate);
    return text;
}

// The last path component without its last extension: "a/b.tar.gz" gives "b.tar". A name whose
// only dot comes first, such as ".take", is kept whole, so the result is not empty for it. Without
// a slash, npos + 1 wraps to 0 and the search starts at the beginning.
std::string stem(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Like mkdir without -p: the folder's parent must be there, so that a typing mistake in the
// path is not silently turned into a tree of new folders.
void makeOutputDirectory(const std::string& dir) {
    if (isDirectory(dir)) return;
    struct stat st {};
    // isDirectory has already said no, so a stat that succeeds means that something else occupies
    // the name. This gives a clearer message than the one mkdir would lead to.
    if (stat(dir.c_str(), &st) == 0)
        throw UserError("--out-dir '" + dir + "' exists but is not a directory");
    // The process umask still narrows the mode 0777. ENOENT here points to a missing parent, hence
    // the extra hint for that error alone.
    if (mkdir(dir.c_str(), 0777) != 0)
        throw UserError("cannot create --out-dir '" + dir + "': " + std::strerror(errno) +
                        (errno == ENOENT ? "; its parent folder must exist (mkdir -p '" + dir +
                                               "' makes the whole path)"
                                         : std::string()));
}

// No output of the run may be any of its inputs, under any name: the same file (device and
// inode), or the same place once links and spellings are resolved for one not there yet.
// The key is an input too, and the envelope file an output.
void refuseOutputsOntoInputs(const Settings& s) {
    // The inputs come first and the key last, so an index below s.inputs.size() identifies an
    // input and the index equal to it identifies the key. The error text relies on this order.
    std::vector<std::string> sources = s.inputs;
    if (!s.keyPath.empty()) sources.push_back(s.keyPath);
    std::vector<std::string> inputs;
    // Resolved once here rather than for every output. Standard input gets a placeholder so that
    // inputs[i] still belongs to sources[i]; the loop below skips it before comparing.
    for (const auto& in : sources)
        inputs.push_back(in == "-" ? std::string() : resolvedOutputPath(in));
    std::vector<std::string> outputs = s.outputs;
    if (!s.envelopePath.empty()) outputs.push_back(s.envelopePath);
    // Every output is compared with every source, not just with its own: in a batch, the output of
    // one file could otherwise replace another file that is still waiting to be read.
    for (const auto& out : outputs) {
        if (out == "-") continue;
        const std::string resolved = resolvedOutputPath(out);
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string& in = sources[i];
            if (in == "-") continue;
            if (in == out || sameFile(in, out) || inputs[i] == resolved)
                throw UserError("output '" + out + "' is the " +
                                (i < s.inputs.size() ? "input" : "--key") + " file '" + in +
                                "'; vrell never overwrites an input, choose another name" +
                                (s.batch && out != s.envelopePath ? " or another --out-dir" : ""));
        }
    }
}

// Turns the parsed arguments into Settings and throws UserError on the first one it refuses.
// Options common to both modes are read first, then those of --out-dir or of the single-file form.
// Apart from creating the output folder, it only inspects paths and terminals; no audio is opened
// here.
Settings parseSettings(const ParsedArgs& args) {
    Settings s;
    // This bounds the value to 1 through 1048576 frames only. Whether the effect takes that many
    // in one call is settled later by checkBlockSize, which needs an instance.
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
    // Remembered because an explicit --format wins over the extension of OUT, and because
    // checkExtensionMatches is told which of the two chose the format.
    const bool formatGiven = args.has("format");
    if (formatGiven) s.format = parseOutputFormat(args.last("format"));
    s.presetPath = args.last("preset");
    s.monitorPath = args.last("monitor");
    s.keyPath = args.last("key");
    s.envelopePath = args.last("envelope-out");
    // An empty value would otherwise look the same as no --key at all, and the render would
    // quietly follow the input instead. The same reasoning applies to --envelope-out below.
    if (args.has("key") && s.keyPath.empty())
        throw UserError("--key needs the name of the recording the envelope should follow");
    if (args.has("envelope-out") && s.envelopePath.empty())
        throw UserError("--envelope-out needs a file name");
    if (s.envelopePath == "-")
        throw UserError("--envelope-out writes a WAV file and needs a file name, not '-'");
    // Checked for both modes, since a batch may also take its key from standard input. Without it
    // the program would sit waiting for someone to type audio.
    if (s.keyPath == "-" && isatty(STDIN_FILENO))
        throw UserError("standard input is a terminal; pipe the key in (vrell render IN OUT "
                        "--key - < key.wav) or give its name");
    // Only the syntax is read here. Names and units are resolved in renderCommand, once the
    // parameters of the component and the mode are known.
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
        // The folder exists from here on, so refuseOutputsOntoInputs at the end resolves output
        // paths inside a real directory.
        makeOutputDirectory(dir);
        if (args.positional.empty())
            throw UserError("vrell render --out-dir needs at least one input file");
        if (!s.monitorPath.empty())
            throw UserError("--monitor writes one file and cannot be used with --out-dir; render "
                            "that file on its own");
        if (!s.envelopePath.empty())
            throw UserError("--envelope-out writes one file and cannot be used with --out-dir; "
                            "render that file on its own");
        // hardware_concurrency may return 0 when the count is unknown, which would be below the
        // minimum of 1 that --jobs accepts.
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        s.jobs = static_cast<unsigned>(
            parseUnsigned(args.last("jobs", std::to_string(cores)), "--jobs", 1, 256));
        // Dropping folders and extensions can make names collide: a/kick.wav and b/kick.aiff both
        // have the stem "kick". Two workers would then write the same destination, so the second
        // insertion is refused.
        std::set<std::string> names;
        for (const auto& in : args.positional) {
            if (in == "-")
                throw UserError("standard input ('-') cannot be one of several inputs; render "
                                "it on its own as 'vrell render - OUT'");
            // The extension comes from the format, whether given or default, never from the input:
            // in a batch there is no OUT name to choose it by.
            std::string out = dir + "/" + stem(in) + s.format.extension;
            if (!names.insert(out).second)
                throw UserError("two inputs would both be written to '" + out +
                                "'; rename one or render them separately");
            s.inputs.push_back(in);
            s.outputs.push_back(out);
        }
    } else {
        if (args.has("jobs"))
            throw UserError("--jobs only applies with --out-dir DIR and several inputs");
        // Exactly two names. A third is refused rather than ignored, as it usually means that
        // several inputs were meant, and the message points to --out-dir.
        if (args.positional.size() != 2)
            throw UserError(
                std::string(args.positional.size() < 2 ? "vrell render needs IN and OUT"
                                                       : "vrell render takes one IN and one OUT") +
                "; to render several files give --out-dir DIR (see 'vrell render --help')");
        s.inputs.push_back(args.positional[0]);
        s.outputs.push_back(args.positional[1]);
        // Standard output has no extension to go by, so there the format stays the given one or
        // the default.
        if (s.outputs[0] != "-") {
            if (!formatGiven) s.format = outputFormatFor(s.outputs[0]);
            checkExtensionMatches(s.outputs[0], s.format, formatGiven);
        }
        // As compressors do: audio is neither typed in nor shown on a terminal.
        if (s.inputs[0] == "-" && s.keyPath == "-")
            throw UserError("standard input can feed IN or --key, not both; give one of them "
                            "as a file name");
        if (s.inputs[0] == "-" && isatty(STDIN_FILENO))
            throw UserError("standard input is a terminal; pipe a file in (vrell render - OUT "
                            "< in.wav) or give its name");
        if ((s.outputs[0] == "-" || s.monitorPath == "-") && isatty(STDOUT_FILENO))
            throw UserError("standard output is a terminal; redirect it (vrell render IN - > "
                            "out.wav) or give a file name");
        // Must come before the next test: there the two equal names '-' would also match, but with
        // a message about files that does not fit.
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
        // Names are compared as typed first, then as files on disk, then as resolved paths. The
        // last form also finds two spellings of one file that does not exist yet.
        if (!s.envelopePath.empty() && !s.monitorPath.empty() && s.monitorPath != "-" &&
            (s.envelopePath == s.monitorPath || sameFile(s.envelopePath, s.monitorPath) ||
             resolvedOutputPath(s.envelopePath) == resolvedOutputPath(s.monitorPath)))
            throw UserError("--envelope-out and --monitor must be two files");
        if (!s.envelopePath.empty() && s.outputs[0] != "-" &&
            (s.envelopePath == s.outputs[0] ||
             resolvedOutputPath(s.envelopePath) == resolvedOutputPath(s.outputs[0])))
            throw UserError("--envelope-out '" + s.envelopePath +
                            "' must be a file of its own, not the output");
    }
    // Runs last because both branches above have to fill inputs and outputs first.
    refuseOutputsOntoInputs(s);
    return s;
}

// The outcome of one file in a batch. message and a status other than kExitOk are set only when ok
// is false.
struct FileResult {
    bool ok = false;
    int status = kExitOk;
    std::string message;
};

// A frequency set or automated for a file whose rate cannot carry it. Once for the run when
// every file has one rate, as the warning is the same.
void warnAboutAliasing(const Settings& s, const Prepared& p, const Instance& instance,
                       const std::string& path, double sampleRate) {
    {
        // insert reports false when the rate is already there, so with three files at 48000 Hz
        // only the first to arrive goes on. The braces release the lock before the instance is
        // queried and warnings are printed.
        const std::lock_guard<std::mutex> hold(p.warnedLock);
        if (!p.warnedRates.insert(sampleRate).second) return;
    }
    // With several inputs the message names the file that first had this rate; with one input the
    // name would add nothing.
    const std::string where = s.inputs.size() > 1 ? " for '" + path + "'" : std::string();
    // Read back from the instance, so it reflects the preset and the sets together. The caller
    // must therefore have applied both before calling.
    const float mode = instance.parameter(kParamOscillatorMode);
    warnIfAliasing(instance.parameter(kParamOscillatorFrequency), mode, sampleRate,
                   "the frequency" + where);
    // The break leaves only the inner loop: one warning per automation is enough, however many of
    // its points are too high, while later automations are still examined.
    for (const auto& a : p.automation)
        if (a.id == kParamOscillatorFrequency)
            for (const auto& point : a.points)
                if (warnIfAliasing(point.value, mode, sampleRate, "--automate" + where)) break;
}

// One file through its own instance, a block at a time: read, render, write. Output files
// are created before rendering so that an unwritable destination fails fast, and published
// together only when everything succeeded.
void renderFile(const Settings& s, const Prepared& p, size_t index, Progress* progress) {
    // Runs on a worker thread in a batch and on the main thread otherwise. Everything it changes
    // is local, apart from the set of warned rates and the progress bar, both guarded by locks.
    // Failures leave as exceptions; renderCaught turns them into a FileResult for a batch.
    const std::string& inPath = s.inputs[index];
    AudioReader input(inPath);
    const unsigned outputs = s.outputChannels ? s.outputChannels : input.channelCount();
    // Checked before any output is created, so an unsupported layout leaves no file behind. The
    // hint depends on whether the user chose the output count or it was taken from the input.
    if (!channelTableAccepts(p.channels, static_cast<int>(input.channelCount()),
                             static_cast<int>(outputs)))
        throw UserError("input '" + input.path() + "' has " + std::to_string(input.channelCount()) +
                        " channel(s) and " + std::to_string(outputs) +
                        " output(s) were asked for; the effect accepts " +
                        describeChannelTable(p.channels) +
                        (s.outputChannels ? "; change --outputs" : "; add --outputs 2"));
    const std::string protect = inPath == "-" ? std::string() : inPath;
    // The key is checked before any output exists, so a refused key leaves nothing behind.
    std::optional<AudioReader> keyReader;
    // With a key, exactly one of keyAudio and keyReader is set. The shared recording is only
    // pointed to, so all workers can use it; a key in a file is opened anew for each input, giving
    // each render its own read position.
    const Audio* keyAudio = p.key ? &*p.key : nullptr;
    if (!s.keyPath.empty() && keyAudio == nullptr) keyReader.emplace(s.keyPath);
    if (!s.keyPath.empty()) {
        const double keyRate = keyAudio ? keyAudio->sampleRate : keyReader->sampleRate();
        // The rates must be equal, as the key is paired with the input frame by frame and nothing
        // here resamples it. In a batch this is decided per file, so one input at 48000 Hz can
        // fail while those at the key's 44100 Hz go through.
        if (keyRate != input.sampleRate())
            throw UserError("the key '" + (s.keyPath == "-" ? "standard input" : s.keyPath) +
                            "' is at " + describeRate(keyRate) + " and the input '" + input.path() +
                            "' at " + describeRate(input.sampleRate()) +
                            "; the key must have the input's rate (resample it to " +
                            describeRate(input.sampleRate()) + ")");
    }
    // Rounded to the nearest frame: 1.5 seconds at 44100 Hz is 66150 frames.
    const auto tailFrames =
        static_cast<std::uint64_t>(std::llround(s.tailSeconds * input.sampleRate()));
    // The length of the audio output including the tail: 441000 input frames and a tail of 66150
    // give 507150. It is only as good as the claim of the input, which is why lengthKnown goes
    // along with it to the writer.
    const std::uint64_t expected = input.claimedFrames() + tailFrames;
    AtomicFile out(s.outputs[index], protect);
    AudioWriter writer(out, s.format, input.sampleRate(), outputs, expected, input.lengthKnown());
    std::unique_ptr<AtomicFile> monitor;
    std::unique_ptr<BufferedWriter> monitorText;
    // The file is declared before the writer that refers to it. Locals are destroyed in reverse
    // order, so the writer goes first; the same order holds for out and writer and for the
    // envelope pair.
    if (!s.monitorPath.empty()) {
        monitor = std::make_unique<AtomicFile>(s.monitorPath, protect);
        monitorText = std::make_unique<BufferedWriter>(*monitor);
    }

    std::unique_ptr<AtomicFile> envelope;
    std::unique_ptr<AudioWriter> envelopeWriter;
    if (!s.envelopePath.empty()) {
        envelope = std::make_unique<AtomicFile>(s.envelopePath, protect);
        // One channel and the default format whatever --format says. The length leaves out the
        // tail, because the envelope has one value per frame of the input.
        envelopeWriter =
            std::make_unique<AudioWriter>(*envelope, defaultOutputFormat(), input.sampleRate(), 1,
                                          input.claimedFrames(), input.lengthKnown());
    }

    // A fresh instance per file, so no envelope or oscillator state carries over from one file to
    // the next and parallel renders do not share one.
    Instance instance(*p.component);
    // The preset goes in first so that the --set values below override it; the other way round it
    // would undo them.
    if (p.preset) applyPreset(instance, p.preset.get(), s.presetPath, false);
    for (const auto& a : p.sets)
        instance.setParameter(a.info->id, a.value);
    warnAboutAliasing(s, p, instance, input.path(), input.sampleRate());

    // The job borrows everything: its pointers and the references captured by its callbacks lead
    // to locals of this function. It must not be kept beyond the renderThrough call.
    RenderJob job;
    job.reader = &input;
    job.outputs = outputs;
    job.blockSize = s.block;
    job.tailFrames = tailFrames;
    job.bypass = s.bypass;
    // Times are turned into frames here rather than once for the run, as they depend on the rate:
    // 1.5s is frame 66150 at 44100 Hz but 72000 at 48000 Hz.
    job.automation = scheduleAutomation(p.automation, input.sampleRate());
    job.monitor = monitor != nullptr;
    job.key = keyAudio;
    job.keyReader = keyReader ? &*keyReader : nullptr;
    // An envelope file without --key still goes through the key component, which then needs
    // something to follow: the input serves as its own key.
    job.keyFromInput = s.keyPath.empty() && envelopeWriter != nullptr;
    job.envelope = envelopeWriter != nullptr;
    if (envelopeWriter)
        job.envelopeSink = [&envelopeWriter](const std::vector<std::vector<float>>& values,
                                             UInt32 frames) {
            envelopeWriter->write(values, frames);
        };
    job.sink = [&writer](const std::vector<std::vector<float>>& channels, UInt32 frames) {
        writer.write(channels, frames);
    };
    if (monitorText)
        job.monitorSink = [&monitorText](float v) {
            char line[32];
            // Nine significant digits are enough to recover a float exactly. The longest such
            // text, with sign and exponent, fits well within 32 characters.
            std::snprintf(line, sizeof line, "%.9g\n", static_cast<double>(v));
            monitorText->append(line);
        };
    if (progress)
        job.progress = [progress](std::uint64_t done, std::uint64_t total) {
            // Scaled to thousandths to match the total of 1000 given to Progress: 22050 of 44100
            // frames becomes 500, drawn as 50%. A total of zero is reported as complete instead of
            // being divided by.
            progress->update(total ? static_cast<size_t>(done * 1000 / total) : 1000);
        };
    // When the length is not known beforehand, expected is no basis for calling an event late, so
    // no warning is given.
    if (input.lengthKnown()) {
        // Events are in frame order: those past the end are the last ones.
        const auto late =
            std::find_if(job.automation.begin(), job.automation.end(),
                         [&](const ScheduledValue& v) { return v.frame >= expected; });
        // Frames count from 0, so with 507150 expected frames the last one is 507149 and an event
        // at 507150 is already late. The distance from the first late event to the end is the
        // number of events that will not be applied.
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
    // All reading, rendering and writing through the callbacks happens inside this call. Damage in
    // the input or the key is asked about afterwards, once the files have been read.
    renderThrough(instance, job);
    if (!input.damage().empty()) warn(input.damage());
    if (keyReader && !keyReader->damage().empty()) warn(keyReader->damage());
    writer.finish();
    if (envelopeWriter) envelopeWriter->finish();
    // Taken after finish, when the final size has settled the container. It is compared with the
    // requested format at the end, to report a WAV that became RF64.
    const std::string writtenAs = writer.writtenAs();
    // Lines still held in the buffer have to reach the file before prepare completes it.
    if (monitorText) monitorText->flush();
    // Both complete before either appears: a full disk on one leaves neither.
    out.prepare();
    if (monitor) monitor->prepare();
    if (envelope) envelope->prepare();
    out.publish();
    if (monitor) monitor->publish();
    if (envelope) envelope->publish();

    // A warning and not a failure: the files are already published at this point. The wording
    // follows the format, since a float file keeps such values while the others get 0.
    if (writer.nonFiniteSamples() > 0)
        warn("the effect produced " + std::to_string(writer.nonFiniteSamples()) +
             (writer.nonFiniteSamples() == 1 ? " non-finite sample" : " non-finite samples") +
             " (NaN or infinity) in '" + out.destination() + "', the first at frame " +
             std::to_string(writer.firstNonFiniteFrame()) +
             (writer.keepsNonFinite() ? "; kept as they are in the float file"
                                      : "; written as 0, which the format can hold") +
             "; look for NaN or infinite samples in '" + input.path() + "'");
    if (writtenAs != s.format.description)
        warn("'" + out.destination() + "' holds more than 4 GiB of audio and was written as " +
             writtenAs);
}

// The component refuses a maximum block above its own limit, which it does not publish; an
// unused instance finds it, so that too large a --block is the user's error, said up front.
void checkBlockSize(Instance& probe, std::uint32_t block) {
    UInt32 accepted = 0;
    // Starts from the size the component already has, which serves as the known good lower end of
    // the search below.
    check(probe.get(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, accepted),
          "reading the maximum frames per slice");
    // A block within the current size needs no change. Otherwise the size is tried directly, and
    // the search runs only if the component refuses it.
    if (block <= accepted || probe.set(kAudioUnitProperty_MaximumFramesPerSlice,
                                       kAudioUnitScope_Global, 0, block) == noErr)
        return;
    UInt32 refused = block;
    // Bisection: accepted is a size that works and refused one that does not, until they are
    // neighbours. With 4096 accepted, 10000 refused and a limit of 8192, the first middle, 7048,
    // works, the next, 8524, does not, and the search closes in on 8192. As --block is at most
    // 1048576, about twenty tries suffice.
    while (refused - accepted > 1) {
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

// The boundary for worker threads: an exception that escaped from a thread function would end the
// whole process. Caught here, it costs only the one file, and the other renders continue.
FileResult renderCaught(const Settings& s, const Prepared& p, size_t index, Progress* progress) {
    FileResult r;
    try {
        renderFile(s, p, index, progress);
        r.ok = true;
    } catch (const UserError& e) {
        // A mistake in the request keeps its own exit code; failures of the component and other
        // exceptions share the second one.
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

int renderCommand(const Arguments& argv) {
    ParsedArgs args = parseArgs("render", argv, kOptions);
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    // Set before the settings are parsed and the component is opened, so that what follows already
    // knows whether to stay quiet.
    setQuiet(args.has("quiet"));
    Settings s = parseSettings(args);

    // Opened only after all settings have been accepted, so a mistyped option is reported without
    // loading the effect.
    Component effect(locateComponent(args.last("component")));
    // A key, or the envelope as a file, is the key component's: with the input as its key when
    // only the envelope is asked for, which renders the plain effect's audio bit for bit.
    std::optional<Component> keyed;
    if (!s.keyPath.empty() || !s.envelopePath.empty()) keyed.emplace(effect.keyComponent());
    // Everything from here on renders through this one. effect is still needed below for reading
    // the preset, which is then converted if the key component is in use.
    const Component& component = keyed ? *keyed : effect;
    Prepared p;
    p.component = &component;
    {
        // Parameters and channel layouts are the same for every file, so they are read once. The
        // probe may be left with a changed block size after the search, which does no harm because
        // it never renders and is gone at the end of this scope.
        Instance probe(component);
        p.parameters = probe.parameters();
        p.channels = probe.channelTable();
        checkBlockSize(probe, s.block);
    }
    // Stays empty without a preset, which tells the resolving functions below to fall back on the
    // default mode.
    std::optional<float> presetMode;
    if (!s.presetPath.empty()) {
        p.preset = readAnyPreset(effect, s.presetPath);
        if (keyed)
            p.preset = presetForSubtype(p.preset.get(), keyed->description().componentSubType);
        // Once for the run, not once per file; a refusal shows here too, before any output.
        Instance probe(component);
        // Applying the preset to a spare instance also reveals the mode it selects, which is
        // needed before any frequency in Hz can be resolved.
        applyPreset(probe, p.preset.get(), s.presetPath);
        presetMode = probe.parameter(kParamOscillatorMode);
    }
    // Frequencies in Hz are of the mode that plays: the one set here, else the preset's.
    p.sets = resolveAssignments(s.sets, p.parameters, presetMode);
    // The order matters: the sets are resolved first, they decide the mode, and the automation is
    // then read in that mode. Hz values automated under another mode would give different
    // parameter values.
    p.mode = settingsMode(p.sets, p.parameters, presetMode);
    p.automation = resolveAutomation(s.automation, p.parameters, p.mode);

    // Standard input can be consumed only once, but each file of the batch needs the key from its
    // start, so it is held in memory. A single render streams it through keyReader instead.
    if (s.batch && s.keyPath == "-") p.key = readAudioFile("-");

    // Errors of a single render are not caught here but passed to the caller, unlike those of a
    // batch.
    if (!s.batch) {
        {
            Progress progress(s.inputs[0] == "-" ? "standard input" : s.inputs[0], 1000, quiet());
            // With no visible bar a null pointer is passed, and renderFile then installs no
            // progress callback at all.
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

    // Sized in full before the threads start and not resized afterwards, so each worker can write
    // its own element without a lock.
    std::vector<FileResult> results(s.inputs.size());
    {
        // next hands out the files and finished counts those done. They differ while renders are
        // running, and files may finish in another order than they were started.
        std::atomic<size_t> next{0}, finished{0};
        Progress progress(std::to_string(s.inputs.size()) + " files", s.inputs.size(), quiet());
        auto worker = [&] {
            // fetch_add returns the old value, so no two workers get the same index. With three
            // files, the workers take 0, 1 and 2 between them, and each stops on receiving 3 or
            // more. A slow file holds up only its own worker.
            for (size_t i; (i = next.fetch_add(1)) < s.inputs.size();) {
                results[i] = renderCaught(s, p, i, nullptr);
                // The bar counts finished files, failed ones included, so it reaches 100% either
                // way. Progress within a file is not shown, which is why renderCaught gets a null
                // pointer.
                progress.update(finished.fetch_add(1) + 1);
            }
        };
        std::vector<std::thread> threads;
        // More threads than files would find nothing to do: 8 jobs for 5 files start 5 threads.
        const unsigned count = std::min<unsigned>(s.jobs, static_cast<unsigned>(s.inputs.size()));
        for (unsigned t = 0; t < count; ++t)
            threads.emplace_back(worker);
        // Joined before this scope ends, because the workers hold references to its counters and
        // the bar. Joining also makes their results visible to this thread.
        for (auto& t : threads)
            t.join();
    }

    int status = kExitOk;
    size_t failed = 0;
    // Reported after all renders and in the order of the command line, so the list does not depend
    // on which file finished first.
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].ok) {
            if (!quiet())
                std::printf("ok      %s -> %s\n", s.inputs[i].c_str(), s.outputs[i].c_str());
        } else {
            ++failed;
            // One failure is enough for a failing exit code; with different kinds of failure the
            // larger code wins. Files that succeeded keep their outputs.
            status = std::max(status, results[i].status);
            std::fprintf(stderr, "failed  %s: %s\n", s.inputs[i].c_str(),
                         results[i].message.c_str());
        }
    }
    // Failures are printed even under --quiet, which silences only the lines for successful files.
    if (failed) std::fprintf(stderr, "vrell: %zu of %zu files failed\n", failed, results.size());
    return status;
}

} // namespace vrell
