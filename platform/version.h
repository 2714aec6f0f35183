// platform/version.h: the version of zup and its tools, fixed by the build.
#pragma once

#include <string_view>

namespace zup {

// The project version and the commit it was built from: "1.0.0 (commit 0123456789ab)"; the
// version alone when the tree was not a git checkout.
std::string_view buildVersion();

}  // namespace zup
