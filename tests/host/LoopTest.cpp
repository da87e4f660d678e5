// The looped input of vrell live and the editor's player: what resampling leaves of a tone
// (its spectrum, measured with FFTW), the seam where the loop starts over, the cap on what
// is held, and the rates refused before anything plays.
#include "HostTestSupport.h"

#include "Errors.h"
#include "InputLoop.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vrell::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

Audio tone(double rate, double hz, double seconds, float amplitude, unsigned channels = 1) {
    Audio a;
    a.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(std::llround(rate * seconds));
    a.channels.assign(channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / rate));
        for (auto& ch : a.channels)
            ch[i] = v;
    }
    return a;
}

// The amplitude spectrum of `n` samples from `from`, through a Kaiser window (beta 20) whose
// side lobes lie far below anything measured here, scaled so that a bin-centred sine of
// amplitude A peaks at A. `bandwidth` is the window's noise bandwidth in bins: a sine's
// amplitude is the root of its lobe's summed squares over that, wherever it falls.
std::vector<double> spectrum(const std::vector<float>& x, std::size_t from, std::size_t n,
                             double& bandwidth) {
    std::vector<double> window(n);
    double sum = 0, squares = 0;
    const double beta = 20;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        window[i] =
            std::cyl_bessel_i(0.0, beta * std::sqrt(1 - t * t)) / std::cyl_bessel_i(0.0, beta);
        sum += window[i];
        squares += window[i] * window[i];
    }
    bandwidth = static_cast<double>(n) * squares / (sum * sum);
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    for (std::size_t i = 0; i < n; ++i)
        in[i] = static_cast<float>(x[from + i] * window[i]);
    fftwf_execute(plan);
    std::vector<double> magnitude(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k)
        magnitude[k] = 2 * std::hypot(out[k][0], out[k][1]) / sum;
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return magnitude;
}

double dB(double amplitude) {
    return 20 * std::log10(std::max(amplitude, 1e-20));
}

// A tone through the resampler: the wanted tone keeps its level (when it lies below the new
// Nyquist limit) and nothing else, no image of the old rate and no alias of content the new
// rate cannot hold, comes within 90 dB of the tone's level.
TEST(Loop, ResamplingLeavesNoImageOrAliasWithin90dB) {
    struct Case {
        double from, to, hz;
        bool passes; // below both Nyquist limits: the tone itself must come through
        const char* what;
    };
    const Case cases[] = {
        {44100, 48000, 15000, true, "15 kHz at 44.1 kHz on 48 kHz: its image at 18.9 kHz"},
        {96000, 48000, 30000, false, "30 kHz at 96 kHz on 48 kHz: its alias at 18 kHz"},
        {96000, 48000, 1000, true, "1 kHz at 96 kHz on 48 kHz"},
        {22050, 48000, 10000, true, "10 kHz at 22.05 kHz on 48 kHz: its image at 12.05 kHz"},
        {48000, 44100, 19000, true, "19 kHz at 48 kHz on 44.1 kHz"},
    };
    const float amplitude = 0.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Audio out = resampleLoop(tone(c.from, c.hz, 2.0, amplitude), c.to);
        ASSERT_EQ(out.sampleRate, c.to);
        ASSERT_EQ(out.frames(), static_cast<std::size_t>(2 * c.to));
        const std::size_t n = 65536;
        double bandwidth = 0;
        const std::vector<double> m =
            spectrum(out.channels[0], (out.frames() - n) / 2, n, bandwidth);
        const double binHz = c.to / static_cast<double>(n);
        const auto toneBin = static_cast<std::size_t>(std::llround(c.hz / binHz));
        // The window's main lobe spans about +-7 bins; 40 bins either side is the tone's own.
        double toneSquares = 0, worstElse = 0, worstElseHz = 0;
        for (std::size_t k = 0; k < m.size(); ++k) {
            const bool near = c.passes && k + 40 >= toneBin && k <= toneBin + 40;
            if (near) {
                toneSquares += m[k] * m[k];
            } else if (m[k] > worstElse) {
                worstElse = m[k];
                worstElseHz = static_cast<double>(k) * binHz;
            }
        }
        if (c.passes) {
            EXPECT_NEAR(dB(std::sqrt(toneSquares / bandwidth)), dB(amplitude), 0.05);
        }
        EXPECT_LT(dB(worstElse), dB(amplitude) - 90)
            << "strongest other component at " << worstElseHz << " Hz";
    }
}

// The loop is resampled as one period of a periodic signal: a tone with a whole number of
// cycles in the loop comes out as the same tone at the new rate everywhere, its first and
// last frames included, so the loop starts over without a click.
TEST(Loop, ResampledLoopJoinsItsEndToItsStart) {
    const Audio out = resampleLoop(tone(44100, 1000, 1.0, 0.5f, 2), 48000);
    ASSERT_EQ(out.channelCount(), 2u);
    ASSERT_EQ(out.frames(), 48000u);
    for (const auto& ch : out.channels) {
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < ch.size(); ++i) {
            const double want = 0.5 * std::sin(2 * kPi * 1000 * static_cast<double>(i) / 48000);
            if (std::abs(ch[i] - want) > worst) {
                worst = std::abs(ch[i] - want);
                at = i;
            }
        }
        EXPECT_LT(worst, 1e-4) << "at frame " << at << " of " << ch.size();
    }
}

// What a loop holds: the file's beginning up to the cap (said to be cut), mixed to the
// channels asked for; and a resampled loop never past the cap either.
TEST(Loop, HoldsAtMostTheCapMixedToTheChannelsAskedFor) {
    TempDir dir;
    Audio file = testSignal(2, 3000, 48000, 3);
    writeFloatWav(dir / "in.wav", file);

    const LoopInput whole = readLoop(dir / "in.wav");
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(cutNote(whole, "in.wav"), "");
    EXPECT_EQ(firstDifference(whole.audio, file), "");

    const LoopInput cut = readLoop(dir / "in.wav", 2, 1000);
    EXPECT_TRUE(cut.cut);
    EXPECT_NE(cutNote(cut, "in.wav").find("in.wav"), std::string::npos);
    ASSERT_EQ(cut.audio.frames(), 500u);
    for (unsigned c = 0; c < 2; ++c)
        EXPECT_TRUE(std::equal(cut.audio.channels[c].begin(), cut.audio.channels[c].end(),
                               file.channels[c].begin()));

    const LoopInput mono = readLoop(dir / "in.wav", 1);
    ASSERT_EQ(mono.audio.channelCount(), 1u);
    for (std::size_t i = 0; i < file.frames(); i += 97)
        EXPECT_EQ(mono.audio.channels[0][i], (file.channels[0][i] + file.channels[1][i]) / 2.0f);

    Audio one = file;
    one.channels.resize(1);
    writeFloatWav(dir / "mono.wav", one);
    const LoopInput doubled = readLoop(dir / "mono.wav", 2);
    ASSERT_EQ(doubled.audio.channelCount(), 2u);
    EXPECT_EQ(doubled.audio.channels[0], one.channels[0]);
    EXPECT_EQ(doubled.audio.channels[1], one.channels[0]);

    // Up to 96 kHz the loop would double; the cap keeps it at 2000 samples.
    const Audio up = resampleLoop(whole.audio, 96000, 4000);
    EXPECT_EQ(up.frames(), 2000u);
}

// A file at a rate no recording has is refused before anything is held or played, by the
// helper and by both commands that loop a file.
TEST(Loop, RefusesAbsurdRatesWithAMessage) {
    TempDir dir;
    const struct {
        double rate;
        bool accepted;
    } rates[] = {{1, false}, {999, false}, {1000, true}, {768000, true}, {1000000, false}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        const std::string path = dir / "in.wav";
        writeFloatWav(path, testSignal(1, 2000, r.rate));
        if (r.accepted) {
            EXPECT_EQ(readLoop(path).audio.frames(), 2000u);
            continue;
        }
        try {
            readLoop(path);
            ADD_FAILURE() << "accepted";
        } catch (const UserError& e) {
            EXPECT_NE(std::string(e.what()).find("1000 Hz to 768000 Hz"), std::string::npos)
                << e.what();
        }
    }
    writeFloatWav(dir / "slow.wav", testSignal(1, 2000, 1));
    for (const char* command : {"editor", "live"}) {
        SCOPED_TRACE(command);
        const RunResult r =
            runVrell({command, "--input", dir / "slow.wav", "--component", componentPath()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("is at 1 Hz"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace vrell::test
