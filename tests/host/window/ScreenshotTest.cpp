// The Command-Option press in the top strip: a PNG of the whole view in the current user's
// home, written only for that press; a press that cannot write says why and carries on.
#include "PointerSupport.h"
#include "tests/support/TempDir.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr NSEventModifierFlags kCommand = NSEventModifierFlagCommand;
constexpr NSEventModifierFlags kOption = NSEventModifierFlagOption;

class Screenshot : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("HOME");
        oldHome_ = old ? old : "";
        fs::create_directories(home_ / "Desktop");
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override { setenv("HOME", oldHome_.c_str(), 1); }
    fs::path picture() const { return home_ / "Desktop" / "Vrell.png"; }

    vrelltest::TempDir scratch_{"vrell-screenshot"};
    fs::path home_{scratch_.path()};
    std::string oldHome_;
};

// Pixel (x, y) in view points, y up, of a decoded image as 0xRRGGBB.
unsigned pixelAt(cairo_surface_t* image, double x, double y) {
    const int height = cairo_image_surface_get_height(image);
    const int row = height - 1 - static_cast<int>(y);
    const auto* data = cairo_image_surface_get_data(image);
    const auto* px =
        reinterpret_cast<const uint32_t*>(data + row * cairo_image_surface_get_stride(image));
    return px[static_cast<int>(x)] & 0xFFFFFF;
}

TEST_F(Screenshot, CommandOptionInTheTopStripWritesThePanel) {
    Editor editor;
    Editor::run(0.5);
    const double height = editor.view()->bounds().size.height;
    for (double y : {height - 30, height - 15, height}) {
        fs::remove(picture());
        click(editor.view(), 60, y, kCommand | kOption | NSEventModifierFlagShift);
        ASSERT_TRUE(fs::exists(picture())) << "y = " << y;
        cairo_surface_t* image = cairo_image_surface_create_from_png(picture().c_str());
        ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << "y = " << y;
        EXPECT_EQ(cairo_image_surface_get_width(image), 410);
        EXPECT_EQ(cairo_image_surface_get_height(image), 320);
        // The panel (0.13 grey) at the bottom-left, away from every label and control.
        EXPECT_EQ(pixelAt(image, 5, 5), 0x212121u);
        cairo_surface_destroy(image);
    }
    // Nothing but the picture: the strip holds no control.
    EXPECT_EQ(editor.view()->adjustedParameter(), -1);
    EXPECT_EQ(editor.unit().state().parameters, kBindingValues);
}

TEST_F(Screenshot, ReplacesAnEarlierFile) {
    Editor editor;
    std::ofstream(picture()) << "not a picture";
    click(editor.view(), 60, 310, kCommand | kOption);
    cairo_surface_t* image = cairo_image_surface_create_from_png(picture().c_str());
    EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);
    // Written beside the target and renamed: no temporary is left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "Desktop"), fs::directory_iterator()),
              1);
}

TEST_F(Screenshot, OtherPressesWriteNothing) {
    Editor editor;
    const double height = editor.view()->bounds().size.height;
    struct Press {
        double y;
        NSEventModifierFlags flags;
    };
    for (const Press& p :
         {Press{height - 10, kCommand}, Press{height - 10, kOption},
          Press{height - 31, kCommand | kOption},
          Press{height - 10, NSEventModifierFlagControl | kOption}, Press{height - 10, 0}}) {
        click(editor.view(), 60, p.y, p.flags);
        EXPECT_FALSE(fs::exists(picture())) << "y = " << p.y << " flags = " << p.flags;
    }
}

TEST_F(Screenshot, ModifiersComeFromTheApplicationsCurrentEvent) {
    // The press event itself says Command-Option, but the application's current event (the
    // latest one the window system saw) says no modifiers are held: no picture.
    Editor editor;
    NSEvent* now = NSEvent::mouseEventWithType(NSEventTypeLeftMouseDown, {60, 310}, 0,
                                               CFAbsoluteTimeGetCurrent(), editor.view()->window());
    NSApp->setCurrentEvent(now);
    NSEvent* press =
        NSEvent::mouseEventWithType(NSEventTypeLeftMouseDown, {60, 310}, kCommand | kOption,
                                    CFAbsoluteTimeGetCurrent(), editor.view()->window());
    editor.view()->mouseDown(press);
    editor.view()->mouseUp(press);
    NSApp->setCurrentEvent(nullptr);
    EXPECT_FALSE(fs::exists(picture()));
}

TEST_F(Screenshot, AHomeWithoutADesktopWritesNothingSaysWhyAndThePressGoesOn) {
    fs::remove_all(home_ / "Desktop");
    Editor editor;
    Editor::run(0.5);
    HostEventLog log(editor.unit().unit());
    NSLogCapture messages;
    // Command-Option anywhere in the view's height still presses the controls below the strip.
    mouse(editor.view(), NSEventTypeLeftMouseDown, 60, 315, kCommand | kOption);
    mouse(editor.view(), NSEventTypeLeftMouseUp, 60, 315, kCommand | kOption);
    click(editor.view(), 302.5, 121, kCommand | kOption);
    EXPECT_FALSE(fs::exists(home_ / "Desktop"));
    // The press in the strip says where it could not write and why; the one below is no
    // screenshot press.
    const std::string expected =
        "Cannot save the screenshot " + picture().string() + ": No such file or directory.";
    EXPECT_EQ(messages.messages(), std::vector<std::string>{expected});
    EXPECT_FLOAT_EQ(editor.unit().state().parameters[5], 0.5f);
    EXPECT_EQ(log.events(), (std::vector<std::string>{"begin 5", "set 5", "end 5"}));
}

} // namespace
