// app/environment.h: loading the stored environment (settings key "environment") into the process environment.
#pragma once

#include <cstddef>

namespace zup {

inline constexpr const char* kEnvironmentKey = "environment";
// The expansion buffer and the name=value buffer hold this many characters and a terminating zero.
inline constexpr size_t kEnvironmentBufferSize = 1024;

// Copies the entries of type 3 and 4 under the key "environment" into the process environment in
// two passes: first each as stored, then each again with its environment references expanded,
// in the store's order. A stored entry replaces an inherited variable of the same name.
//
// Limits: an entry whose stored value is longer than 1023 characters, or whose "name=value"
// is, is skipped in both passes and the variable stays as it was. When the expanded value, or
// "name=" with it, would not fit in 1023 characters, the variable keeps its stored value.
void loadEnvironment(int root);

}  // namespace zup
