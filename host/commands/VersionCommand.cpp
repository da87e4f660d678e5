// vrell version (and vrell --version): who this vrell is, and which vector kernels the
// effect's maths takes on this processor. Needs no component, so it answers even where the
// component cannot be found: the first thing to ask of an installation.
#include "host/Args.h"
#include "host/Errors.h"
#include "host/commands/Commands.h"

#include "engine/Product.h"

#include <cstdio>

// The kernel the dispatch of the vector library picks for this processor, by the same test
// the component's copy of the library makes at its first call.
extern "C" const char* vrellVectorKernelName();

namespace vrell {
namespace {
const char* const kUsage = R"(usage: vrell version
       vrell --version
Prints vrell's name and version, and the vector kernels the effect runs on this processor.
)";
} // namespace

int versionCommand(const Arguments& argv) {
    ParsedArgs args = parseArgs("version", argv, {});
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!args.positional.empty())
        throw UserError("vrell version takes no arguments ('" + args.positional[0] + "')");
    std::printf("vrell (%s) %s\nvector kernels: %s\nCopyright (c) 2026 %s; ISC licence.\n",
                product::kName, product::kVersionString, vrellVectorKernelName(),
                product::kManufacturerName);
    return kExitOk;
}

} // namespace vrell
