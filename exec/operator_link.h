// exec/operator_link.h: what a run tells the operator interface and the instance receiver, behind one replaceable interface.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zup {

// The operator interface and the instance receiver as statement execution and the run loop see
// them. The run start installs the bus implementation with setOperatorLink once it has logged on;
// until then (and in tests that install nothing) the default is "no operator interface and no
// instance": nothing is sent. Messages to the operator interface that carry a model time are
// stamped with the model time of the moment they are sent.
class OperatorLink {
 public:
  virtual ~OperatorLink() = default;

  // Whether an operator interface is connected; read once, when the link is installed
  // (operatorConnected() below is what the statement loop tests when it starts, after each general
  // statement and at each flush of the event loop, to choose its traced or untraced form).
  virtual bool operatorConnected();
  // Whether an instance receiver is connected; asked at every message.
  virtual bool instanceConnected();

  // The script's text: 515, the source name (505), each piece with its running number from 1
  // (506), then 507.
  virtual void scriptText(std::string_view sourceName, std::span<const std::string> pieces);
  virtual void runStart();                             // 512, stamped
  virtual void runDone();                              // 513, stamped
  virtual void lineTrace(int32_t line);                // 508, stamped
  virtual void eventRegistered(int32_t line);          // 509
  virtual void eventChecked();                         // 511
  virtual void rampProgress(int32_t line, int32_t state);  // 510, stamped; state kRampStarted ...
  virtual void message(std::string_view text);         // 205 to the operator interface, stamped
  virtual void instanceMessage(std::string_view text);  // 205 to the instance receiver
  virtual void action(std::string_view text);          // 203 to the instance receiver
};

// The link in use; `connected` mirrors its operatorConnected() from the moment it was installed.
// At namespace scope: the interpreter reads `connected` often.
struct OperatorLinkState {
  OperatorLink* link = nullptr;  // not owned; nullptr: the "no operator interface" link
  bool connected = false;
};
inline OperatorLinkState operatorLinkState;

// The link in use; never null.
OperatorLink& operatorLink();

// Whether an operator interface is connected, so that line traces are worth making.
inline bool operatorConnected() { return operatorLinkState.connected; }

// Installs `link` (not owned; it must outlive its use), or the default for nullptr.
void setOperatorLink(OperatorLink* link);

}  // namespace zup
