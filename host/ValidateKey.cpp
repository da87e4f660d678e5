// The validator's phase for the bundle's key component: its identity, the formats its key
// element (input element 1) takes, and its results against the plain component's: a silent
// key leaves (1 - w) * dry, and a key equal to the input (or none connected) gives the plain
// component's output bit for bit.
#include "Validator.h"

#include "Errors.h"

#include "engine/Parameters.h"
#include "engine/Product.h"

#include <cstring>

namespace vrell::validation {
namespace {

// One signal fed to an input element, read on from where the last pull stopped.
struct Feed {
    // Null for the key's feed when there is no key; that feed is then never connected, so pull
    // does not see it.
    const Audio* audio;
    std::size_t position = 0;

    // Fills each buffer from the same position and then moves on by frames, so each pull must
    // stand for the next stretch of the signal. Past the end of the audio it delivers zeros.
    static OSStatus pull(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32 frames, AudioBufferList* data) {
        auto* self = static_cast<Feed*>(refCon);
        // Lent to the effect when it passes no memory. It is static because the effect reads it
        // after the callback has returned, and per thread so that parallel renders do not
        // overwrite each other.
        static thread_local float staging[2][8192];
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
            // The limits of staging hold even when the effect brings its own buffers.
            if (frames > 8192 || b >= 2) return kAudio_ParamError;
            if (!data->mBuffers[b].mData) data->mBuffers[b].mData = staging[b];
            // Mono audio pulled into two buffers gives channel 0 to both.
            const auto& channel =
                self->audio->channels[std::min<std::size_t>(b, self->audio->channels.size() - 1)];
            auto* out = static_cast<float*>(data->mBuffers[b].mData);
            for (UInt32 i = 0; i < frames; ++i) {
                const std::size_t at = self->position + i;
                out[i] = at < channel.size() ? channel[at] : 0.0f;
            }
            data->mBuffers[b].mDataByteSize = frames * sizeof(float);
        }
        // After the channel loop: moved inside, it would make the second channel start frames
        // later than the first.
        self->position += frames;
        return noErr;
    }
};

// The unit keeps the address of feed, so the feed must stay in place for as long as the unit
// renders.
void connect(Instance& instance, AudioUnitElement element, Feed& feed) {
    const AURenderCallbackStruct callback{&Feed::pull, &feed};
    check(instance.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, element,
                       callback),
          "connecting input element " + std::to_string(element));
}

// input through an instance in blocks of `block`, with the key fed to element 1 if given;
// the parameters set first.
Audio renderWithKey(const Component& component, const Audio& input, unsigned outputs,
                    const Audio* key,
                    const std::vector<std::pair<AudioUnitParameterID, float>>& set,
                    std::uint32_t block = 512) {
    // A new instance for each call, so no state from an earlier render can colour a comparison.
    Instance instance(component);
    const auto channels = static_cast<UInt32>(input.channelCount());
    instance.configure(input.sampleRate, channels, outputs, block);
    // Without a key, element 1 keeps its default format and gets no callback. With one, the format
    // has to be set before AudioUnitInitialize, which is where the effect judges it.
    if (key)
        check(instance.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1,
                           floatFormat(static_cast<UInt32>(key->channelCount()), key->sampleRate)),
              "setting the key element's format");
    for (const auto& [id, value] : set)
        instance.setParameter(id, value);
    Feed main{&input}, side{key};
    connect(instance, 0, main);
    if (key) connect(instance, 1, side);
    check(AudioUnitInitialize(instance.unit()), "initialising");
    Audio out;
    out.sampleRate = input.sampleRate;
    out.channels.assign(outputs, {});
    std::vector<std::vector<float>> buffers(outputs, std::vector<float>(block));
    // Counted from the start of mBuffers, so the size is the header plus exactly one AudioBuffer
    // per output.
    std::vector<unsigned char> storage(offsetof(AudioBufferList, mBuffers) +
                                       sizeof(AudioBuffer) * outputs);
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    // Kept outside the loop: it starts at sample 0 and grows by n, so that successive calls form
    // one unbroken timeline.
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    for (std::size_t done = 0; done < input.frames(); done += block) {
        const auto n = static_cast<UInt32>(std::min<std::size_t>(block, input.frames() - done));
        list->mNumberBuffers = outputs;
        // Set anew for each block, since the effect may have swapped the pointers. A block of 512
        // frames has 512 * 4 = 2048 bytes.
        for (UInt32 c = 0; c < outputs; ++c)
            list->mBuffers[c] = AudioBuffer{1, n * 4, buffers[c].data()};
        AudioUnitRenderActionFlags flags = 0;
        check(AudioUnitRender(instance.unit(), &flags, &stamp, 0, n, list), "rendering");
        stamp.mSampleTime += n;
        for (UInt32 c = 0; c < outputs; ++c) {
            // Read through the list, not from buffers, for the same reason.
            const auto* p = static_cast<const float*>(list->mBuffers[c].mData);
            out.channels[c].insert(out.channels[c].end(), p, p + n);
        }
    }
    return out;
}
} // namespace

// The first check opens the key component and the later ones share it, so it has to run first. The
// plain component must already be open in component_.
void Validator::keyComponent() {
    phase("Key component");
    const AudioComponentDescription main = component_->description();
    // Same type and manufacturer as the plain component, with only the subtype changed; the two
    // zeros leave the flags out of the search.
    const AudioComponentDescription wanted{main.componentType, product::kKeySubtype,
                                           main.componentManufacturer, 0, 0};
    std::unique_ptr<Component> key;
    check("key component identity", [&] {
        try {
            // Only this construction is guarded: a bundle without a key component earns a warning,
            // while an error from the instances below reaches the runner and counts as a failure.
            key = std::make_unique<Component>(bundle_, wanted);
        } catch (const ComponentError& e) {
            return warning(std::string(e.what()) + "; the key checks are skipped");
        }
        Instance instance(*key);
        const std::string text = "\"" + key->name() + "\" " + fourCC(main.componentType) + " " +
                                 fourCC(product::kKeySubtype) + " " +
                                 fourCC(main.componentManufacturer);
        if (!hasKeyElement(instance)) return failure(text + ": no input element 1 for the key");
        Instance plain(*component_);
        if (hasKeyElement(plain))
            return failure("the plain component has an input element 1: it must have one input");
        return pass(text + ", key on input element 1");
    });
    // Null only if the component could not be opened. A failed identity check leaves it set, and
    // the remaining checks still run.
    if (!key) return;

    check("key element formats", [&] {
        Instance fresh(*key);
        AudioStreamBasicDescription format{};
        // Qualified, because a plain check would name the member function that runs a whole check.
        vrell::check(fresh.get(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, format),
                     "reading the key element's format");
        if (format.mFormatID != kAudioFormatLinearPCM || format.mChannelsPerFrame != 2 ||
            format.mSampleRate != 44100.0)
            return failure("the key element's default format is not 2 channels of linear PCM at "
                           "44100 Hz");
        // The verdict is expected from AudioUnitInitialize. Setting the format goes through
        // vrell::check even in the cases to be refused, so the effect has to take the format
        // first.
        struct Case {
            UInt32 channels;
            double rate;
            bool accepted;
        };
        // The effect runs at 48000 Hz, so the third case fails on its channel count alone and the
        // fourth on its rate alone.
        const Case cases[] = {
            {1, 48000, true}, {2, 48000, true}, {3, 48000, false}, {2, 44100, false}};
        for (const Case& c : cases) {
            Instance instance(*key);
            instance.configure(48000, 2, 2, 512);
            vrell::check(instance.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1,
                                      floatFormat(c.channels, c.rate)),
                         "setting the key element's format");
            const OSStatus status = AudioUnitInitialize(instance.unit());
            // Wrong in either direction: a valid key refused, or an invalid one initialised.
            if ((status == noErr) != c.accepted)
                return failure("a key of " + std::to_string(c.channels) + " channel(s) at " +
                               std::to_string(static_cast<long>(c.rate)) +
                               " Hz with the effect at 48000 Hz " +
                               (c.accepted ? "is refused (" + describeStatus(status) + ")"
                                           : std::string("initialises")));
        }
        return pass("1 or 2 channels at the effect's rate; 3 channels or another rate refused");
    });

    const float w = 0.6f;
    const std::vector<std::pair<AudioUnitParameterID, float>> working = {
        {kParamDryWetBalance, w},
        {kParamOscillatorEnvDepth, 0.5f},
        {kParamEnvelopeResolution, 0.5f}};
    check("silent key gives (1 - w) * dry", [&] {
        // Made once, so the mono and the stereo key are tried against the same input.
        const Audio input = noise(2, 512 * 8, 44100);
        for (unsigned keyChannels : {1u, 2u}) {
            Audio silence;
            silence.sampleRate = 44100;
            silence.channels.assign(keyChannels, std::vector<float>(input.frames()));
            const Audio out = renderWithKey(*key, input, 2, &silence, working);
            // Computed in double from the float w, and narrowed only after the multiplication.
            // 0.6f is slightly more than 0.6, so the weight is about 0.39999998 and not 0.4; as
            // the comparison is exact, a weight of 0.4f could differ in the last bit.
            const double dryWeight = 1.0 - static_cast<double>(w);
            for (unsigned c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < input.frames(); ++i)
                    if (out.channels[c][i] != static_cast<float>(dryWeight * input.channels[c][i]))
                        return failure("a " + std::to_string(keyChannels) +
                                       "-channel silent key: channel " + std::to_string(c) +
                                       " frame " + std::to_string(i) + " is not (1 - w) * dry");
        }
        return pass("mono and stereo keys, w = 0.6, 8 calls of 512 frames");
    });
    check("key equal to the input gives the plain component's output", [&] {
        // Pairs of input and output channels. The key is the input itself, so it has the input's
        // channel count.
        const unsigned layouts[][2] = {{1, 1}, {1, 2}, {2, 2}};
        for (const auto& l : layouts) {
            // Fresh noise for each layout, but one signal for its three renders; drawing it again
            // between them would make the outputs differ.
            const Audio input = noise(l[0], 512 * 8, 44100);
            const Audio plain = renderWithKey(*component_, input, l[1], nullptr, working);
            const std::string layout =
                std::to_string(l[0]) + " in " + std::to_string(l[1]) + " out";
            if (!identical(renderWithKey(*key, input, l[1], &input, working), plain))
                return failure(layout + ": the output differs");
            // Without a key connected, the key component has to fall back to its main input.
            if (!identical(renderWithKey(*key, input, l[1], nullptr, working), plain))
                return failure(layout + " with no key connected: the output differs");
        }
        return pass("bit for bit in 1/1, 1/2 and 2/2, and with no key connected");
    });
}

} // namespace vrell::validation
