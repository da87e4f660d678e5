// vrell render's output format: the one the output's extension names unless --format says,
// --format choosing the sample format within that container, and a contradiction refused.
#include "HostTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

namespace vrell::test {
namespace {

// Renders one short input to many output names and checks the container and sample type that
// libsndfile finds in each result. A second test pairs names with formats that don't fit and
// expects exit status 1, a message that explains the conflict, and no output file. Both are tables
// of cases run through the real binary, so a new format needs only a new row.
TEST(OutputFormat, FollowsTheExtensionWithTheSampleFormatFromFormat) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int format; // what the file is, as libsndfile reads it
    };
    // OUT.FLAC covers an extension in upper case. The .audio extension names no format, so the
    // result is float WAV unless --format chooses, as the last row does with FLAC.
    const Case cases[] = {
        {"out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out.wav", {"--format", "wav16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"OUT.FLAC", {"--format", "flac16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"out.aif", {"--format", "aiff24"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.oga", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"out.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"out.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"out.audio", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out.audio", {"--format", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    TempDir dir;
    // 48 kHz: the one rate every output format here takes (Opus takes no 44.1 kHz).
    writeFloatWav(dir / "in.wav", testSignal(2, 9600, 48000));
    for (const Case& c : cases) {
        // extra is either empty or an option followed by its value, so extra[1] is the format
        // name.
        SCOPED_TRACE(std::string(c.name) + (c.extra.empty() ? "" : " " + c.extra[1]));
        std::vector<std::string> args = {"render",      dir / "in.wav",  dir / c.name,
                                         "--component", componentPath(), "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = runVrell(args);
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO info{};
        // libsndfile wants the format field to be zero before it opens a file for reading.
        SNDFILE* f = sf_open((dir / c.name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_close(f);
        // The mask drops the byte order bits, which the cases don't specify, and keeps container
        // and sample type.
        EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 48000);
        // Names such as out.wav come up twice; removing the file keeps one case's output from
        // passing for the next one's.
        std::remove((dir / c.name).c_str());
    }
}

TEST(OutputFormat, RefusesAFormatThatContradictsTheExtension) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        const char* says;
    };
    // The last row needs no --format to be refused: the extension alone is enough.
    const Case cases[] = {
        {"out.ogg", {"--format", "wav"}, "is named .ogg but would be written as 32-bit float WAV"},
        {"out.wav", {"--format", "flac16"}, "name it .flac or change --format"},
        {"out.aif", {"--format", "mp3"}, "is named .aif but would be written as MP3"},
        {"out.m4a", {}, "not .m4a"},
    };
    TempDir dir;
    writeFloatWav(dir / "in.wav", testSignal(1, 4800, 48000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render", dir / "in.wav", dir / c.name, "--component",
                                         componentPath()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = runVrell(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir / c.name));
    }
}

} // namespace
} // namespace vrell::test
