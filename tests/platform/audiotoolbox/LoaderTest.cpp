// Components from bundle directories: what a good bundle registers, and how each kind of
// broken bundle is refused without registering anything.
#include <filesystem>

#include "Host.h"
#include "tests/support/TempDir.h"

using vrelltest::TempDir;

namespace {

// Loads the fake bundle and a series of broken ones written to a temporary directory, then checks
// the status, the error text and the registry. This function walks the registry by handing each
// component back to AudioComponentFindNext until it returns null. Equal counts before and after a
// load show that it registered nothing. The tests share the process-wide registry, so they compare
// counts rather than expect a fixed number.
int countComponents() {
    int n = 0;
    for (AudioComponent c = AudioComponentFindNext(nullptr, nullptr); c;
         c = AudioComponentFindNext(c, nullptr))
        ++n;
    return n;
}

} // namespace

TEST(AudioComponentLoad, RegistersEveryEntryOfTheBundle) {
    AudioComponent first = fakeComponent();
    ASSERT_NE(first, nullptr);
    AudioComponentDescription d{};
    ASSERT_EQ(AudioComponentGetDescription(first, &d), noErr);
    EXPECT_EQ(d.componentType, kAudioUnitType_Effect);
    EXPECT_EQ(d.componentSubType, fourcc("Fake"));
    EXPECT_EQ(d.componentManufacturer, fourcc("Test"));
    UInt32 version = 0;
    ASSERT_EQ(AudioComponentGetVersion(first, &version), noErr);
    EXPECT_EQ(version, 0x00020003u);
    // AudioComponentCopyName hands over a reference, which the CFRelease below gives back.
    CFStringRef name = nullptr;
    ASSERT_EQ(AudioComponentCopyName(first, &name), noErr);
    EXPECT_EQ(utf8(name), "Test: Fake");
    CFRelease(name);

    // Loading again hands out the same component and registers nothing new.
    const int before = countComponents();
    EXPECT_EQ(fakeComponent(), first);
    EXPECT_EQ(countComponents(), before);

    // Zero fields match anything; the search goes on after the component given.
    EXPECT_EQ(find("aufx", "Fake", "Test"), first);
    AudioComponent failing = find("aufx", "Fail", "Test");
    ASSERT_NE(failing, nullptr);
    const AudioComponentDescription anyEffect{kAudioUnitType_Effect, 0, 0, 0, 0};
    // Expects Fake to be found first and Fail straight after it, so another effect found ahead of
    // or between them would fail these checks.
    AudioComponent a = AudioComponentFindNext(nullptr, &anyEffect);
    AudioComponent b = AudioComponentFindNext(a, &anyEffect);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, failing);
    EXPECT_NE(find("aumu", "Null", "Test"), nullptr);
    // The same subtype was found under aumu just above, so a miss here shows that the type takes
    // part in the match.
    EXPECT_EQ(find("aufx", "Null", "Test"), nullptr);
    AudioComponentGetVersion(failing, &version);
    EXPECT_EQ(version, 0u); // no "version" key

    // The loader entered the bundle in the registry, so code inside it can find itself.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.orvane.test.fake"));
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(bundle));
}

// Each row describes a bundle on disk, the status expected for it and a piece of text the error
// message must contain.
TEST(AudioComponentLoad, BrokenBundlesAreRefusedAndRegisterNothing) {
    fakeComponent(); // loaded first, so that the count below cannot move for that reason
    TempDir dir;
    const std::string good = "<key>CFBundleIdentifier</key><string>com.orvane.test.broken</string>";
    const std::string exec = "<key>CFBundleExecutable</key><string>Unit</string>";
    // Builds an AudioComponents array with a single entry. Only the type and the factory name
    // vary, so a row can spoil either one, as aufxx does with its five characters.
    auto entry = [](const std::string& type, const std::string& factory) {
        return "<key>AudioComponents</key><array><dict><key>type</key><string>" + type +
               "</string><key>subtype</key><string>Brkn</string><key>manufacturer</key>"
               "<string>Test</string><key>name</key><string>Test: Broken</string>"
               "<key>factoryFunction</key><string>" +
               factory + "</string></dict></array>";
    };
    auto plist = [](const std::string& body) { return "<plist><dict>" + body + "</dict></plist>"; };
    struct Case {
        const char* label;
        std::string info;   // "" for no Info.plist
        std::string binary; // "" for none, "fake" for the fake's shared object, else contents
        OSStatus status;
        // Matched as a substring, so the message may be reworded as long as it still names the
        // culprit.
        const char* mentions;
    } cases[] = {
        {"no Info.plist", "", "", fnfErr, "Info.plist"},
        {"malformed Info.plist", "<plist><dict><key>x</key>", "", kAudioUnitErr_InvalidFile,
         "line"},
        {"Info.plist not a dictionary", "<plist><array/></plist>", "", kAudioUnitErr_InvalidFile,
         "dictionary"},
        {"no identifier", plist(exec + entry("aufx", "FakeFactory")), "fake",
         kAudioUnitErr_InvalidFile, "CFBundleIdentifier"},
        {"no executable key", plist(good + entry("aufx", "FakeFactory")), "fake",
         kAudioUnitErr_InvalidFile, "CFBundleExecutable"},
        {"executable outside the bundle",
         plist(good + "<key>CFBundleExecutable</key><string>../../x</string>" +
               entry("aufx", "FakeFactory")),
         "fake", kAudioUnitErr_InvalidFile, "plain file name"},
        {"no components", plist(good + exec), "fake", kAudioUnitErr_InvalidFile, "AudioComponents"},
        {"bad type code", plist(good + exec + entry("aufxx", "FakeFactory")), "fake",
         kAudioUnitErr_InvalidFile, "type"},
        {"no executable file", plist(good + exec + entry("aufx", "FakeFactory")), "", fnfErr,
         "Linux/Unit"},
        {"executable does not load", plist(good + exec + entry("aufx", "FakeFactory")),
         "plain text", kAudioUnitErr_InvalidFile, "Unit"},
        {"factory not exported", plist(good + exec + entry("aufx", "NoSuchFactory")), "fake",
         kAudioUnitErr_InvalidFile, "NoSuchFactory"},
    };
    const int before = countComponents();
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each row its own directory, Broken0.component, Broken1.component and
        // so on, so no files carry over from one row to the next.
        const std::string name = "Broken" + std::to_string(n++) + ".component";
        dir.mkdir(name + "/Contents/Linux");
        if (!c.info.empty()) dir.write(name + "/Contents/Info.plist", c.info);
        // The plist names the executable Unit, while the file it stands for is
        // Contents/Linux/Unit.so.
        const std::string binary = dir / (name + "/Contents/Linux/Unit.so");
        // Linking to the real shared object rules out the binary as the cause, so the refusal has
        // to come from the plist or the factory name.
        if (c.binary == "fake")
            std::filesystem::create_symlink(VRELL_FAKE_EXECUTABLE, binary);
        else if (!c.binary.empty())
            dir.write(name + "/Contents/Linux/Unit.so", c.binary);

        // Any non-null value will do; it shows that a failed load resets the result to null.
        AudioComponent out = reinterpret_cast<AudioComponent>(&n);
        EXPECT_EQ(AudioComponentLoadBundle((dir / name).c_str(), &out), c.status) << c.label;
        EXPECT_EQ(out, nullptr) << c.label;
        // Read before the next load, because a later call can replace or clear the message.
        CFOwned why(AudioComponentCopyLoadError());
        EXPECT_NE(utf8(why).find(c.mentions), std::string::npos) << c.label << ": " << utf8(why);
    }
    // Compared once after all rows, so a component registered by any of them would show up here.
    EXPECT_EQ(countComponents(), before);

    AudioComponent out = nullptr;
    // A path that does not exist counts as a missing file, whereas a null path or a null result
    // pointer is a parameter error.
    EXPECT_EQ(AudioComponentLoadBundle((dir / "Nowhere.component").c_str(), &out), fnfErr);
    EXPECT_EQ(AudioComponentLoadBundle(nullptr, &out), paramErr);
    // The path is the good bundle's, which leaves the null result pointer as the only reason to
    // refuse.
    EXPECT_EQ(AudioComponentLoadBundle(VRELL_FAKE_BUNDLE, nullptr), paramErr);
    // A success clears the last error.
    EXPECT_EQ(AudioComponentLoadBundle(VRELL_FAKE_BUNDLE, &out), noErr);
    CFOwned why(AudioComponentCopyLoadError());
    EXPECT_EQ(utf8(why), "");
}

TEST(AudioComponentLoad, UnknownComponentHandlesAreRefused) {
    int notAComponent = 0;
    // The address of a local variable, which was never registered as a component.
    auto bogus = reinterpret_cast<AudioComponent>(&notAComponent);
    AudioComponentDescription d{};
    UInt32 v = 0;
    CFStringRef name = nullptr;
    AudioComponentInstance instance = nullptr;
    for (AudioComponent c : {static_cast<AudioComponent>(nullptr), bogus}) {
        EXPECT_EQ(AudioComponentGetDescription(c, &d), paramErr);
        EXPECT_EQ(AudioComponentGetVersion(c, &v), paramErr);
        EXPECT_EQ(AudioComponentCopyName(c, &name), paramErr);
        EXPECT_EQ(AudioComponentInstanceNew(c, &instance), paramErr);
        // The handle must still be null after the refusal, so a caller cannot mistake it for an
        // instance.
        EXPECT_EQ(instance, nullptr);
    }
    // An unknown starting point ends the search. It must not be treated like null, which starts
    // from the beginning and would find the fake.
    EXPECT_EQ(AudioComponentFindNext(bogus, nullptr), nullptr);
    // The component is valid here, so only the null description can cause the refusal.
    EXPECT_EQ(AudioComponentGetDescription(fakeComponent(), nullptr), paramErr);
}
