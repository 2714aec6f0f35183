// platform/bus_frame.cpp: encoding and checked decoding of the bus's binary frame.
#include "platform/bus_frame.h"

#include <bit>
#include <cstring>

namespace zup {
namespace {

constexpr char kMagic0 = 'Z';
constexpr char kMagic1 = 'Q';

// Smallest encoded sizes, used to refuse counts the remaining bytes cannot hold.
constexpr size_t kMinItemSize = 5;    // type code and a 4-byte integer or length
constexpr size_t kMinListEntry = 4;   // a length of an empty text

// Writing ---

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putText(std::string& out, const std::string& text) {
  putU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

void putItem(std::string& out, const BusItem& item) {
  out.push_back(static_cast<char>(item.type));
  if (const auto* i = std::get_if<int32_t>(&item.value)) {
    putU32(out, static_cast<uint32_t>(*i));
  } else if (const auto* d = std::get_if<double>(&item.value)) {
    putU64(out, std::bit_cast<uint64_t>(*d));
  } else if (const auto* s = std::get_if<std::string>(&item.value)) {
    putText(out, *s);
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&item.value)) {
    putU32(out, static_cast<uint32_t>(list->size()));
    for (const std::string& text : *list) putText(out, text);
  }
}

// Reading: a cursor that refuses to pass the end ---

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  size_t left() const { return bytes_.size() - at_; }

  std::optional<uint8_t> u8() {
    if (left() < 1) return std::nullopt;
    return static_cast<uint8_t>(bytes_[at_++]);
  }

  std::optional<uint32_t> u32() {
    if (left() < 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    return v;
  }

  std::optional<uint64_t> u64() {
    if (left() < 8) return std::nullopt;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += 8;
    return v;
  }

  std::optional<std::string> text() {
    std::optional<uint32_t> size = u32();
    if (!size || *size > left()) return std::nullopt;
    std::string out(bytes_.substr(at_, *size));
    at_ += *size;
    return out;
  }

  std::optional<std::string_view> raw(size_t size) {
    if (size > left()) return std::nullopt;
    std::string_view out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

std::optional<std::vector<std::string>> readTextList(Reader& in) {
  std::optional<uint32_t> count = in.u32();
  if (!count || *count > in.left() / kMinListEntry) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    std::optional<std::string> text = in.text();
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::optional<BusItem> readItem(Reader& in) {
  std::optional<uint8_t> type = in.u8();
  if (!type) return std::nullopt;
  switch (*type) {
    case 2: {
      std::optional<uint32_t> v = in.u32();
      if (!v) return std::nullopt;
      return BusItem::integer(static_cast<int32_t>(*v));
    }
    case 3:
    case 11: {
      std::optional<uint64_t> v = in.u64();
      if (!v) return std::nullopt;
      return BusItem::real(std::bit_cast<double>(*v), *type);
    }
    case 7: {
      std::optional<std::string> text = in.text();
      if (!text) return std::nullopt;
      return BusItem::text(std::move(*text));
    }
    case 18: {
      std::optional<std::vector<std::string>> texts = readTextList(in);
      if (!texts) return std::nullopt;
      return BusItem::textList(std::move(*texts));
    }
    default:
      return std::nullopt;
  }
}

// Reads the fixed header into `frame` and gives the item count.
std::optional<uint32_t> readHeader(Reader& in, BusFrame& frame) {
  std::optional<std::string_view> magic = in.raw(2);
  if (!magic || (*magic)[0] != kMagic0 || (*magic)[1] != kMagic1) return std::nullopt;
  std::optional<uint8_t> version = in.u8();
  std::optional<uint8_t> flags = in.u8();
  if (!version || *version != kFrameVersion || !flags || (*flags & ~kFrameKnownFlags) != 0) return std::nullopt;
  std::optional<uint32_t> opcode = in.u32();
  std::optional<uint32_t> requestId = in.u32();
  std::optional<uint64_t> time = in.u64();
  std::optional<std::string_view> modelId = in.raw(3);
  std::optional<uint32_t> count = in.u32();
  if (!opcode || !requestId || !time || !modelId || !count) return std::nullopt;
  frame.flags = *flags & ~kFrameSequenced;
  if ((*flags & kFrameSequenced) != 0) {
    std::optional<uint32_t> sequence = in.u32();
    if (!sequence || *sequence == 0) return std::nullopt;
    frame.sequence = *sequence;
  }
  frame.opcode = static_cast<int32_t>(*opcode);
  frame.requestId = *requestId;
  frame.msgTime = std::bit_cast<double>(*time);
  std::memcpy(frame.modelId.data(), modelId->data(), 3);
  return count;
}

}  // namespace

void BusFrame::setModelId(std::string_view id) {
  modelId.fill('\0');
  std::memcpy(modelId.data(), id.data(), std::min<size_t>(id.size(), 3));
}

std::string_view BusFrame::modelIdText() const {
  std::string_view all(modelId.data(), modelId.size());
  return all.substr(0, all.find('\0'));
}

std::string encodeFrame(const BusFrame& frame) {
  std::string out;
  out.reserve(kFrameHeaderSize + 16 * frame.items.size());
  out.push_back(kMagic0);
  out.push_back(kMagic1);
  out.push_back(static_cast<char>(kFrameVersion));
  out.push_back(static_cast<char>(frame.sequence != 0 ? frame.flags | kFrameSequenced : frame.flags & ~kFrameSequenced));
  putU32(out, static_cast<uint32_t>(frame.opcode));
  putU32(out, frame.requestId);
  putU64(out, std::bit_cast<uint64_t>(frame.msgTime));
  out.append(frame.modelId.data(), 3);
  putU32(out, static_cast<uint32_t>(frame.items.size()));
  if (frame.sequence != 0) putU32(out, frame.sequence);
  for (const BusItem& item : frame.items) putItem(out, item);
  return out;
}

std::optional<BusFrame> decodeFrame(std::string_view bytes) {
  Reader in(bytes);
  BusFrame frame;
  std::optional<uint32_t> count = readHeader(in, frame);
  if (!count || *count > in.left() / kMinItemSize) return std::nullopt;
  frame.items.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    std::optional<BusItem> item = readItem(in);
    if (!item) return std::nullopt;
    frame.items.push_back(std::move(*item));
  }
  if (in.left() != 0) return std::nullopt;
  return frame;
}

std::optional<int32_t> integerItem(const BusFrame& frame, size_t index) {
  if (index >= frame.items.size()) return std::nullopt;
  if (const auto* v = std::get_if<int32_t>(&frame.items[index].value)) return *v;
  return std::nullopt;
}

}  // namespace zup
