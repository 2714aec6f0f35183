// sim/read_many.cpp: grouping reads into read-many requests and walking the entries of their replies.
#include "sim/read_many.h"

#include <algorithm>

#include "sim/link_state.h"

namespace zup {

bool simulatorReadsMany() {
  const int simulator = simLink().simulatorAddress;
  return simulator != 0 && (zelqPeerFeatures(simulator) & kFeatureReadMany) != 0;
}

std::vector<ReadManyBatch> groupReadMany(std::span<const ReadManyName> names) {
  std::vector<ReadManyBatch> batches;
  for (size_t place = 0; place < names.size(); ++place) {
    const ReadManyName& read = names[place];
    // Searches newest first: a batch is opened only once the earlier ones of its id are full, so
    // just the last can have room. With 1025 names of one id, places 0 to 1023 share a batch and
    // 1024 opens a second.
    auto open = std::find_if(batches.rbegin(), batches.rend(), [&](const ReadManyBatch& batch) {
      return batch.modelId == read.modelId && batch.names.size() < kMaxReadManyNames;
    });
    ReadManyBatch& batch = open != batches.rend() ? *open : batches.emplace_back(ReadManyBatch{read.modelId, {}, {}});
    batch.names.push_back(read.name);
    batch.places.push_back(place);
  }
  return batches;
}

void pushNames(zelqMsgPort& port, const ReadManyBatch& batch) {
  // The order must stay that of batch.places, since reply entry k answers name k.
  for (std::string_view name : batch.names) port.push(name);
}

size_t forEachReadManyEntry(zelqMsgPort& reply, size_t entries, const std::function<void(size_t, int)>& take) {
  int position = 0;
  for (size_t k = 0; k < entries; ++k) {
    int count = 0;
    // Seeks from the reply's start each round, so `take` may pop some, all or none of its items.
    if (!reply.seek(0, position, -1) || !reply.pop(count, kPopDefault) || count < kReadManyAskAlone) return k;
    const int items = std::max(count, 0);
    if (!reply.seek(1, items, -1) || !reply.seek(1, -items, -1)) return k;  // the entry's items are all there
    take(k, count);
    // A count of 2 at position 0 puts the next count at 3; counts 0 and -1 advance by 1.
    position += 1 + items;
  }
  return entries;
}

}  // namespace zup
