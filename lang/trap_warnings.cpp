// lang/trap_warnings.cpp: the trap checks: else if on one line, held-back event blocks, loops that poll without waiting, names never assigned.
#include "lang/trap_warnings.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>

#include "lang/program_walk.h"

namespace zup {

namespace {

const StatementRecord* recordAt(const ProgramNode* node) { return node ? node->data : nullptr; }

// A statement that holds its sequence: wait, sync, an every loop, or get (which waits for input).
bool waits(const StatementRecord& record) {
  if (keywordOf(record) == StatementKeyword::Every) return true;
  const std::optional<CommandCode> code = commandOf(record);
  return code == CommandCode::Wait || code == CommandCode::Sync || code == CommandCode::Get;
}

// What [record] asks the simulator for, as written ({LEVEL}, or status, which asks too), or none.
// get stores into a model variable, mramp starts from the stored value and forlist's braces name
// a list: none of them reads.
std::optional<std::string> simulatorRead(const StatementRecord& record) {
  const std::optional<CommandCode> code = commandOf(record);
  if (code == CommandCode::Get || code == CommandCode::MRamp || keywordOf(record) == StatementKeyword::ForList) {
    return std::nullopt;
  }
  std::optional<std::string> read;
  forEachArgumentNode(record, [&](const ExpressionNode& n) {
    if (read) return;
    if (n.token.kind == TokenKind::ModelVariable) read = braced(n.token.text);
    if (n.token.kind == TokenKind::Identifier && lowered(n.token.text) == "status") read = std::string(n.token.text);
  });
  return read;
}

// else if ------------------------------------------------------------------------------------
// An if on the line of an else is that else's one-line body, and the compiler closes it at once.

void checkElseIf(ProgramList& program, std::vector<Warning>& out) {
  for (ProgramNode* node = program.firstNode(); node; node = node->next) {
    const StatementRecord& record = *node->data;
    if (!record.isKeyword(StatementKeyword::Else) || isCompilerMade(record)) continue;
    const StatementRecord* body = recordAt(node->next);
    if (!body || !body->isKeyword(StatementKeyword::If) || body->head.line != record.head.line) continue;
    const StatementRecord* closing = recordAt(node->next->next);
    if (!closing || !closing->isKeyword(StatementKeyword::End) || !isCompilerMade(*closing)) continue;
    out.push_back({record.head.line,
                   "else if on one line is an else whose whole body is an empty one-line if: the condition "
                   "decides nothing and the statements after it run whenever the else branch runs; write elseif",
                   true});
  }
}

// Loops that poll -----------------------------------------------------------------------------

// The statements of a block, from the one after [opener] up to its end, passing over the bodies of
// event blocks inside it (they run apart from the block).
template <class F>
void forEachInBlock(const ProgramNode* opener, const F& visit) {
  const ProgramNode* end = opener->data->link;
  for (const ProgramNode* node = opener->next; node && node != end; node = node->next) {
    visit(*node->data);
    if (isEventOpener(keywordOf(*node->data)) && node->data->link) node = node->data->link;
  }
}

// What a while loop polls without waiting, or none.
std::optional<std::string> busyRead(const ProgramNode* loop) {
  std::optional<std::string> read = simulatorRead(*loop->data);
  bool waited = false;
  forEachInBlock(loop, [&](const StatementRecord& record) {
    waited = waited || waits(record);
    if (!read && !isEventOpener(keywordOf(record))) read = simulatorRead(record);
  });
  if (waited) return std::nullopt;
  return read;
}

void checkBusyLoops(ProgramList& program, std::set<const StatementRecord*>& busy, std::vector<Warning>& out) {
  for (ProgramNode* node = program.firstNode(); node; node = node->next) {
    if (!node->data->isKeyword(StatementKeyword::While) || !node->data->link) continue;
    const std::optional<std::string> read = busyRead(node);
    if (!read) continue;
    busy.insert(node->data);
    out.push_back({node->data->head.line,
                   concat({"this while loop reads ", *read,
                           " and nothing in it waits: every pass asks the simulator again at once; put a wait "
                           "in the loop (wait(1) waits one model second)"}),
                   true});
  }
}

// Event blocks held back -------------------------------------------------------------------------
// Event blocks are checked only once the sequential part has ended: whatever waits or polls in it
// after a block has been registered holds that block back.

std::string holderName(const StatementRecord& record) {
  if (record.head.isCommand()) return std::string(kCommandWords[static_cast<size_t>(record.head.code)]);
  return std::string(kStatementKeywords[static_cast<size_t>(record.head.keyword)]) + " loop";
}

bool isLoopOpener(StatementKeyword k) {
  return k == StatementKeyword::While || k == StatementKeyword::For || k == StatementKeyword::ForList ||
         k == StatementKeyword::Every;
}

// A hold-up shorter than this, in all, is what any check waits anyway: it is not reported.
constexpr double kLongestHarmlessHold = 1.0;
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// How long [record], a statement that waits, holds the sequence: a wait with a constant time its
// seconds, sync until the next status (next to nothing), anything else without a bound.
double holdSeconds(const StatementRecord& record) {
  const std::optional<CommandCode> code = commandOf(record);
  if (code == CommandCode::Sync) return 0.0;
  if (code != CommandCode::Wait) return kUnbounded;
  const ExpressionTree* tree = record.arguments.at(0);
  const ExpressionNode* first = tree ? tree->root : nullptr;
  if (!first) return 0.0;  // wait() returns at once
  const bool constant = !first->left() && !first->right() &&
                        (first->token.kind == TokenKind::IntegerConstant || first->token.kind == TokenKind::RealConstant);
  return constant ? std::max(static_cast<double>(first->token.realValue), 0.0) : kUnbounded;
}

// The sequential part as the event check sees it, in order: the event blocks it registers and the
// statements that hold it (a loop that waits or polls counts as one, after the blocks inside it).
struct SequenceItem {
  const StatementRecord* record;
  bool isBlock;
  double seconds;  // for a hold
};

std::vector<SequenceItem> sequenceItems(ProgramList& program, const std::set<const StatementRecord*>& busy) {
  std::vector<SequenceItem> items;
  const ProgramNode* loop = nullptr;  // the outermost loop the walk is in, or none
  bool loopHolds = false;
  for (ProgramNode* node = program.firstNode(); node; node = node->next) {
    const StatementRecord& record = *node->data;
    if (loop && node == loop->data->link) {
      if (loopHolds) items.push_back({loop->data, false, kUnbounded});
      loop = nullptr;
    }
    const StatementKeyword k = keywordOf(record);
    if (isEventOpener(k)) {
      items.push_back({&record, true, 0.0});
      if (!record.link) break;
      node = record.link;
      continue;
    }
    if (!loop && isLoopOpener(k) && record.link) {
      loop = node;
      loopHolds = false;
    }
    const bool holds = waits(record) || busy.count(&record);
    if (holds && loop) loopHolds = true;
    if (holds && !loop) items.push_back({&record, false, holdSeconds(record)});
  }
  return items;
}

void checkHeldBackEvents(ProgramList& program, const std::set<const StatementRecord*>& busy,
                         std::vector<Warning>& out) {
  const std::vector<SequenceItem> items = sequenceItems(program, busy);
  const StatementRecord* lastHold = nullptr;
  double held = 0.0;  // the holds after the item looked at, in all
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    if (!item->isBlock) {
      if (!lastHold) lastHold = item->record;
      held += item->seconds;
      continue;
    }
    if (!lastHold || held < kLongestHarmlessHold) continue;
    const std::string opener(kStatementKeywords[static_cast<size_t>(item->record->head.keyword)]);
    out.push_back({item->record->head.line,
                   concat({"this ", opener, " block is first checked after the ", holderName(*lastHold), " at line ",
                           std::to_string(lastHold->head.line),
                           " ends: event blocks are not checked while the sequential part of the script runs "
                           "or waits"}),
                   true});
  }
}

// Names never assigned ---------------------------------------------------------------------------

// The element of a command's argument list at [index] (0 for the first), when it is a plain name.
const Token* nameElement(const StatementRecord& record, int index) {
  const ExpressionTree* tree = record.arguments.at(0);
  const ExpressionNode* node = tree ? tree->root : nullptr;
  for (int i = 0; node && i < index; ++i) node = node->next();
  if (!node || node->left() || node->right() || node->token.kind != TokenKind::Identifier) return nullptr;
  return &node->token;
}

// Identifiers that name something other than a variable read: a message name, a receiving
// variable, the tag of execute, the names of goto and label.
std::set<const Token*> namesNotRead(const StatementRecord& record) {
  std::set<const Token*> names;
  const auto add = [&](int index) {
    if (const Token* t = nameElement(record, index)) names.insert(t);
  };
  const std::optional<CommandCode> code = commandOf(record);
  if (code == CommandCode::Obtain) add(0), add(1);
  if (code == CommandCode::Send || code == CommandCode::Get) add(0);
  if (code == CommandCode::Execute || keywordOf(record) == StatementKeyword::ForList) add(1);
  return names;
}

void noteAssigned(const StatementRecord& record, std::set<std::string>& assigned) {
  if (record.isAssignment && record.head.kind == TokenKind::Identifier) assigned.insert(lowered(record.head.text));
  const std::optional<CommandCode> code = commandOf(record);
  const Token* target = nullptr;
  if (code == CommandCode::Obtain || code == CommandCode::Get) target = nameElement(record, 0);
  if (keywordOf(record) == StatementKeyword::ForList) {
    target = nameElement(record, 1);
    if (!target) assigned.insert("list");
  }
  if (target) assigned.insert(lowered(target->text));
}

void checkNeverAssigned(ProgramList& program, std::vector<Warning>& out) {
  std::set<std::string> assigned;
  for (ProgramNode* node = program.firstNode(); node; node = node->next) noteAssigned(*node->data, assigned);
  std::set<std::string> reported = {"time", "status"};  // answered by the run itself
  for (ProgramNode* node = program.firstNode(); node; node = node->next) {
    const StatementRecord& record = *node->data;
    const StatementKeyword k = keywordOf(record);
    if (k == StatementKeyword::Goto || k == StatementKeyword::Label) continue;
    const std::set<const Token*> skipped = namesNotRead(record);
    forEachArgumentNode(record, [&](const ExpressionNode& n) {
      if (n.token.kind != TokenKind::Identifier || skipped.count(&n.token)) return;
      const std::string name = lowered(n.token.text);
      if (assigned.count(name) || !reported.insert(name).second) return;
      out.push_back({n.token.line,
                     concat({n.token.text.view(),
                             " is read but never assigned anywhere in the script, so it always reads 0; "
                             "is the name misspelt?"}),
                     true});
    });
  }
}

}  // namespace

void findTrapWarnings(ProgramList& program, std::vector<Warning>& out) {
  checkElseIf(program, out);
  std::set<const StatementRecord*> busy;
  checkBusyLoops(program, busy, out);
  checkHeldBackEvents(program, busy, out);
  checkNeverAssigned(program, out);
}

}  // namespace zup
