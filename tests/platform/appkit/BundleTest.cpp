// Bundles, classes by name and interface files.
#include <AppKit/AppKit.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// An owner in the test program: keeps what the loader connects.
class Owner : public NSObject {
  public:
    // Any other key is refused by returning false. A value that is not an NSView still counts as
    // accepted but leaves view null, so the tests check the pointer as well as the result of the
    // load.
    bool setValueForKey(NSObject* value, const std::string& key) override {
        if (key != "uiFreshlyLoadedView") return false;
        view = dynamic_cast<NSView*>(value);
        return true;
    }
    // Stored without a retain. A test that loads successfully releases it by hand.
    NSView* view = nullptr;
};

// The test bundle, loaded (each test may run alone in its own process).
NSBundle* testBundle() {
    // EXPECT is used because ASSERT macros need a function returning void; the null is passed on
    // to the caller instead.
    NSBundle* b = NSBundle::bundleWithPath(VRELL_TEST_BUNDLE);
    EXPECT_NE(b, nullptr);
    if (b) {
        EXPECT_TRUE(b->load()) << b->loadError();
    }
    return b;
}

// Asks the library itself for its counter. The result is -1 when the library is not resident or
// lacks the symbol, which keeps that apart from a true count of zero.
int awakeCount() {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so counting
    // cannot load it as a side effect. testBundle() has to run first.
    void* h = dlopen((std::string(VRELL_TEST_BUNDLE) + "/Contents/Linux/TestBundle.so").c_str(),
                     RTLD_NOW | RTLD_NOLOAD);
    if (!h) return -1;
    auto count = reinterpret_cast<int (*)()>(dlsym(h, "TestBundleAwakeCount"));
    const int n = count ? count() : -1;
    // Even with RTLD_NOLOAD a successful dlopen adds a reference, which is given back here.
    dlclose(h);
    return n;
}

TEST(Bundle, LoadsItsExecutableAndFindsItsClasses) {
    NSBundle* b = testBundle();
    ASSERT_NE(b, nullptr);
    // Compares pointers: a trailing slash must lead to the same bundle object, not an equal copy.
    EXPECT_EQ(NSBundle::bundleWithPath(std::string(VRELL_TEST_BUNDLE) + "/"), b);
    EXPECT_EQ(b->bundleIdentifier().string(), "com.orvane.test.bundle");
    ASSERT_TRUE(b->load()) << b->loadError();
    Class view = b->classNamed("TestNibView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(NSClassFromString("TestNibView"), view);
    EXPECT_EQ(NSBundle::bundleForClass(view), b);
    EXPECT_EQ(b->classNamed("Owner"), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath("/nonexistent/bundle"), nullptr);
    // An existing folder gives a bundle object although it holds no executable; the failure
    // appears at load(), together with a text.
    NSBundle* empty = NSBundle::bundleWithPath("/tmp");
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->load());
    EXPECT_FALSE(empty->loadError().empty());
}

TEST(Nib, LoadingMakesTheViewConnectsTheOutletAndAwakesIt) {
    NSBundle* b = testBundle();
    auto* owner = new Owner();
    // The counter lives in the library and keeps its value between loads, so the test compares it
    // with this starting value.
    const int before = awakeCount();
    std::string error;
    ASSERT_TRUE(b->loadNibNamed("CocoaView", owner, &error)) << error;
    ASSERT_NE(owner->view, nullptr);
    EXPECT_EQ(awakeCount(), before + 1);
    EXPECT_EQ(NSClassOfObject(owner->view)->name, "TestNibView");
    EXPECT_TRUE(CGRectEqualToRect(owner->view->frame(), NSMakeRect(0, 0, 400, 320)));
    EXPECT_TRUE(owner->view->wantsLayer());    // its awakeFromNib ran
    EXPECT_EQ(owner->view->retainCount(), 1u); // the one reference is the owner's
    owner->view->release();
    owner->release();
}

TEST(Nib, ClassMethodFindsTheBundleOfTheOwnersClass) {
    NSBundle* b = testBundle();
    ASSERT_TRUE(b->load());
    // The static loadNibNamed takes no bundle. It must find one through the owner's class, so the
    // owner has to come from the bundle.
    NSObject* owner = NSCreateInstanceOfClass(b->classNamed("TestNibOwner"));
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(NSBundle::loadNibNamed("CocoaView", owner));
    EXPECT_EQ(owner->description(), "loaded");
    owner->release();
    auto* stranger = new Owner(); // its class belongs to no bundle
    EXPECT_FALSE(NSBundle::loadNibNamed("CocoaView", stranger));
    stranger->release();
}

TEST(Nib, FailuresCreateNoViewAndSayWhy) {
    NSBundle* b = testBundle();
    // Each row pairs an interface name with a fragment of the expected error. "../Info" must fail
    // like a missing file, so a name cannot climb out of the resource folder.
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"Missing", "no interface file"},
        {"NoSuchClass", "no class Missing"},
        {"NotAView", "is not a view"},
        {"../Info", "no interface file"},
    };
    for (const auto& c : cases) {
        auto* owner = new Owner();
        const int before = awakeCount();
        std::string error;
        EXPECT_FALSE(b->loadNibNamed(c.name, owner, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(owner->view, nullptr);
        // An unchanged count shows that no view was awakened before the load failed.
        EXPECT_EQ(awakeCount(), before);
        owner->release();
    }
    // An owner without the outlet gets nothing, and the view is not kept.
    NSObject* plain = new NSObject();
    std::string error;
    EXPECT_FALSE(b->loadNibNamed("CocoaView", plain, &error));
    EXPECT_NE(error.find("outlet"), std::string::npos);
    plain->release();
}

TEST(Nib, ParserChecksEveryKey) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"class = V\nsize = 400 x 320\noutlet = o\n", true},
        {"# comment\n  class=V  # trailing\nsize=1.5X2\noutlet=o", true},
        {"size = 400 x 320\noutlet = o\n", false},
        {"class = V\noutlet = o\n", false},
        {"class = V\nsize = 400 x 320\n", false},
        {"class = V\nsize = 400 by 320\noutlet = o\n", false},
        {"class = V\nsize = -4 x 320\noutlet = o\n", false},
        {"class = V\nsize = 4 x 3 x 2\noutlet = o\n", false},
        {"class = V\nsize = 4 x 3\noutlet = o\ncolour = red\n", false},
        {"class V\n", false},
    };
    // Fresh contents and error for each row, so values from an earlier parse cannot hide a missing
    // key.
    for (const auto& c : cases) {
        NSNibContents contents;
        std::string error;
        EXPECT_EQ(NSNibParse(c.text, &contents, &error), c.ok) << c.text << " -> " << error;
    }
    NSNibContents contents;
    // Also passes a null error pointer, which the parser must accept. "1.5X2" splits at the
    // capital X into width 1.5 and height 2.
    ASSERT_TRUE(NSNibParse("class=V\nsize=1.5X2\noutlet=o", &contents, nullptr));
    EXPECT_EQ(contents.className, "V");
    EXPECT_DOUBLE_EQ(contents.size.width, 1.5);
    EXPECT_DOUBLE_EQ(contents.size.height, 2);
    EXPECT_EQ(contents.outlet, "o");
}

} // namespace
