// Reading a loop in blocks up to its cap, and resampling it through libsoxr in blocks, so
// that neither step holds more than the loop itself and a block of working space.
#include "InputLoop.h"

#include "Errors.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

namespace vrell {
namespace {

// Turns an audio file into a bounded loop in memory and converts that loop to a playing rate.
// readLoop checks the rate, then appends block after block to one buffer per output channel until
// the file ends or the cap is reached, and cutNote words the case where the file went on.
// resampleLoop pushes a loop through soxr in three feeds and a flush, while Collector trims the
// run-in and stops at the target length. checkLoopRate guards both paths, and a soxr failure
// surfaces as a UserError.
constexpr std::size_t kBlock = 1 << 16;

// Stream formatting keeps six significant digits and drops trailing zeros, so 48000.0 reads
// "48000" and 44100.5 keeps its fraction.
std::string rateText(double rate) {
    std::ostringstream s;
    s << rate;
    return s.str();
}

// A soxr error is a C string, null on success, which is why it can be appended to the message
// directly.
void checkSoxr(soxr_error_t error) {
    if (error != nullptr) throw UserError(std::string("cannot resample the input: ") + error);
}

// Lets unique_ptr free the resampler on every way out of resampleLoop, including a throw from
// checkSoxr.
struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};

// Collects the resampler's output, dropping the first `skip` frames (those that belong to
// the run-in) and keeping at most `keep`.
class Collector {
  public:
    Collector(std::vector<std::vector<float>>& out, std::size_t skip, std::size_t keep)
        : out_(out), skip_(skip), keep_(keep) {}
    // Channel 0 speaks for them all, since take() appends the same number of frames to each; there
    // must be at least one channel.
    bool full() const { return out_[0].size() >= keep_; }
    void take(const std::vector<std::vector<float>>& block, std::size_t frames) {
        // The skip may span several blocks: with 100 to skip and blocks of 60, the first call
        // drops 60, the second drops 40 and keeps 20.
        std::size_t from = std::min(skip_, frames);
        skip_ -= from;
        // The subtraction cannot wrap below zero, because no call lets the output grow past keep_;
        // once full, n is 0.
        const std::size_t n = std::min(frames - from, keep_ - out_[0].size());
        for (std::size_t c = 0; c < out_.size(); ++c)
            out_[c].insert(out_[c].end(), block[c].begin() + static_cast<std::ptrdiff_t>(from),
                           block[c].begin() + static_cast<std::ptrdiff_t>(from + n));
    }

  private:
    std::vector<std::vector<float>>& out_;
    // skip_ counts down as frames are dropped; keep_ stays fixed.
    std::size_t skip_, keep_;
};

} // namespace

void checkLoopRate(double rate, const std::string& what) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // Both limits are allowed.
    if (!(rate >= kLoopMinRate && rate <= kLoopMaxRate)) {
        throw UserError(what + " is at " + rateText(rate) + " Hz; a looped input plays from " +
                        rateText(kLoopMinRate) + " Hz to " + rateText(kLoopMaxRate) +
                        " Hz (resample it first, e.g. 'sox IN -r 48000 OUT')");
    }
}

std::string cutNote(const LoopInput& loop, const std::string& path) {
    if (!loop.cut) return {};
    // Taken from the frames held, not the file's claimed length. At three significant digits,
    // 16777216 frames at 48000 Hz read "350 s".
    const double seconds = static_cast<double>(loop.audio.frames()) / loop.audio.sampleRate;
    std::ostringstream s;
    s.precision(3);
    s << "input '" << path << "' is longer than a loop holds (" << kLoopMaxSamples
      << " samples); its first " << seconds << " s play round and round";
    return s.str();
}

LoopInput readLoop(const std::string& path, unsigned channels, std::size_t maxSamples) {
    AudioReader reader(path, 2);
    checkLoopRate(reader.sampleRate(), "input '" + reader.path() + "'");
    const unsigned inChannels = reader.channelCount();
    const unsigned outChannels = channels == 0 ? inChannels : channels;
    // The cap counts samples over all output channels, so 2^25 samples in stereo are 16777216
    // frames. At least one frame is allowed, even when maxSamples is below the channel count.
    const std::size_t maxFrames = std::max<std::size_t>(1, maxSamples / outChannels);

    LoopInput loop;
    loop.fileFrames = reader.claimedFrames();
    loop.audio.sampleRate = reader.sampleRate();
    loop.audio.channels.resize(outChannels);
    // The claimed length may be an estimate: the cap limits what a large claim can reserve, and
    // the vectors still grow if the claim was short.
    for (auto& ch : loop.audio.channels)
        ch.reserve(std::min<std::uint64_t>(maxFrames, reader.claimedFrames()));
    std::vector<std::vector<float>> block(inChannels, std::vector<float>(kBlock));
    std::size_t held = 0;
    while (held < maxFrames) {
        // Asks for no more than the block holds or the cap leaves, so held can reach maxFrames but
        // not pass it.
        const std::size_t n = reader.read(block, std::min(kBlock, maxFrames - held));
        if (n == 0) break;
        for (unsigned c = 0; c < outChannels; ++c) {
            std::vector<float>& dst = loop.audio.channels[c];
            // Mixing to one channel averages rather than sums, so the result cannot exceed the
            // loudest input: 1.0 and 0.0 give 0.5.
            if (outChannels == 1 && inChannels > 1) {
                for (std::size_t i = 0; i < n; ++i) {
                    float sum = 0;
                    for (const auto& ch : block)
                        sum += ch[i];
                    dst.push_back(sum / static_cast<float>(inChannels));
                }
            } else {
                // Output channels beyond the input's repeat its last one, so mono into two reads
                // channel 0 twice. Going from six to two takes the first two and leaves the others
                // out.
                const auto& src = block[std::min(c, inChannels - 1)];
                dst.insert(dst.end(), src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n));
            }
        }
        held += n;
    }
    if (held == 0) throw UserError("input '" + reader.path() + "' has no audio to play");
    // Reading one more frame tells a file that exactly fills the cap from one that goes on. It
    // overwrites the block, whose contents are already copied.
    loop.cut = held == maxFrames && reader.read(block, 1) > 0;
    return loop;
}

Audio resampleLoop(const Audio& loop, double rate, std::size_t maxSamples) {
    // Returns ahead of the rate check and of soxr; the padding below relies on the loop having at
    // least one frame.
    if (loop.sampleRate == rate || loop.frames() == 0) return loop;
    checkLoopRate(rate, "the playing rate");
    const auto channels = loop.channelCount();
    const std::size_t frames = loop.frames();
    const double ratio = rate / loop.sampleRate;
    // The length the two rates dictate: 44100 frames from 44100 Hz to 48000 Hz make 48000. The
    // inner max keeps the upper bound at 1 or more, as std::clamp needs bounds in order.
    const std::size_t keep =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::llround(frames * ratio)), 1,
                                std::max<std::size_t>(1, maxSamples / channels));

    soxr_error_t error = nullptr;
    // The _S formats are split, one pointer per channel, matching how Audio stores its samples.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::unique_ptr<soxr, SoxrDeleter> resampler(
        soxr_create(loop.sampleRate, rate, channels, &error, &io, &quality, &runtime));
    checkSoxr(error);

    // A run-in from the loop's end and a run-out from its start: the filter then sees the
    // loop as the periodic signal it plays as, and its start and end join without a click.
    const std::size_t pad = std::min<std::size_t>(frames, kBlock);
    // The run-in's length in output frames, which Collector drops: 65536 input frames from 44100
    // Hz to 48000 Hz become 71332.
    const auto skip = static_cast<std::size_t>(std::llround(static_cast<double>(pad) * ratio));

    Audio out;
    out.sampleRate = rate;
    out.channels.resize(channels);
    for (auto& ch : out.channels)
        ch.reserve(keep);
    // Holds a reference to out.channels, so the channels must be in place before this and out must
    // outlive it.
    Collector collector(out.channels, skip, keep);
    std::vector<std::vector<float>> block(channels, std::vector<float>(kBlock));
    std::vector<float*> outs(channels);
    for (unsigned c = 0; c < channels; ++c)
        outs[c] = block[c].data();
    std::vector<const float*> ins(channels);

    // soxr may take only part of the input when its output block fills, so each round advances by
    // what was used. Input left over once the collector is full is dropped.
    auto feed = [&](std::size_t from, std::size_t count) {
        while (count > 0 && !collector.full()) {
            for (unsigned c = 0; c < channels; ++c)
                ins[c] = loop.channels[c].data() + from;
            std::size_t used = 0, made = 0;
            checkSoxr(soxr_process(resampler.get(), ins.data(), count, &used, outs.data(), kBlock,
                                   &made));
            collector.take(block, made);
            from += used;
            count -= used;
        }
    };
    // The order matters: tail, whole loop, head. With 100000 frames, pad is 65536 and the feeds
    // cover 34464 to 99999, 0 to 99999, then 0 to 65535.
    feed(frames - pad, pad);
    feed(0, frames);
    feed(0, pad);
    while (!collector.full()) {
        std::size_t made = 0;
        // Null input tells soxr that the signal has ended, so it hands out what it still holds;
        // zero frames made means it is drained.
        checkSoxr(soxr_process(resampler.get(), nullptr, 0, nullptr, outs.data(), kBlock, &made));
        if (made == 0) break;
        collector.take(block, made);
    }
    // The resampler's last fraction of a frame, should it fall short: the loop's length is
    // what the rates make it.
    for (auto& ch : out.channels)
        ch.resize(keep, ch.empty() ? 0.0f : ch.back());
    return out;
}

} // namespace vrell
