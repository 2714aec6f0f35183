// lang/expression.cpp: reduces a statement's work list to one expression tree.
//
// The work list holds one tree per element. Bracket groups are reduced innermost first and,
// among groups of equal depth, left to right; inside a group (a window of the list) function
// names take their operand, then unary signs, then the infix operators one level at a time,
// then the commas chain the elements. Every step scans only its window, and each group is
// reduced once, so a statement costs time linear in its length.
#include "lang/expression.h"

#include <array>
#include <cstdint>
#include <new>

#include "lang/statement.h"
#include "lang/statement_parser.h"

namespace zup {

bool ExpressionTree::attach(int32_t ExpressionNode::*slot, ExpressionTree& other) {
  ExpressionNode* at = cursor();
  if (!at) {
    root = other.root;
  } else if (!(at->*slot)) {
    at->*slot = at->linkTo(other.root);
  } else {
    return false;
  }
  setCursor(other.root);
  other = ExpressionTree{};
  return true;
}

ExpressionNode* ExpressionPool::make(const Token& token) {
  if (!free_.empty()) {
    ExpressionNode* node = free_.back();
    free_.pop_back();
    *node = ExpressionNode{token};
    return node;
  }
  // Out of room is out of memory, handled as operator new handles it.
  const size_t bytes = (used_ + 1) * sizeof(ExpressionNode);
  while (bytes > memory_.committed() && !memory_.commit(bytes)) outOfMemory();
  void* slot = memory_.data() + used_++ * sizeof(ExpressionNode);
  return ::new (slot) ExpressionNode{token};
}

namespace {

using WorkNode = ListNode<ExpressionTree>;

// The infix levels, tightest first. Within a level operators group from left to right.
constexpr std::array<OperatorCode, 13> kInfixOrder = {
    OperatorCode::Power,    OperatorCode::Multiply, OperatorCode::Divide,    OperatorCode::Plus,
    OperatorCode::Minus,    OperatorCode::Equal,    OperatorCode::NotEqual,  OperatorCode::Less,
    OperatorCode::LessEqual, OperatorCode::Greater, OperatorCode::GreaterEqual, OperatorCode::And,
    OperatorCode::Or};

// Bit of an operator code in a mask of the levels present in a window; 0 for codes no level has.
uint32_t levelBit(OperatorCode op) {
  for (size_t i = 0; i < kInfixOrder.size(); ++i) {
    if (kInfixOrder[i] == op) return 1u << i;
  }
  return 0;
}

TokenKind kindOf(const WorkNode* node) { return node->data->root->token.kind; }
Token& rootTokenOf(WorkNode* node) { return node->data->root->token; }

bool isOperand(TokenKind kind) {
  switch (kind) {
    case TokenKind::Identifier:
    case TokenKind::ModelVariable:
    case TokenKind::IntegerConstant:
    case TokenKind::RealConstant:
    case TokenKind::TextConstant:
    case TokenKind::Combined:
      return true;
    default:
      return false;
  }
}

// What a function name takes: any operand. A bare function name is not one: it would be a
// function without an argument.
bool mayFollowFunction(TokenKind kind) { return isOperand(kind); }

// What a sign takes: a number, a name or a reduced element; a text cannot take a sign.
bool mayFollowSign(TokenKind kind) {
  return kind == TokenKind::Callable || (isOperand(kind) && kind != TokenKind::TextConstant);
}

bool mayPrecedeSign(TokenKind kind) {
  return kind == TokenKind::Operator || kind == TokenKind::OpenBracket || kind == TokenKind::Comma;
}

bool isSign(const Token& token) {
  return token.kind == TokenKind::Operator &&
         (token.op == OperatorCode::Plus || token.op == OperatorCode::Minus);
}

// The part of the work list between two fixed neighbours; `before` and `after` lie outside the
// window (none at the ends of the list), so they survive every removal inside it.
class Window {
 public:
  Window(WorkList& list, ExpressionPool& pool) : list_(list), pool_(pool) {
    WorkNode* start = list.windowStart() ? list.windowStart() : list.firstNode();
    WorkNode* end = list.windowEnd() ? list.windowEnd() : list.lastNode();
    before_ = start ? start->prev : nullptr;
    after_ = end ? end->next : nullptr;
  }

  WorkNode* begin() const { return before_ ? before_->next : list_.firstNode(); }
  WorkNode* after() const { return after_; }
  WorkNode* previous(WorkNode* node) const { return node->prev == before_ ? nullptr : node->prev; }
  WorkNode* following(WorkNode* node) const { return node->next == after_ ? nullptr : node->next; }

  // Removes [node] from the list; its tree lives on elsewhere (merged) or is dropped.
  void remove(WorkNode* node) {
    list_.seek(node);
    list_.removeAtCursor();
  }

  // Removes [node] and gives its token's node back to the pool (brackets, commas).
  void discard(WorkNode* node) {
    pool_.release(node->data->root);
    remove(node);
  }

  // [holder] now holds the tree of [node], whose own list node goes.
  void moveInto(WorkNode* holder, WorkNode* node) {
    list_.seek(holder);
    list_.setData(node->data);
    remove(node);
  }

 private:
  WorkList& list_;
  ExpressionPool& pool_;
  WorkNode* before_ = nullptr;
  WorkNode* after_ = nullptr;
};

// Step 1: call -> function operand. A command word has no value and cannot stand here.
bool applyFunctions(Window& window) {
  for (WorkNode* node = window.begin(); node != window.after(); node = node->next) {
    Token& token = rootTokenOf(node);
    if (token.kind != TokenKind::Callable) continue;
    WorkNode* operand = window.following(node);
    if (token.isCommand() || !operand || !mayFollowFunction(kindOf(operand))) return false;
    node->data->rootToken();
    node->data->attachRight(*operand->data);
    token.kind = TokenKind::Combined;
    window.moveInto(operand, node);
    node = operand;
  }
  return true;
}

// Step 2: a + or - is a sign when an operand follows and nothing, an operator, ( or , precedes.
bool applySigns(Window& window) {
  for (WorkNode* node = window.begin(); node != window.after(); node = node->next) {
    Token& token = rootTokenOf(node);
    if (!isSign(token)) continue;
    WorkNode* operand = window.following(node);
    if (!operand) return false;
    WorkNode* before = window.previous(node);
    if (!mayFollowSign(kindOf(operand)) || (before && !mayPrecedeSign(kindOf(before)))) continue;
    node->data->rootToken();
    node->data->attachRight(*operand->data);
    token.kind = TokenKind::Combined;
    window.moveInto(operand, node);
    node = operand;
  }
  return true;
}

// Step 3, one level: operand op operand, left to right.
bool applyInfix(Window& window, OperatorCode op) {
  for (WorkNode* node = window.begin(); node != window.after(); node = node->next) {
    Token& token = rootTokenOf(node);
    if (token.kind != TokenKind::Operator || token.op != op) continue;
    WorkNode* left = window.previous(node);
    WorkNode* right = window.following(node);
    if (!left || !right || !isOperand(kindOf(left)) || !isOperand(kindOf(right))) return false;
    ExpressionTree& tree = *node->data;
    tree.rootToken();
    tree.attachLeft(*left->data);
    tree.rootToken();
    tree.attachRight(*right->data);
    token.kind = TokenKind::Combined;
    window.remove(left);
    window.remove(right);
  }
  return true;
}

// Step 4: list -> element { ',' element }, chained through `next` in source order. An element
// that already carries a chain (a bracket group holding a comma list) cannot join another list:
// the chains would run into each other.
bool chainCommaList(Window& window) {
  WorkNode* head = window.begin();
  if (kindOf(head) == TokenKind::OpenBracket) head = head->next;
  if (head == window.after() || kindOf(head) == TokenKind::CloseBracket) return true;  // ()
  if (!isOperand(kindOf(head))) return false;
  ExpressionTree& list = *head->data;
  list.rootToken();
  const bool headIsList = list.root->next() != nullptr;
  WorkNode* node = head->next;
  while (node != window.after() && kindOf(node) != TokenKind::CloseBracket) {
    if (kindOf(node) != TokenKind::Comma) return false;
    WorkNode* element = window.following(node);
    window.discard(node);
    if (!element || !isOperand(kindOf(element))) return false;
    if (headIsList || element->data->root->next()) return false;
    list.attachNext(*element->data);
    node = element->next;
    window.remove(element);
  }
  return true;
}

// Which steps a window needs; a step with nothing to act on would change nothing.
struct WindowContents {
  bool callables = false;
  bool signs = false;
  uint32_t levels = 0;
};

WindowContents survey(const Window& window) {
  WindowContents contents;
  for (WorkNode* node = window.begin(); node != window.after(); node = node->next) {
    const Token& token = node->data->root->token;
    if (token.kind == TokenKind::Callable) contents.callables = true;
    if (token.kind != TokenKind::Operator) continue;
    contents.signs = contents.signs || isSign(token);
    contents.levels |= levelBit(token.op);
  }
  return contents;
}

// The level of each operator code below kLevelCodes, as its index in kInfixOrder (tightest 0);
// -1 for codes that are no infix operator.
constexpr size_t kLevelCodes = static_cast<size_t>(OperatorCode::Or) + 1;
constexpr std::array<int8_t, kLevelCodes> kLevels = [] {
  std::array<int8_t, kLevelCodes> levels{};
  levels.fill(-1);
  for (size_t i = 0; i < kInfixOrder.size(); ++i) levels[static_cast<size_t>(kInfixOrder[i])] = static_cast<int8_t>(i);
  return levels;
}();

int levelOf(OperatorCode op) {
  const auto code = static_cast<size_t>(op);  // None (-1) wraps past the table
  return code < kLevelCodes ? kLevels[code] : -1;
}

bool isLeaf(TokenKind kind) { return isOperand(kind) && kind != TokenKind::Combined; }

// Reads a statement's tokens by precedence, one operator level per priority and left to right
// within a level, which is the tree the level-by-level reduction makes: the rightmost operator
// of the loosest level is the root, and so on inwards. Every rule gives none where the tokens
// leave the shapes it knows; the caller then drops what was made.
class DirectBuilder {
 public:
  DirectBuilder(std::span<const Token> tokens, ExpressionPool& pool, std::vector<ExpressionNode*>& made)
      : tokens_(tokens), pool_(pool), made_(made) {
    made_.clear();
  }

  // statement value -> list, with every token used.
  ExpressionNode* build() {
    ExpressionNode* root = list();
    return root && pos_ == tokens_.size() ? root : nullptr;
  }

  // Gives back every node made, for a build that came to nothing.
  void undo() {
    for (ExpressionNode* node : made_) pool_.release(node);
  }

 private:
  const Token* peek(size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }
  bool at(TokenKind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }

  ExpressionNode* take() {
    ExpressionNode* node = pool_.make(tokens_[pos_++]);
    made_.push_back(node);
    return node;
  }

  // list -> expression { ',' expression }, chained by next; no element brings a chain of its own.
  ExpressionNode* list() {
    ExpressionNode* head = expression(static_cast<int>(kInfixOrder.size()) - 1);
    if (!head || head->next()) return nullptr;
    for (ExpressionNode* last = head; at(TokenKind::Comma); ) {
      ++pos_;
      ExpressionNode* element = expression(static_cast<int>(kInfixOrder.size()) - 1);
      if (!element || element->next()) return nullptr;
      last->setNext(element);
      last = element;
    }
    return head;
  }

  // expression -> unary { op unary }, the operators of levels up to [loosest]; an operator's
  // right side takes only tighter ones, so equal ones group from the left.
  ExpressionNode* expression(int loosest) {
    ExpressionNode* left = unary();
    while (left && at(TokenKind::Operator)) {
      const int level = levelOf(peek()->op);
      if (level < 0) return nullptr;
      if (level > loosest) return left;
      ExpressionNode* op = take();
      ExpressionNode* right = expression(level - 1);
      if (!right) return nullptr;
      op->setLeft(left);
      op->setRight(right);
      op->token.kind = TokenKind::Combined;
      left = op;
    }
    return left;
  }

  // unary -> [ '+' | '-' ] call; the sign takes no second sign and no text.
  ExpressionNode* unary() {
    const Token* token = peek();
    if (!token || !isSign(*token)) return call();
    const Token* operand = peek(1);
    if (!operand || operand->kind == TokenKind::Operator || operand->kind == TokenKind::TextConstant) {
      return nullptr;
    }
    ExpressionNode* sign = take();
    ExpressionNode* right = call();
    if (!right) return nullptr;
    sign->setRight(right);
    sign->token.kind = TokenKind::Combined;
    return sign;
  }

  // call -> function primary | primary; only a function takes a bracketed list.
  ExpressionNode* call() {
    const Token* token = peek();
    if (!token || token->kind != TokenKind::Callable) return primary(false);
    if (token->isCommand()) return nullptr;
    ExpressionNode* function = take();
    ExpressionNode* operand = primary(true);
    if (!operand) return nullptr;
    function->setRight(operand);
    function->token.kind = TokenKind::Combined;
    return function;
  }

  // primary -> leaf | '(' list ')', the brackets holding something.
  ExpressionNode* primary(bool mayBeList) {
    const Token* token = peek();
    if (token && isLeaf(token->kind)) return take();
    if (!token || token->kind != TokenKind::OpenBracket || depth_ == kDirectDepth) return nullptr;
    ++pos_;
    if (at(TokenKind::CloseBracket)) return nullptr;
    ++depth_;
    ExpressionNode* inner = list();
    --depth_;
    if (!inner || !at(TokenKind::CloseBracket) || (inner->next() && !mayBeList)) return nullptr;
    ++pos_;
    return inner;
  }

  std::span<const Token> tokens_;
  ExpressionPool& pool_;
  size_t pos_ = 0;                     // the next token to read
  int depth_ = 0;                      // bracket groups open around pos_
  std::vector<ExpressionNode*>& made_;  // every node made, for undo()
};

bool failExpression(StatementRecord& record, ErrorCode code) {
  failStatement(record, code);
  return false;
}

}  // namespace

bool reduceWindow(StatementRecord& record, WorkList& list, ExpressionPool& pool) {
  Window window(list, pool);
  const WindowContents contents = survey(window);
  bool ok = (!contents.callables || applyFunctions(window)) && (!contents.signs || applySigns(window));
  for (size_t i = 0; ok && i < kInfixOrder.size(); ++i) {
    if (contents.levels & (1u << i)) ok = applyInfix(window, kInfixOrder[i]);
  }
  ok = ok && chainCommaList(window);
  return ok || failExpression(record, ErrorCode::BadExpression);
}

// expression -> the whole work list, reduced group by group. The first ) closes the innermost
// group, whose ( is the nearest one before it; after the reduction nothing before the group
// holds a ) any more, so the forward scan resumes behind it. Each element is passed over a
// bounded number of times.
bool buildExpressions(StatementRecord& record, WorkList& work, ExpressionPool& pool) {
  WorkList* list = &work;
  if (list->count() == 0 || !list->firstNode()->data) {
    return failExpression(record, ErrorCode::EmptyExpression);
  }
  WorkNode* node = list->firstNode();
  for (;;) {
    while (node && kindOf(node) != TokenKind::CloseBracket) node = node->next;
    if (!node) {  // final pass over what is left
      list->setWindow(list->firstNode(), list->lastNode());
      if (!reduceWindow(record, *list, pool)) return false;
      break;
    }
    WorkNode* close = node;
    WorkNode* open = close->prev;
    while (open && kindOf(open) != TokenKind::OpenBracket) open = open->prev;
    if (!open) return failExpression(record, ErrorCode::BadExpression);
    list->setWindow(open, close);
    if (!reduceWindow(record, *list, pool)) return false;
    node = close->next;
    list->setWindow(nullptr, nullptr);
    for (WorkNode* bracket : {open, close}) {
      pool.release(bracket->data->root);
      list->seek(bracket);
      list->removeAtCursor();
    }
    if (list->count() == 0) return failExpression(record, ErrorCode::EmptyExpression);
    if (list->count() == 1) {
      // A function whose brackets held nothing, as in rand(), is still a bare name.
      if (kindOf(list->firstNode()) == TokenKind::Callable) {
        return failExpression(record, ErrorCode::BadExpression);
      }
      break;
    }
  }
  list->setWindow(nullptr, nullptr);
  if (list->count() != 1) return failExpression(record, ErrorCode::BadExpression);
  ExpressionNode* root = list->firstNode()->data->root;
  record.arguments.push(ExpressionTree(root));
  list->clear();
  return true;
}

bool buildExpressionsDirect(StatementRecord& record, std::span<const Token> tokens, ExpressionPool& pool,
                            std::vector<ExpressionNode*>& made) {
  DirectBuilder builder(tokens, pool, made);
  ExpressionNode* root = builder.build();
  if (!root) {
    builder.undo();
    return false;
  }
  record.arguments.push(ExpressionTree(root));
  return true;
}

}  // namespace zup
