// tests/support/fake_links.h: in-memory model and operator links that keep what a run sent them (link the test with zup_exec).
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval/model_link.h"
#include "eval/value.h"
#include "exec/operator_link.h"

namespace zup::testing {

// A simulator in memory: reads answer from `values` and are journalled as "read NAME", writes as
// "write NAME TEXT-OR-NUMBER"; `writes` keeps every write whole.
class FakeModelLink : public ModelLink {
 public:
  struct Write {
    std::string name;
    std::string modelId;
    std::optional<ValueType> knownType;
    Value value;
  };

  // A named message (send) or request (obtain).
  struct Named {
    bool request = false;
    int opcode = 0;
    std::string modelId;
    std::vector<Value> items;
  };

  std::map<std::string, Value> values;
  std::map<int, Value> replies;  // by opcode: the first item of the reply to a named request
  std::vector<std::string> journal;
  std::vector<Write> writes;
  std::vector<Named> named;
  size_t flushedWrites = 0;  // how many of `writes` had been written when the last flushWrites came

  std::optional<Value> readModelVariable(std::string_view name, std::string_view /*modelId*/,
                                         std::optional<ValueType> /*popType*/) override {
    journal.push_back("read " + std::string(name));
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  }

  void writeModelVariable(std::string_view name, std::string_view modelId, std::optional<ValueType> knownType,
                          const Value& value) override {
    journal.push_back("write " + std::string(name) + " " +
                      (value.type == ValueType::TypeString ? value.text : std::to_string(value.realValue)));
    writes.push_back({std::string(name), std::string(modelId), knownType, value});
  }

  void flushWrites() override { flushedWrites = writes.size(); }

  void sendMessage(int opcode, std::string_view modelId, std::span<const Value> items) override {
    named.push_back({false, opcode, std::string(modelId), {items.begin(), items.end()}});
  }

  std::optional<Value> requestMessage(int opcode, std::string_view modelId, std::span<const Value> items) override {
    named.push_back({true, opcode, std::string(modelId), {items.begin(), items.end()}});
    auto found = replies.find(opcode);
    if (found == replies.end()) return std::nullopt;
    return found->second;
  }
};

// An operator interface and an instance receiver in memory: each call is journalled as the opcode
// it stands for and its items, blank-separated ("508 3", "510 7 1", "205 text"); the instance's
// messages as "instance 205 text". What is connected is chosen at construction.
class FakeOperatorLink : public OperatorLink {
 public:
  explicit FakeOperatorLink(bool operatorOn = true, bool instanceOn = false)
      : operatorOn_(operatorOn), instanceOn_(instanceOn) {}

  std::vector<std::string> journal;

  bool operatorConnected() override { return operatorOn_; }
  bool instanceConnected() override { return instanceOn_; }
  void scriptText(std::string_view sourceName, std::span<const std::string> pieces) override {
    note("515");
    note("505 " + std::string(sourceName));
    int number = 0;
    for (const std::string& piece : pieces) note("506 " + std::to_string(++number) + " " + piece);
    note("507");
  }
  void runStart() override { note("512"); }
  void runDone() override { note("513"); }
  void lineTrace(int32_t line) override { note("508 " + std::to_string(line)); }
  void eventRegistered(int32_t line) override { note("509 " + std::to_string(line)); }
  void eventChecked() override { note("511"); }
  void rampProgress(int32_t line, int32_t state) override {
    note("510 " + std::to_string(line) + " " + std::to_string(state));
  }
  void message(std::string_view text) override { note("205 " + std::string(text)); }
  void instanceMessage(std::string_view text) override { journal.push_back("instance 205 " + std::string(text)); }
  void action(std::string_view text) override { journal.push_back("instance 203 " + std::string(text)); }

 private:
  // What reaches the operator interface: nothing while it is not connected, as on the bus.
  void note(std::string entry) {
    if (operatorOn_) journal.push_back(std::move(entry));
  }
  bool operatorOn_;
  bool instanceOn_;
};

}  // namespace zup::testing
