// platform/bus_frame.h: the bus's binary frame: header and typed items, encoded and checked decoding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zup {

// Frame layout, version 1, every number little-endian:
//   "ZQ" | version u8 | flags u8 | opcode i32 | request id u32 | msg_time f64 | model id 3 bytes |
//   item count u32 | [sequence u32, when flag 0x04] | items
// An item is its type code (u8) and then: 2: i32; 3 and 11: f64; 7: length u32 and the bytes;
// 18: count u32 and that many (length u32, bytes). Nothing may follow the last item.
inline constexpr uint8_t kFrameVersion = 1;
inline constexpr size_t kFrameHeaderSize = 27;

// Frame flags.
inline constexpr uint8_t kFrameReply = 0x01;    // answers the request with the frame's request id
inline constexpr uint8_t kFrameControl = 0x02;  // bus housekeeping (presence, log-on, sync); never handed to the program
inline constexpr uint8_t kFrameSequenced = 0x04;  // a sequence number follows the header (set by encodeFrame)
inline constexpr uint8_t kFrameKnownFlags = kFrameReply | kFrameControl | kFrameSequenced;

// Opcodes of control frames.
enum class ControlCode : int32_t {
  Presence = 1,  // retained on the presence topic; items: class, pid
  Logon = 2,     // the sender logged on to the receiver
  Logoff = 3,    // the sender logged off from the receiver
  SyncMarker = 4, // sent to one's own inbox at start; item: nonce
  Ack = 5,        // the receiver has read the sender's messages up to a sequence number; items: that
                  // number, how many of the sender's messages it found missing in all
  AckRequest = 6, // asks the receiver for an Ack now
  Lapsed = 7      // retained on the presence topic of a peer whose beats stopped, in its place; no items
};

// One item. `type` is the code ctype() gives; 3 and 11 both hold a double.
struct BusItem {
  int type = 0;
  std::variant<int32_t, double, std::string, std::vector<std::string>> value;

  static BusItem integer(int32_t v) { return {2, v}; }
  static BusItem real(double v, int code = 3) { return {code, v}; }
  static BusItem text(std::string v) { return {7, std::move(v)}; }
  static BusItem textList(std::vector<std::string> v) { return {18, std::move(v)}; }
  bool operator==(const BusItem&) const = default;
};

struct BusFrame {
  uint8_t flags = 0;
  int32_t opcode = 0;
  uint32_t requestId = 0;                 // 0: not a request or reply
  double msgTime = 0.0;                   // the sender's msg_time
  std::array<char, 3> modelId{};          // shorter ids are padded with zero bytes
  uint32_t sequence = 0;                  // per sender and receiver, from 1; 0: none (flag 0x04 off)
  std::vector<BusItem> items;

  bool isReply() const { return (flags & kFrameReply) != 0; }
  bool isControl() const { return (flags & kFrameControl) != 0; }
  // Copies up to three characters of `id`, zero-filling the rest.
  void setModelId(std::string_view id);
  // The model id up to its first zero byte.
  std::string_view modelIdText() const;
};

std::string encodeFrame(const BusFrame& frame);

// The item at `index` when it is an integer.
std::optional<int32_t> integerItem(const BusFrame& frame, size_t index);

// Gives the frame, or nothing when `bytes` is not exactly one well-formed frame of this version.
std::optional<BusFrame> decodeFrame(std::string_view bytes);

}  // namespace zup
