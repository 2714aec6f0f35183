// fuzz/bus_frame_fuzz.cpp: the bus frame decoder on any bytes; a frame it accepts must encode back to the same bytes.
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "platform/bus_frame.h"

ZUP_FUZZ_TARGET(bus_frame) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<zup::BusFrame> frame = zup::decodeFrame(bytes);
  // The encoding is canonical (no padding, no trailing bytes, lengths exact), so what decodes
  // must be exactly what encodeFrame writes.
  if (frame && zup::encodeFrame(*frame) != bytes) zup::fuzz::violated();
  return 0;
}
