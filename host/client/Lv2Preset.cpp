// LV2 user preset bundles: written through lv2meta's Turtle, read back for --preset by label.
#include "host/client/Lv2Preset.h"

#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/Preset.h"
#include "host/files/AtomicFile.h"

#include "lv2meta/PresetTurtle.h"
#include "lv2meta/Variants.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vrell {
namespace {

// The first line of every manifest vrell writes: how it knows a bundle is its own.
constexpr const char* kMarker = "# An Orvane Vrell user preset, written by vrell preset save --lv2";

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as no folder.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that cannot be opened reads as empty text rather than as an error. ours() and
// readLv2Preset() rely on that: empty text holds neither the marker nor a label.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ours(const std::string& bundle) {
    // rfind from position 0 can match only at the very start, so the marker has to open the
    // manifest; found further down it does not count.
    return readAll(bundle + "/manifest.ttl").rfind(kMarker, 0) == 0;
}

void makeDirectory(const std::string& path) {
    // mkdir makes one level only, and EEXIST is accepted so that saving into an existing folder
    // goes on.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw UserError("cannot create the folder '" + printable(path) +
                        "': " + std::strerror(errno));
}

std::vector<std::string> pluginUris() {
    std::vector<std::string> uris;
    for (const auto& v : lv2::kVariants)
        uris.emplace_back(v.uri);
    return uris;
}

// Turtle's escapes in a quoted label, undone.
std::string unquoted(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        out += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
    return out;
}

} // namespace

// "My Pad (2)!" first gives "My_Pad_2_": the space and bracket share one '_', as do the closing
// bracket and '!'. The trim below then leaves "My_Pad_2".
std::string lv2BundleStem(const std::string& name) {
    std::string stem;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !stem.empty()))
            stem += static_cast<char>(c);
        else if (!stem.empty() && stem.back() != '_')
            stem += '_';
    }
    while (!stem.empty() && (stem.back() == '_' || stem.back() == '.'))
        stem.pop_back();
    return stem.empty() ? "preset" : stem;
}

std::string userLv2Directory() {
    const char* home = std::getenv("HOME");
    // An empty $HOME is treated like an unset one; otherwise the path would become /.lv2 at the
    // root.
    if (home == nullptr || *home == '\0')
        throw UserError("$HOME is not set, so there is no ~/.lv2 to save the preset in");
    return std::string(home) + "/.lv2";
}

std::string writeLv2Preset(const std::string& directory, const std::string& name,
                           const float (&values)[kNumberOfParameters], bool force) {
    const std::string stem = lv2BundleStem(name);
    std::string bundle = directory + "/" + stem + ".preset.lv2";
    // Checked before anything is created, so a refusal leaves the disk as it was.
    if (isDirectory(bundle) && !ours(bundle) && !force)
        throw UserError("'" + printable(bundle) +
                        "' is there and vrell did not write it; give another name, or --force "
                        "to replace its files");
    // The parent comes first, since makeDirectory cannot create both levels at once.
    makeDirectory(directory);
    makeDirectory(bundle);
    const std::string file = stem + ".ttl";
    const std::vector<std::string> plugins = pluginUris();
    // The manifest carries the marker and goes first: if writing the second file then fails,
    // ours() still knows the bundle and another save needs no `force`.
    writeTextFileAtomically(bundle + "/manifest.ttl",
                            std::string(kMarker) + "\n" + lv2::kPresetPrefixes + "\n" +
                                lv2::presetManifestEntry(file, plugins, file));
    // The label gets the name as typed, while the stem only names the files; readLv2Preset()
    // searches by this label.
    writeTextFileAtomically(bundle + "/" + file,
                            std::string(lv2::kPresetPrefixes) + "\n" +
                                lv2::presetTurtle(file, plugins, name, values));
    return bundle;
}

bool readLv2Preset(const std::string& directory, const std::string& name,
                   float (&values)[kNumberOfParameters]) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> bundles;
    while (const dirent* entry = readdir(dir)) {
        const std::string n = entry->d_name;
        // 11 is the length of ".preset.lv2"; the strict comparison asks for at least one character
        // before it.
        if (n.size() > 11 && n.compare(n.size() - 11, 11, ".preset.lv2") == 0)
            bundles.push_back(directory + "/" + n);
    }
    closedir(dir);
    static const std::regex label(R"re(rdfs:label\s+"((?:[^"\\]|\\.)*)")re");
    static const std::regex port(
        R"re(lv2:symbol\s+"([a-z_]+)"\s*;\s*pset:value\s+([-+0-9.eE]+))re");
    for (const std::string& bundle : bundles) {
        if (!ours(bundle)) continue;
        // 12 is that suffix plus the slash: with "/d" and "/d/Pad.preset.lv2" the stem starts at 3
        // and has 17 - 2 - 12 = 3 characters, "Pad".
        const std::string stem =
            bundle.substr(directory.size() + 1, bundle.size() - directory.size() - 12);
        const std::string text = readAll(bundle + "/" + stem + ".ttl");
        std::smatch m;
        // Only the first label in the file is compared, and the first bundle that matches ends the
        // search, in whatever order readdir gave them.
        if (!std::regex_search(text, m, label) || toLower(unquoted(m[1])) != toLower(trim(name)))
            continue;
        // Defaults go in first, so a parameter the file leaves out still gets a value. Until a
        // label matches, the caller's array is untouched.
        for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
            values[id] = kParameters[id].defaultValue;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), port);
             it != std::sregex_iterator(); ++it)
            for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
                if ((*it)[1] == kParameters[id].symbol)
                    values[id] = std::strtof((*it)[2].str().c_str(), nullptr);
        return true;
    }
    return false;
}

CFOwned<CFDictionaryRef> readAnyPreset(const Component& component, const std::string& pathOrName) {
    try {
        // The file or factory reading is tried first, so it wins over a user LV2 preset with the
        // same name.
        return readPresetFile(pathOrName, component.description());
    } catch (const UserError&) {
        float values[kNumberOfParameters];
        const char* home = std::getenv("HOME");
        // The bare throw passes on the error of readPresetFile. `values` holds nothing until
        // readLv2Preset returns true, so it is read only after this line.
        if (home == nullptr || !readLv2Preset(userLv2Directory(), pathOrName, values)) throw;
        // A temporary instance turns the plain values into the component's state: they are set one
        // by one, then copied out under the trimmed name.
        Instance instance(component);
        for (std::uint32_t id = 0; id < kNumberOfParameters; ++id)
            instance.setParameter(id, values[id]);
        return copyClassInfo(instance, trim(pathOrName));
    }
}

} // namespace vrell
