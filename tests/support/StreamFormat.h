// The stream format every test host asks for: the one vrell asks for.
#pragma once

#include "host/client/StreamFormat.h"

namespace vrelltest {
using vrell::floatFormat;
} // namespace vrelltest
