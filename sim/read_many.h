// sim/read_many.h: many model variable reads in one request (opcode 65): batches and reply entries.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/msg_port.h"

namespace zup {

// Many reads in one request, for a simulator whose presence announces kFeatureReadMany: the names
// (texts, each as a read or type query of opcode 64 carries it) of one model id. The reply holds
// one entry per name, in order: an integer count n, then the n items that opcode 64 would answer
// that name with (0 items: an unknown name). A count of kReadManyAskAlone says the simulator did
// not answer that name here (its answer would not fit, or it would not answer the single read
// either): the name is asked again on its own with opcode 64.
inline constexpr int kReadManyOpcode = 65;
inline constexpr size_t kMaxReadManyNames = 1024;  // names in one request; more go in further ones
inline constexpr int kReadManyAskAlone = -1;

// Whether the simulator at simulatorAddress announced that it answers opcode 65.
bool simulatorReadsMany();

// A name to be read, with the model id it goes with.
struct ReadManyName {
  std::string_view name;
  std::string_view modelId;
};

// One request: names of one model id, and the places in the caller's list they came from.
struct ReadManyBatch {
  std::string_view modelId;
  std::vector<std::string_view> names;
  std::vector<size_t> places;
};

// The requests for `names`: one per model id, in the order the ids first come, each split after
// kMaxReadManyNames names (so a request stays far below the bus's frame limit: names have at most
// 255 characters).
std::vector<ReadManyBatch> groupReadMany(std::span<const ReadManyName> names);

// A request's port with the batch's names pushed on it.
void pushNames(zelqMsgPort& port, const ReadManyBatch& batch);

// Walks the first `entries` entries of a reply: `take`(k, count) runs for entry k with the reply
// positioned at the entry's first item. Gives how many entries were walked: a reply that ends
// early, or whose count is below kReadManyAskAlone or beyond its items, stops there.
size_t forEachReadManyEntry(zelqMsgPort& reply, size_t entries, const std::function<void(size_t, int)>& take);

}  // namespace zup
