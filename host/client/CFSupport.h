// Small conveniences over Core Foundation: string conversions, over the owning reference.
#pragma once

#include "host/client/CFOwned.h"

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace vrell {

std::string toStdString(CFStringRef s); // "" for null
CFOwned<CFStringRef> makeCFString(const std::string& s);
std::string urlPath(CFURLRef url);
std::string errorText(CFErrorRef error);

} // namespace vrell
