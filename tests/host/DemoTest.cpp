// vrell demo writes the input, one output per mode and one picture per mode; each picture
// decodes as a PNG of the size it reports, and the modes sound different.
#include "HostTestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace vrell::test {
namespace {

TEST(Demo, WritesItsFilesAndPictures) {
    TempDir dir;
    const std::string out = dir / "demo";
    RunResult r = runVrell({"demo", "--out", out, "--component", componentPath()});
    ASSERT_EQ(r.status, 0) << r.err;
    Audio input = readAudioFile(out + "/input.wav");
    EXPECT_GT(input.frames(), static_cast<size_t>(input.sampleRate * 2)) << "a few seconds";
    std::vector<Audio> outputs;
    for (const char* mode : {"pure", "ring", "phase"}) {
        const std::string wav = out + "/" + mode + ".wav", png = out + "/" + mode + ".png";
        EXPECT_NE(r.out.find(wav), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(png + "   1200x800 PNG"), std::string::npos) << r.out;
        outputs.push_back(readAudioFile(wav));
        EXPECT_EQ(outputs.back().frames(), input.frames()) << mode;
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << png;
        EXPECT_EQ(cairo_image_surface_get_width(image), 1200) << png;
        EXPECT_EQ(cairo_image_surface_get_height(image), 800) << png;
        cairo_surface_destroy(image);
    }
    EXPECT_NE(firstDifference(outputs[0], outputs[1]), "");
    EXPECT_NE(firstDifference(outputs[1], outputs[2]), "");
    EXPECT_NE(firstDifference(outputs[0], input), "");
    // The same demo twice is the same audio: the test signal is deterministic.
    r = runVrell({"demo", "--out", dir / "again", "--component", componentPath(), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(firstDifference(readAudioFile(dir / "again/ring.wav"), outputs[1]), "");
}

} // namespace
} // namespace vrell::test
