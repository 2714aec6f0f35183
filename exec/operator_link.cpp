// exec/operator_link.cpp: the default "no operator interface" link and the choice of the link in use.
#include "exec/operator_link.h"

namespace zup {

// These bodies exist, rather than being pure virtual, so that the class itself can serve as the
// silent link and a subclass overrides just what it handles.
bool OperatorLink::operatorConnected() { return false; }
bool OperatorLink::instanceConnected() { return false; }
void OperatorLink::scriptText(std::string_view, std::span<const std::string>) {}
void OperatorLink::runStart() {}
void OperatorLink::runDone() {}
void OperatorLink::lineTrace(int32_t) {}
void OperatorLink::eventRegistered(int32_t) {}
void OperatorLink::eventChecked() {}
void OperatorLink::rampProgress(int32_t, int32_t) {}
void OperatorLink::message(std::string_view) {}
void OperatorLink::instanceMessage(std::string_view) {}
void OperatorLink::action(std::string_view) {}

namespace {

OperatorLink& noOperator() {
  static OperatorLink link;
  return link;
}

}  // namespace

OperatorLink& operatorLink() {
  OperatorLink* link = operatorLinkState.link;
  return link ? *link : noOperator();
}

void setOperatorLink(OperatorLink* link) {
  operatorLinkState.link = link;
  // Asked once, here: a link whose answer changes later must be installed again before the free
  // operatorConnected() shows it. The null test comes first, so installing nullptr gives false
  // without a call.
  operatorLinkState.connected = link != nullptr && link->operatorConnected();
}

}  // namespace zup
