// A view bundle without its interface file: the factory logs one message and gives no view.
// A process of its own, since its copy of the bundle registers the classes under the same names.
#include "ViewFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(ViewFactory, MissingInterfaceFileLogsOnceAndGivesNoView) {
    const vrelltest::TempDir dir("vrell-nib-missing");
    const fs::path copy = dir.mkdir("OrvaneVrell_CocoaViewFactory.bundle");
    fs::copy(VRELL_VIEW_BUNDLE_DIR, copy, fs::copy_options::recursive);
    ASSERT_TRUE(fs::remove(copy / "Contents/Resources/CocoaView.nib"));

    FakeUnit unit;
    const AUListenerCounts before = AUListenerGetCounts();
    AUCocoaUIBase* factory = viewFactory(copy.string());
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(0u, factory->interfaceVersion());
    EXPECT_EQ(" Cocoa View", dynamic_cast<NSObject*>(factory)->description());
    NSLogCapture log;
    EXPECT_EQ(nullptr, factory->uiViewForAudioUnit(unit.unit(), NSMakeSize(400, 300)));
    ASSERT_EQ(1u, log.messages().size());
    EXPECT_EQ("Unable to load nib for view.", log.messages()[0]);
    EXPECT_EQ(before.listeners, AUListenerGetCounts().listeners) << "nothing else happens";
    dynamic_cast<NSObject*>(factory)->release();
}
