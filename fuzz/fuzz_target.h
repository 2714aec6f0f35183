// fuzz/fuzz_target.h: one fuzz entry point per file, built as a libFuzzer target or registered for the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zup::fuzz {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// Records `entry` under `name` for the replay test; gives true.
bool registerTarget(std::string_view name, FuzzEntry entry);
// The entry registered under `name`, or nullptr.
FuzzEntry findTarget(std::string_view name);

// Stops the run as a crash would, so that libFuzzer keeps the input and the replay test fails.
[[noreturn]] inline void violated() { __builtin_trap(); }

}  // namespace zup::fuzz

#ifdef ZUP_LIBFUZZER
#define ZUP_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define ZUP_FUZZ_TARGET(name)                                                                             \
  static int fuzz_##name(const uint8_t* data, size_t size);                                              \
  [[maybe_unused]] static const bool registered_##name = zup::fuzz::registerTarget(#name, fuzz_##name); \
  static int fuzz_##name(const uint8_t* data, size_t size)
#endif
