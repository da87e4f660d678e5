// vrell validate: runs the validator against the component and exits non-zero on a FAIL.
#include "host/Args.h"
#include "host/Errors.h"
#include "host/client/ComponentLocator.h"
#include "host/commands/Commands.h"
#include "host/commands/Validator.h"

#include <cstdio>
#include <random>

namespace vrell {
namespace {
// The text begins right after the opening parenthesis, so no blank line comes first, and it ends
// in a newline because fputs adds none.
const char* const kUsage = R"(usage: vrell validate [--seed N] [--component PATH]
Runs the validation checks against the effect: PASS, WARN or FAIL per check, a summary,
and exit status 2 if any check fails.
)";
} // namespace

int validateCommand(const Arguments& argv) {
    ParsedArgs args = parseArgs(
        "validate", argv, {{"component", true, "--component PATH"}, {"seed", true, "--seed 42"}});
    if (args.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!args.positional.empty())
        throw UserError("vrell validate takes no arguments ('" + args.positional[0] + "')");
    // A given seed may be any 32-bit value up to 4294967295, so the cast loses nothing. Without
    // --seed the value comes from std::random_device, and the parameter values drawn from it vary
    // between runs.
    std::uint32_t seed =
        args.has("seed")
            ? static_cast<std::uint32_t>(parseUnsigned(args.last("seed"), "--seed", 0, 0xFFFFFFFFu))
            : std::random_device{}();
    validation::Validator v(locateComponent(args.last("component")), seed);
    // main returns this result unchanged as the exit status.
    return v.run();
}

} // namespace vrell
