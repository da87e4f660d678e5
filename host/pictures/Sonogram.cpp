// The output's level over time and frequency, through FFTW's single-precision real transform.
#include "host/pictures/Sonogram.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>

namespace vrell {

// Accurate to one bin, with no interpolation; of equally loud bins the lowest wins. Rounding up
// keeps the search from starting below fromHertz: for 100 Hz and bins 10.77 Hz apart it starts at
// bin 10, 107.7 Hz. A column past the end throws std::out_of_range.
double Sonogram::peakHertz(size_t column, double fromHertz) const {
    const auto& bins = columns.at(column);
    const auto first =
        std::min(bins.size(), static_cast<size_t>(std::ceil(fromHertz / binHertz())));
    const auto loudest = std::max_element(bins.begin() + static_cast<long>(first), bins.end());
    return static_cast<double>(loudest - bins.begin()) * binHertz();
}

Sonogram computeSonogram(const Audio& audio, size_t window, size_t hop) {
    Sonogram s;
    s.sampleRate = audio.sampleRate;
    s.window = window;
    s.hop = hop;
    const size_t frames = audio.frames();
    if (frames == 0 || window < 2 || hop == 0 || audio.channels.empty()) return s;

    std::vector<float> mono(frames, 0.0f);
    // The mean, not the sum, so a sound that is the same in all channels keeps its level.
    const float share = 1.0f / static_cast<float>(audio.channelCount());
    for (const auto& channel : audio.channels)
        for (size_t i = 0; i < frames; ++i)
            mono[i] += channel[i] * share;

    std::vector<float> hann(window);
    double windowSum = 0;
    for (size_t i = 0; i < window; ++i) {
        hann[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(window)));
        windowSum += hann[i];
    }
    // |X| of a sine of amplitude A at a bin centre is A * sum(w) / 2.
    const double toFullScale = 2.0 / windowSum;

    // A real signal's spectrum is symmetric, so FFTW returns just this half: 2049 bins for a
    // window of 4096.
    const size_t bins = window / 2 + 1;
    float* in = fftwf_alloc_real(window);
    fftwf_complex* out = fftwf_alloc_complex(bins);
    // The plan is tied to these two arrays, so the loop refills them in place for each column.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(window), in, out, FFTW_ESTIMATE);
    const long half = static_cast<long>(window / 2);
    for (size_t centre = 0; centre < frames; centre += hop) {
        for (size_t i = 0; i < window; ++i) {
            // Signed, because the first windows begin before frame 0; frames outside the sound
            // count as silence.
            const long at = static_cast<long>(centre) - half + static_cast<long>(i);
            in[i] = at >= 0 && at < static_cast<long>(frames)
                        ? mono[static_cast<size_t>(at)] * hann[i]
                        : 0.0f;
        }
        fftwf_execute(plan);
        std::vector<float> column(bins);
        for (size_t b = 0; b < bins; ++b) {
            const double magnitude = std::hypot(out[b][0], out[b][1]) * toFullScale;
            // The lower limit turns silence into -200 dB instead of minus infinity.
            column[b] = static_cast<float>(20 * std::log10(std::max(magnitude, 1e-10)));
        }
        s.columns.push_back(std::move(column));
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return s;
}

void releaseSonogramResources() {
    fftwf_cleanup();
}

} // namespace vrell
