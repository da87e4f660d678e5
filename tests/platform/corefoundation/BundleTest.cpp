// Bundles: the registry by identifier and location, resources, executables.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/CFOwned.h"
#include "tests/support/TempDir.h"

using vrelltest::TempDir;

namespace {
// Each test gets its own temporary folder with a component bundle in it, opens that through the
// CFBundle calls and compares URLs, identifiers and errors with what is on disk. The registry
// outlives a single test and the tests share one identifier, so each has to release the bundles it
// opens, or a later lookup would find one. Here open turns a path into a bundle, pathOf turns a
// URL back into text, and infoPlist writes the property list that gives a bundle its identity.
std::string infoPlist(const std::string& identifier, const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>" +
           identifier +
           "</string>\n"
           "<key>CFBundleExecutable</key><string>" +
           executable +
           "</string>\n"
           "<key>CFBundleName</key><string>Test</string>\n"
           "</dict></plist>\n";
}

// The caller owns the returned bundle. The result is null when the path is not a folder that
// exists, and the tests rely on that.
CFBundleRef open(const std::string& path) {
    CFOwned url(CFURLCreateFromFileSystemRepresentation(nullptr,
                                                        reinterpret_cast<const UInt8*>(path.data()),
                                                        static_cast<CFIndex>(path.size()), true));
    return CFBundleCreate(nullptr, url);
}

std::string pathOf(CFURLRef url) {
    // A marker instead of a crash, so a missing URL shows up as a readable mismatch.
    if (!url) return "<none>";
    CFOwned s(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    return utf8(s);
}

class CFBundleTest : public ::testing::Test {
  protected:
    // Files are written into folders that were not made before, so write has to create the
    // parents. The text file beside the component is a real target for paths that try to climb
    // out, so a refusal cannot be put down to a missing file.
    void SetUp() override {
        root = dir.mkdir("Thing.component");
        dir.write("Thing.component/Contents/Info.plist",
                  infoPlist("com.orvane.test.thing", "Thing"));
        dir.mkdir("Thing.component/Contents/Resources/View.bundle/Contents");
        dir.write("Thing.component/Contents/Resources/CocoaView.nib", "x");
        dir.write("Thing.component/Contents/Resources/presets/Warm.aupreset", "x");
        dir.write("Thing.component/Contents/Linux/Thing.so", "not really a shared object");
        dir.write("outside.txt", "x");
    }
    TempDir dir;
    std::string root;
};

} // namespace

// The registry holds no reference of its own: a bundle can be found while somebody owns it and is
// gone with the last release.
TEST_F(CFBundleTest, RegistryFindsALiveBundleByIdentifierOnly) {
    CFStringRef id = CFSTR("com.orvane.test.thing");
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(id), nullptr);
    CFBundleRef bundle = open(root);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(id), bundle);
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(bundle), id));
    EXPECT_EQ(utf8(static_cast<CFStringRef>(
                  CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleNameKey))),
              "Test");
    // The same location, however spelled, is the same bundle.
    CFBundleRef again = open(root + "/../Thing.component/");
    EXPECT_EQ(again, bundle);
    // One reference for each of the two opens; the lookup above added none.
    EXPECT_EQ(CFGetRetainCount(bundle), 2);
    CFRelease(again);
    CFOwned url(CFBundleCopyBundleURL(bundle));
    // Canonical on the expected side too, since the temporary folder may be reached through a
    // symbolic link.
    EXPECT_EQ(pathOf(url), std::filesystem::canonical(root).string());
    CFRelease(bundle);
    // The URL copied above is still alive here, and it must not keep the bundle registered.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(id), nullptr);
}

// Two bundles at different places claim one identifier. The older one is hidden, not dropped:
// releasing the newer makes the lookup answer with the older again.
TEST_F(CFBundleTest, TheNewestBundleWinsAnIdentifier) {
    const std::string other = dir.mkdir("Other.component");
    dir.write("Other.component/Contents/Info.plist", infoPlist("com.orvane.test.thing", "Other"));
    CFOwned first(open(root));
    CFBundleRef second = open(other);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.orvane.test.thing")), second);
    CFRelease(second);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.orvane.test.thing")), first.get());
}

// The type may be given with or without its dot, or inside the name, and an empty subfolder counts
// as none. Subfolders are not searched unless named, so Warm is missed without "presets". From
// Contents/Resources, three steps up lead to the folder holding outside.txt, so both climbing
// cases name a file that exists and must still give nothing.
TEST_F(CFBundleTest, ResourcesAreFoundOnlyInsideTheResourcesFolder) {
    CFOwned bundle(open(root));
    const std::string resources =
        std::filesystem::canonical(root).string() + "/Contents/Resources/";
    struct Case {
        const char* name;
        const char* type;
        const char* subdir;
        std::string expected; // "" for none
    } cases[] = {
        {"View", "bundle", nullptr, resources + "View.bundle"},
        {"View", ".bundle", nullptr, resources + "View.bundle"},
        {"CocoaView", "nib", "", resources + "CocoaView.nib"},
        {"CocoaView.nib", nullptr, nullptr, resources + "CocoaView.nib"},
        {"Warm", "aupreset", "presets", resources + "presets/Warm.aupreset"},
        {"Warm", "aupreset", nullptr, ""},
        {"Missing", "bundle", nullptr, ""},
        {"View", "nib", nullptr, ""},
        {"../../../outside", "txt", nullptr, ""},
        {"outside", "txt", "../../..", ""},
        {"..", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        CFOwned name(str(c.name));
        // A null in the table stays a null argument, which differs from an empty string.
        CFOwned type(c.type ? str(c.type) : nullptr);
        CFOwned subdir(c.subdir ? str(c.subdir) : nullptr);
        CFOwned url(CFBundleCopyResourceURL(bundle, name, type, subdir));
        EXPECT_EQ(url.get() ? pathOf(url) : "", c.expected)
            << c.name << " " << (c.type ? c.type : "");
    }
    CFOwned view(CFBundleCopyResourceURL(bundle, CFSTR("View"), CFSTR("bundle"), nullptr));
    // View.bundle is a folder on disk, and the URL has to say so.
    EXPECT_TRUE(CFURLHasDirectoryPath(view));
}

// The property list names Thing, while the file is Contents/Linux/Thing.so, so the lookup must add
// both the platform folder and the suffix.
TEST_F(CFBundleTest, ExecutableIsTheNamedFileOrItsSharedObject) {
    CFOwned bundle(open(root));
    CFOwned exec(CFBundleCopyExecutableURL(bundle));
    EXPECT_EQ(pathOf(exec), std::filesystem::canonical(root).string() + "/Contents/Linux/Thing.so");
    // Not a shared object: the load fails and says which file.
    CFErrorRef error = nullptr;
    EXPECT_FALSE(CFBundleLoadExecutableAndReturnError(bundle, &error));
    ASSERT_NE(error, nullptr);
    CFOwned why(CFErrorCopyDescription(error));
    EXPECT_NE(utf8(why).find("Thing.so"), std::string::npos) << utf8(why);
    // The error was created for the caller, who has to release it.
    CFRelease(error);
    // A failed load leaves the bundle as it was: not loaded and with no functions to find.
    EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("main")), nullptr);
}

// A property list that is absent, cut short, not a dictionary or holding the wrong type costs a
// bundle its identifier and executable, but not its existence. The information dictionary is still
// there, so callers can query it without a null check.
TEST_F(CFBundleTest, BrokenBundlesStillOpenWithoutIdentity) {
    struct Case {
        const char* info; // null: no Info.plist
        const char* executable;
    } cases[] = {
        {nullptr, nullptr},
        {"<plist><dict><key>CFBundleIdentifier</key>", nullptr},
        {"<plist><array/></plist>", nullptr},
        {"<plist><dict><key>CFBundleIdentifier</key><integer>1</integer>"
         "<key>CFBundleExecutable</key><string>../../outside.txt</string></dict></plist>",
         "../../outside.txt"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Broken" + std::to_string(n++) + ".bundle";
        const std::string path = dir.mkdir(name + "/Contents");
        if (c.info) dir.write(name + "/Contents/Info.plist", c.info);
        CFOwned bundle(open(dir / name));
        ASSERT_NE(bundle.get(), nullptr) << name;
        EXPECT_EQ(CFBundleGetIdentifier(bundle), nullptr) << name;
        EXPECT_NE(CFBundleGetInfoDictionary(bundle), nullptr) << name;
        EXPECT_EQ(CFBundleCopyExecutableURL(bundle), nullptr) << name;
        EXPECT_FALSE(CFBundleLoadExecutable(bundle)) << name;
    }
    // A folder has to be there: a missing path and a plain file both give null.
    EXPECT_EQ(open(dir / "Nowhere.bundle"), nullptr);
    EXPECT_EQ(open(dir / "outside.txt"), nullptr);
}

TEST_F(CFBundleTest, CreatingReleasingAndLookingUpRaceSafely) {
    // The last release of a bundle races with threads that find or re-create it; none may see
    // a freed bundle (run under the sanitizers to tell).
    std::atomic<int> wrongIdentity{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied, as the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Threads 0 and 2 open and release, while 1 and 3 look up, 300 times each.
                if (t % 2 == 0) {
                    CFBundleRef b = open(root);
                    if (!b || !CFEqual(CFBundleGetIdentifier(b), CFSTR("com.orvane.test.thing")))
                        ++wrongIdentity;
                    CFRelease(b);
                } else {
                    // The result is ignored on purpose: a lookup adds no reference, so another
                    // thread may free the bundle before it could be used.
                    CFBundleGetBundleWithIdentifier(CFSTR("com.orvane.test.thing"));
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrongIdentity.load(), 0);
    // Each open was matched by a release, so no entry may remain.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.orvane.test.thing")), nullptr);
}
