// Build tool: writes the component bundle's Info.plist, listing its two components, from the
// product's identity, so the codes and names a host reads from the bundle are the ones the
// code uses.
#include "engine/Product.h"

#include <cstdio>

namespace {
// Adds one dict to the AudioComponents array that main has already opened, so it may run only
// between the two prints that open and close that array. The manufacturer code, type code and
// version come straight from the product's identity and are the same in each entry; the arguments
// carry what differs between components.
void writeComponent(std::FILE* out, const char* description, const char* factory, const char* name,
                    const char* subtype) {
    // The arguments must keep the order of the keys in the format: description, factoryFunction,
    // manufacturer, name, subtype, type, version. The version is cast to unsigned because a
    // variadic call does not convert it to what %u reads.
    std::fprintf(out,
                 "\t\t<dict>\n"
                 "\t\t\t<key>description</key>\n\t\t\t<string>%s</string>\n"
                 "\t\t\t<key>factoryFunction</key>\n\t\t\t<string>%s</string>\n"
                 "\t\t\t<key>manufacturer</key>\n\t\t\t<string>%s</string>\n"
                 "\t\t\t<key>name</key>\n\t\t\t<string>%s</string>\n"
                 "\t\t\t<key>subtype</key>\n\t\t\t<string>%s</string>\n"
                 "\t\t\t<key>type</key>\n\t\t\t<string>%s</string>\n"
                 "\t\t\t<key>version</key>\n\t\t\t<integer>%u</integer>\n"
                 "\t\t</dict>\n",
                 description, factory, product::kManufacturerCode, name, subtype,
                 product::kTypeCode, static_cast<unsigned>(product::kVersion));
}
} // namespace

// Exits with 2 for a wrong argument count and 1 when the output cannot be opened or closed.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT EXECUTABLE_NAME\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // Fills five places in order: the executable's name from the command line, the identifier, the
    // name, then the version string twice. The dict and the array stay open for the entries that
    // follow.
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n"
                 "<dict>\n"
                 "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>English</string>\n"
                 "\t<key>CFBundleExecutable</key>\n\t<string>%s</string>\n"
                 "\t<key>CFBundleIdentifier</key>\n\t<string>%s</string>\n"
                 "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
                 "\t<key>CFBundleName</key>\n\t<string>%s</string>\n"
                 "\t<key>CFBundlePackageType</key>\n\t<string>BNDL</string>\n"
                 "\t<key>CFBundleShortVersionString</key>\n\t<string>%s</string>\n"
                 "\t<key>CFBundleVersion</key>\n\t<string>%s</string>\n"
                 "\t<key>AudioComponents</key>\n"
                 "\t<array>\n",
                 argv[2], product::kBundleIdentifier, product::kName, product::kVersionString,
                 product::kVersionString);
    // The plain effect first: hosts that take a bundle's first component get it as before.
    writeComponent(out, product::kName, product::kFactoryFunction, product::kComponentName,
                   product::kSubtypeCode);
    writeComponent(out, product::kKeyName, product::kKeyFactoryFunction, product::kKeyComponentName,
                   product::kKeySubtypeCode);
    std::fprintf(out, "\t</array>\n"
                      "</dict>\n"
                      "</plist>\n");
    // Closing flushes what is still buffered, so a failure of that last write also gives a failing
    // exit status.
    return std::fclose(out) == 0 ? 0 : 1;
}
