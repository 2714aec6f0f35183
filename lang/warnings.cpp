// lang/warnings.cpp: the -warn checks over compiled records and trees, and the re-reading of source where brackets matter.
//
// Every check reads the finished program list: records, their links and partners, and the
// expression trees. Only the operator check needs more than a tree holds, because brackets are
// gone once a group is reduced: a tree shows where the written grouping may differ from the
// usual one, and just those statements are read again from the source, token by token.
#include "lang/warnings.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <unordered_map>

#include "lang/lexer.h"
#include "lang/program_walk.h"
#include "lang/statement.h"
#include "lang/trap_warnings.h"

namespace zup {

namespace {

// Names ----------------------------------------------------------------------------------------

std::string_view keywordName(StatementKeyword k) {
  return kStatementKeywords[static_cast<size_t>(k)];
}

std::string_view commandName(const Token& head) { return kCommandWords[static_cast<size_t>(head.code)]; }


// Trees ----------------------------------------------------------------------------------------

bool isInfix(const ExpressionNode& node) {
  return node.token.kind == TokenKind::Combined && node.left() != nullptr &&
         node.token.op != OperatorCode::FunctionCall;
}

bool isSignNode(const ExpressionNode& node) {
  return node.token.kind == TokenKind::Combined && node.left() == nullptr &&
         (node.token.op == OperatorCode::Plus || node.token.op == OperatorCode::Minus);
}

bool isArithmetic(OperatorCode op) {
  return op == OperatorCode::Plus || op == OperatorCode::Minus || op == OperatorCode::Divide ||
         op == OperatorCode::Multiply || op == OperatorCode::Power;
}

bool readsStatus(const StatementRecord& record) {
  bool found = false;
  forEachArgumentNode(record, [&](const ExpressionNode& node) {
    if (node.token.kind == TokenKind::Identifier && lowered(node.token.text) == "status") found = true;
  });
  return found;
}

// Operator grouping ----------------------------------------------------------------------------
// zup gives every infix operator a level of its own (^ * / + - == != < <= > >= && ||, tightest
// first), groups each level from the left, and binds a sign tighter than any infix operator.
// The usual reading, which most writers expect, has five arithmetic and comparison tiers,
// ^ grouping from the right and a sign looser than ^. Both are precedence tables here.

constexpr int kUsualSignLevel = 13;  // between ^ (14) and * / (12)

int zupLevel(OperatorCode op) {
  switch (op) {
    case OperatorCode::Power: return 13;
    case OperatorCode::Multiply: return 12;
    case OperatorCode::Divide: return 11;
    case OperatorCode::Plus: return 10;
    case OperatorCode::Minus: return 9;
    case OperatorCode::Equal: return 8;
    case OperatorCode::NotEqual: return 7;
    case OperatorCode::Less: return 6;
    case OperatorCode::LessEqual: return 5;
    case OperatorCode::Greater: return 4;
    case OperatorCode::GreaterEqual: return 3;
    case OperatorCode::And: return 2;
    case OperatorCode::Or: return 1;
    default: return 0;
  }
}

int usualLevel(OperatorCode op) {
  switch (op) {
    case OperatorCode::Power: return 14;
    case OperatorCode::Multiply:
    case OperatorCode::Divide: return 12;
    case OperatorCode::Plus:
    case OperatorCode::Minus: return 10;
    case OperatorCode::Less:
    case OperatorCode::LessEqual:
    case OperatorCode::Greater:
    case OperatorCode::GreaterEqual: return 8;
    case OperatorCode::Equal:
    case OperatorCode::NotEqual: return 6;
    case OperatorCode::And: return 4;
    case OperatorCode::Or: return 2;
    default: return 0;
  }
}

bool usualFromRight(OperatorCode op) { return op == OperatorCode::Power; }

// Whether the usual reading needs brackets around an operand of an infix [parent] to give it the
// grouping it has: [child] is an infix or sign operator (or anything else, which never needs
// them). && under || needs none in either reading, but is counted too: that mix deserves them.
bool usualNeedsBrackets(OperatorCode parent, bool childIsInfix, bool childIsSign, OperatorCode child, bool isLeft) {
  const int p = usualLevel(parent);
  if (childIsSign) return isLeft && kUsualSignLevel < p;
  if (!childIsInfix) return false;
  if (parent == OperatorCode::Or && child == OperatorCode::And) return true;
  const int c = usualLevel(child);
  if (c != p) return c < p;
  return isLeft ? usualFromRight(parent) : !usualFromRight(parent);
}

// Whether zup itself needs brackets around an operand of an infix [parent] to give it its grouping:
// a looser operator, or one of the same level on the right (every level groups from the left).
// A sign never does: it binds tighter than any infix operator.
bool zupNeedsBrackets(OperatorCode parent, bool childIsInfix, OperatorCode child, bool isLeft) {
  if (!childIsInfix) return false;
  const int p = zupLevel(parent);
  const int c = zupLevel(child);
  return c < p || (c == p && !isLeft);
}

// True when [node] is an infix operator with an operand where the usual reading needs brackets
// and zup's does not: the source may or may not hold them. Where zup needs them too, they were
// written (the tree could not have that shape otherwise).
bool mayGroupUnusually(const ExpressionNode& node) {
  if (!isInfix(node)) return false;
  for (const ExpressionNode* child : {node.left(), node.right()}) {
    if (!child) continue;
    const bool isLeft = child == node.left();
    const bool infix = isInfix(*child);
    if (usualNeedsBrackets(node.token.op, infix, isSignNode(*child), child->token.op, isLeft) &&
        !zupNeedsBrackets(node.token.op, infix, child->token.op, isLeft)) {
      return true;
    }
  }
  return false;
}

// One element of a flat operator sequence read from the source: an operand (a name, a constant,
// a call or a bracket group, as text), a sign, or an infix operator.
struct Element {
  enum class Kind { Operand, Sign, Infix } kind = Kind::Operand;
  OperatorCode op = OperatorCode::None;
  std::string text;  // operands only
  int32_t line = 0;
};

// A parsed sequence: node i is an operand (operand >= 0), a sign (right) or an infix (left, right).
struct GroupNode {
  int operand = -1;
  OperatorCode op = OperatorCode::None;
  int left = -1;
  int right = -1;
};

// Parses one sequence twice, by zup's table and by the usual one, into node lists.
class SequenceParser {
 public:
  SequenceParser(const std::vector<Element>& elements, bool usual) : elements_(elements), usual_(usual) {}

  // The root, or -1 when the sequence does not parse (it never fails on compiled code).
  int parse() {
    const int root = expression(1);
    return ok_ && pos_ == elements_.size() ? root : -1;
  }
  const std::vector<GroupNode>& nodes() const { return nodes_; }

 private:
  int level(OperatorCode op) const { return usual_ ? usualLevel(op) : zupLevel(op); }

  // expression -> unary { infix expression }, by precedence climbing.
  int expression(int minLevel) {
    int left = unary();
    while (ok_ && pos_ < elements_.size() && elements_[pos_].kind == Element::Kind::Infix) {
      const OperatorCode op = elements_[pos_].op;
      const int l = level(op);
      if (l < minLevel) break;
      ++pos_;
      const int right = expression(usual_ && usualFromRight(op) ? l : l + 1);
      left = add({-1, op, left, right});
    }
    return left;
  }

  // unary -> sign unary | operand. zup's sign takes the next operand alone; the usual one takes
  // a whole power chain.
  int unary() {
    if (pos_ >= elements_.size()) return fail();
    const Element& e = elements_[pos_++];
    if (e.kind == Element::Kind::Operand) return add({static_cast<int>(pos_ - 1), OperatorCode::None, -1, -1});
    if (e.kind != Element::Kind::Sign) return fail();
    const int operand = usual_ ? expression(kUsualSignLevel + 1) : unary();
    return add({-1, e.op, -1, operand});
  }

  int add(GroupNode node) {
    nodes_.push_back(node);
    return static_cast<int>(nodes_.size() - 1);
  }
  int fail() {
    ok_ = false;
    return -1;
  }

  const std::vector<Element>& elements_;
  bool usual_;
  size_t pos_ = 0;
  bool ok_ = true;
  std::vector<GroupNode> nodes_;
};

bool sameTree(const std::vector<GroupNode>& a, int i, const std::vector<GroupNode>& b, int j) {
  if (i < 0 || j < 0) return i == j;
  const GroupNode& x = a[static_cast<size_t>(i)];
  const GroupNode& y = b[static_cast<size_t>(j)];
  return x.operand == y.operand && x.op == y.op && sameTree(a, x.left, b, y.left) &&
         sameTree(a, x.right, b, y.right);
}

bool hasAndUnderOr(const std::vector<GroupNode>& nodes, int i) {
  if (i < 0) return false;
  const GroupNode& n = nodes[static_cast<size_t>(i)];
  for (int child : {n.left, n.right}) {
    if (child >= 0 && n.op == OperatorCode::Or && nodes[static_cast<size_t>(child)].op == OperatorCode::And &&
        nodes[static_cast<size_t>(child)].left >= 0) {
      return true;
    }
  }
  return hasAndUnderOr(nodes, n.left) || hasAndUnderOr(nodes, n.right);
}

// Writes zup's grouping in the usual notation, with the brackets the usual reading needs.
class GroupingWriter {
 public:
  GroupingWriter(const std::vector<Element>& elements, const std::vector<GroupNode>& nodes)
      : elements_(elements), nodes_(nodes) {}

  std::string write(int i) const {
    const GroupNode& n = nodes_[static_cast<size_t>(i)];
    if (n.operand >= 0) return elements_[static_cast<size_t>(n.operand)].text;
    if (n.left < 0) {
      const GroupNode& child = nodes_[static_cast<size_t>(n.right)];
      const bool brackets = child.left >= 0 && usualLevel(child.op) <= kUsualSignLevel;
      return std::string(operatorSymbol(n.op)) + wrap(n.right, brackets);
    }
    return concat({wrap(n.left, needs(n, n.left, true)), " ", operatorSymbol(n.op), " ",
                   wrap(n.right, needs(n, n.right, false))});
  }

 private:
  bool needs(const GroupNode& parent, int child, bool isLeft) const {
    const GroupNode& c = nodes_[static_cast<size_t>(child)];
    const bool infix = c.left >= 0;
    const bool sign = c.operand < 0 && c.left < 0;
    return usualNeedsBrackets(parent.op, infix, sign, c.op, isLeft);
  }
  std::string wrap(int i, bool brackets) const { return brackets ? concat({"(", write(i), ")"}) : write(i); }

  const std::vector<Element>& elements_;
  const std::vector<GroupNode>& nodes_;
};

std::string writeAsRead(const std::vector<Element>& elements) {
  std::string text;
  for (const Element& e : elements) {
    if (e.kind == Element::Kind::Infix) {
      text += concat({" ", operatorSymbol(e.op), " "});
    } else if (e.kind == Element::Kind::Sign) {
      text += operatorSymbol(e.op);
    } else {
      text += e.text;
    }
  }
  return text;
}

std::string numberText(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A token as a writer would recognise it. Word operators come out as their symbols and time
// constants as their seconds: the lexer keeps no spelling for either.
std::string tokenText(const Token& token) {
  switch (token.kind) {
    case TokenKind::Identifier: return std::string(token.text);
    case TokenKind::ModelVariable: return braced(token.text);
    case TokenKind::TextConstant: return concat({"\"", token.text, "\""});
    case TokenKind::IntegerConstant: return std::to_string(token.intValue());
    case TokenKind::RealConstant: return numberText(token.realValue);
    case TokenKind::Callable:
      return std::string(token.isFunction() ? kFunctionNames[static_cast<size_t>(token.code)]
                                            : kCommandWords[static_cast<size_t>(token.code)]);
    case TokenKind::OpenBracket: return "(";
    case TokenKind::CloseBracket: return ")";
    case TokenKind::Comma: return ", ";
    case TokenKind::Operator: return std::string(operatorSymbol(token.op));
    default: return "";
  }
}

// Reads the tokens of a stretch of source, finds every operator sequence (per bracket group and
// list element), and reports those whose zup grouping differs from the usual one.
class GroupingCheck {
 public:
  GroupingCheck(std::vector<Token> tokens, std::vector<Warning>& out) : tokens_(std::move(tokens)), out_(out) {}

  void run() { sequences(0, tokens_.size()); }

 private:
  // The index of the ) that closes the ( at [open], or [end] when none does before it.
  size_t closing(size_t open, size_t end) const {
    int depth = 0;
    for (size_t i = open; i < end; ++i) {
      if (tokens_[i].kind == TokenKind::OpenBracket) ++depth;
      if (tokens_[i].kind == TokenKind::CloseBracket && --depth == 0) return i;
    }
    return end;
  }

  std::string text(size_t from, size_t to) const {
    std::string out;
    for (size_t i = from; i < to; ++i) {
      const Token& t = tokens_[i];
      const bool infix = t.kind == TokenKind::Operator && i > from &&
                         tokens_[i - 1].kind != TokenKind::Operator &&
                         tokens_[i - 1].kind != TokenKind::OpenBracket && tokens_[i - 1].kind != TokenKind::Comma;
      out += infix ? concat({" ", tokenText(t), " "}) : tokenText(t);
    }
    return out;
  }

  void addOperand(std::vector<Element>& seq, size_t from, size_t to) {
    if (!seq.empty() && seq.back().kind == Element::Kind::Operand) flush(seq);  // a new statement
    seq.push_back({Element::Kind::Operand, OperatorCode::None, text(from, to), tokens_[from].line});
  }

  void sequences(size_t begin, size_t end) {
    std::vector<Element> seq;
    size_t i = begin;
    while (i < end) {
      const Token& t = tokens_[i];
      switch (t.kind) {
        case TokenKind::OpenBracket: {
          const size_t close = closing(i, end);
          sequences(i + 1, close);
          const bool argumentList = i > begin && (tokens_[i - 1].kind == TokenKind::Keyword ||
                                                  tokens_[i - 1].isCommand());
          if (argumentList) {
            flush(seq);
          } else {
            addOperand(seq, i, std::min(close + 1, end));
          }
          i = close + 1;
          break;
        }
        case TokenKind::Callable:
          if (t.isCommand() || i + 1 >= end) {
            flush(seq);
            ++i;
            break;
          }
          if (tokens_[i + 1].kind == TokenKind::OpenBracket) {
            const size_t close = closing(i + 1, end);
            sequences(i + 2, close);
            addOperand(seq, i, std::min(close + 1, end));
            i = close + 1;
          } else {
            addOperand(seq, i, i + 2);
            i += 2;
          }
          break;
        case TokenKind::Identifier:
        case TokenKind::ModelVariable:
        case TokenKind::IntegerConstant:
        case TokenKind::RealConstant:
        case TokenKind::TextConstant:
          addOperand(seq, i, i + 1);
          ++i;
          break;
        case TokenKind::Operator: {
          const bool sign = (t.op == OperatorCode::Plus || t.op == OperatorCode::Minus) &&
                            (seq.empty() || seq.back().kind != Element::Kind::Operand);
          seq.push_back({sign ? Element::Kind::Sign : Element::Kind::Infix, t.op, "", t.line});
          ++i;
          break;
        }
        default:  // , = keywords, dollar names and stray ) end a sequence
          flush(seq);
          ++i;
          break;
      }
    }
    flush(seq);
  }

  void flush(std::vector<Element>& seq) {
    size_t operators = 0;
    for (const Element& e : seq) operators += e.kind == Element::Kind::Operand ? 0 : 1;
    if (operators >= 2) judge(seq);
    seq.clear();
  }

  void judge(const std::vector<Element>& seq) {
    SequenceParser zup(seq, false);
    SequenceParser usual(seq, true);
    const int zupRoot = zup.parse();
    const int usualRoot = usual.parse();
    if (zupRoot < 0 || usualRoot < 0) return;
    const std::string written = writeAsRead(seq);
    const std::string meant = GroupingWriter(seq, zup.nodes()).write(zupRoot);
    if (!sameTree(zup.nodes(), zupRoot, usual.nodes(), usualRoot)) {
      out_.push_back({seq.front().line, written + " is read as " + meant +
                                            " (each operator has a level of its own); write the brackets you mean"});
    } else if (hasAndUnderOr(zup.nodes(), zupRoot)) {
      out_.push_back({seq.front().line, written + " mixes && and || without brackets; it is read as " + meant});
    }
  }

  std::vector<Token> tokens_;
  std::vector<Warning>& out_;
};

// Offsets of line starts in the source, as the lexer counts lines (line 1 at offset 0).
class LineIndex {
 public:
  explicit LineIndex(std::string_view source) : source_(source) {
    starts_.push_back(0);  // line 0, unused
    starts_.push_back(0);
    for (size_t at = source.find('\n'); at != std::string_view::npos; at = source.find('\n', at + 1)) {
      starts_.push_back(at + 1);
    }
  }

  // The source of lines [first, last], widened over line continuations so that no token is cut.
  // Gives the text and the number of its first line.
  std::pair<std::string_view, int32_t> stretch(int32_t first, int32_t last) const {
    while (first > 1 && continues(first - 1)) --first;
    while (last + 1 < lineCount() && continues(last)) ++last;
    const size_t begin = start(first);
    const size_t end = last + 1 <= lineCount() ? start(last + 1) : source_.size();
    return {source_.substr(begin, end - begin), first};
  }

 private:
  int32_t lineCount() const { return static_cast<int32_t>(starts_.size() - 1); }
  size_t start(int32_t line) const {
    if (line < 1) return 0;
    return line <= lineCount() ? starts_[static_cast<size_t>(line)] : source_.size();
  }
  // True when line [line] ends in a backslash before its line end, which joins the next line.
  bool continues(int32_t line) const {
    const size_t next = start(line + 1);
    if (line + 1 > lineCount() || next < 2) return false;
    size_t at = next - 2;  // the character before '\n'
    if (source_[at] == '\r' && at > 0) --at;
    return source_[at] == '\\';
  }

  std::string_view source_;
  std::vector<size_t> starts_;
};

// Line ranges of statements to read again, merged where they overlap, and their warnings.
void checkGrouping(std::vector<std::pair<int32_t, int32_t>> ranges, std::string_view source,
                   std::vector<Warning>& out) {
  if (ranges.empty()) return;
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int32_t, int32_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  const LineIndex lines(source);
  TextStore texts;
  for (const auto& [first, last] : merged) {
    const auto [text, firstLine] = lines.stretch(first, last);
    Lexer lexer(text, texts);
    std::vector<Token> tokens;
    for (LexResult r = lexer.next(); r.status != LexStatus::EndOfInput; r = lexer.next()) {
      if (r.status == LexStatus::Error) break;  // not met on compiled source; the stretch is left alone
      if (r.status != LexStatus::Token) continue;
      r.token.line += firstLine - 1;
      tokens.push_back(r.token);
    }
    GroupingCheck(std::move(tokens), out).run();
  }
}

std::string_view labelName(const StatementRecord& record) {
  const ExpressionTree* name = record.arguments.at(0);
  return name && name->root ? name->root->token.text.view() : std::string_view();
}

// A statement that control leaves for good: stop, abort, or a goto of the script's own.
bool leavesForGood(const StatementRecord& record) {
  if (isCompilerMade(record)) return false;
  const StatementKeyword k = keywordOf(record);
  return k == StatementKeyword::Stop || k == StatementKeyword::Abort || k == StatementKeyword::Goto;
}

// Control can come back only at a label or at a block boundary (every jump of a block lands on
// an elseif, an else or an end).
bool isReentry(const StatementRecord& record) {
  const StatementKeyword k = keywordOf(record);
  return k == StatementKeyword::Label || k == StatementKeyword::End || k == StatementKeyword::Else ||
         k == StatementKeyword::ElseIf;
}

bool isLeafOf(const ExpressionNode* node, TokenKind kind) {
  return node && node->token.kind == kind && !node->left() && !node->right();
}

std::string countText(size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// Why a command as called does nothing, or nothing when it may do what it says.
std::optional<std::string> idleCommand(const StatementRecord& record) {
  const ExpressionTree* tree = record.arguments.at(0);
  const ExpressionNode* elements[4] = {};  // the first four; all a test below looks at
  size_t n = 0;
  for (const ExpressionNode* node = tree ? tree->root : nullptr; node; node = node->next(), ++n) {
    if (n < 4) elements[n] = node;
  }
  const auto name = [&] { return std::string(commandName(record.head)); };
  const auto needsName = [&](size_t index) {
    return index < n && !isLeafOf(elements[index], TokenKind::Identifier);
  };
  switch (static_cast<CommandCode>(record.head.code)) {
    case CommandCode::Ramp:
    case CommandCode::MRamp: {
      if (n != 4) {
        return name() + " takes 4 arguments (variable, end value, duration, interval); with " + countText(n) +
               " it does nothing";
      }
      if (!isLeafOf(elements[0], TokenKind::ModelVariable)) {
        return name() + " needs a model variable in braces as its first argument; otherwise it does nothing";
      }
      const ExpressionNode* interval = elements[3];
      const bool constant =
          isLeafOf(interval, TokenKind::IntegerConstant) || isLeafOf(interval, TokenKind::RealConstant);
      if (constant && interval->token.realValue <= 0.0) {
        return name() + " with an interval that is not above 0 does nothing";
      }
      return std::nullopt;
    }
    case CommandCode::Action:
    case CommandCode::Kill:
    case CommandCode::Get:
      if (n != 1) return name() + " takes 1 argument; with " + countText(n) + " it does nothing";
      return std::nullopt;
    case CommandCode::Obtain:
      if (n < 2) {
        return "obtain takes a variable, a message name and its values; with " + countText(n) + " it does nothing";
      }
      if (needsName(0) || needsName(1)) {
        return std::string("obtain needs plain names as its first two arguments; otherwise it does nothing");
      }
      return std::nullopt;
    case CommandCode::Send:
      if (needsName(0)) {
        return std::string("send needs a message name (a plain name) as its first argument; otherwise it does nothing");
      }
      return std::nullopt;
    case CommandCode::Execute:
      if (n > 3) return "execute takes at most 3 arguments; with " + countText(n) + " it does nothing";
      if (needsName(1)) return std::string("execute needs a plain name as its second argument; otherwise it does nothing");
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string textArithmetic(const ExpressionNode& op, const ExpressionNode& text) {
  return concat({"arithmetic (", operatorSymbol(op.token.op), ") on the text \"", text.token.text,
                 "\": a text counts as the number it begins with (0 when none); texts are never joined"});
}

std::optional<std::string> unclaimedBranch(const StatementRecord& record) {
  switch (keywordOf(record)) {
    case StatementKeyword::End:
      return std::string("end closes no block; it does nothing");
    case StatementKeyword::Else:
      return std::string("else belongs to no if block; the statements after it run whatever any condition gave");
    case StatementKeyword::ElseIf:
      return std::string(
          "elseif belongs to no if block; its condition is evaluated and the statements after it run either way");
    default:
      return std::nullopt;
  }
}

// The checks that look at one record at a time (and the labels and dead stretches, which need
// the records before), in one walk over the program: the list is long and its records far apart.
class RecordChecks {
 public:
  explicit RecordChecks(std::vector<Warning>& out) : out_(out) {}

  void visit(const StatementRecord& record) {
    checkDeadStretch(record);
    if (isCompilerMade(record)) return;
    checkTrees(record);
    if (!record.partner()) {
      if (std::optional<std::string> why = unclaimedBranch(record)) out_.push_back({record.head.line, std::move(*why)});
    }
    if (record.head.isCommand()) {
      if (std::optional<std::string> why = idleCommand(record)) out_.push_back({record.head.line, std::move(*why)});
    }
    if (record.isKeyword(StatementKeyword::Goto)) targets_.insert(lowered(labelName(record)));
    if (record.isKeyword(StatementKeyword::Label)) labels_.push_back(&record);
  }

  // Labels are judged once every goto is known.
  void finish() {
    std::unordered_map<std::string, int32_t> firstLine;  // by lower-case name
    for (const StatementRecord* label : labels_) {
      const std::string name(labelName(*label));
      const auto [first, isNew] = firstLine.emplace(lowered(name), label->head.line);
      if (!isNew) {
        out_.push_back({label->head.line, "label " + name + " is defined again (first at line " +
                                              std::to_string(first->second) + "); every goto " + name +
                                              " jumps to the first"});
      } else if (!targets_.count(first->first)) {
        out_.push_back({label->head.line, "label " + name + " is never the target of a goto"});
      }
    }
  }

  std::vector<std::pair<int32_t, int32_t>>& groupingRanges() { return ranges_; }

 private:
  // After stop, abort or a goto, the first statement before a label or block boundary.
  void checkDeadStretch(const StatementRecord& record) {
    if (isReentry(record)) {
      left_ = nullptr;
      reported_ = false;
    } else if (left_ && !reported_ && !isCompilerMade(record)) {
      out_.push_back({record.head.line, "this statement can never run: it follows " +
                                            std::string(keywordName(keywordOf(*left_))) + " at line " +
                                            std::to_string(left_->head.line) +
                                            " with no label or block boundary in between"});
      reported_ = true;
    }
    if (leavesForGood(record) && !left_) left_ = &record;
  }

  // Text arithmetic, and whether the statement must be read again for its grouping.
  void checkTrees(const StatementRecord& record) {
    bool regroup = false;
    int32_t last = record.head.line;
    forEachArgumentNode(record, [&](const ExpressionNode& n) {
      last = std::max(last, n.token.line);
      regroup = regroup || mayGroupUnusually(n);
      if (!isInfix(n) || !isArithmetic(n.token.op)) return;
      for (const ExpressionNode* operand : {n.left(), n.right()}) {
        if (isLeafOf(operand, TokenKind::TextConstant)) out_.push_back({n.token.line, textArithmetic(n, *operand)});
      }
    });
    if (regroup) ranges_.emplace_back(record.head.line, last);
  }

  std::vector<Warning>& out_;
  const StatementRecord* left_ = nullptr;  // the stop, abort or goto that began a dead stretch
  bool reported_ = false;                  // the stretch has had its warning
  std::set<std::string> targets_;          // goto names, lower case
  std::vector<const StatementRecord*> labels_;
  std::vector<std::pair<int32_t, int32_t>> ranges_;  // first and last line of statements to read again
};

// The sequential part up to the first statement that waits for the simulator: a wait, a sync,
// an every loop, or a read of status. Event blocks run later and are passed over.
void checkEarlyReads(ProgramList& program, std::vector<Warning>& out) {
  std::set<std::string> reported;
  for (ProgramNode* node = program.firstNode(); node; node = node->next) {
    const StatementRecord& record = *node->data;
    const StatementKeyword k = keywordOf(record);
    if (k == StatementKeyword::At || k == StatementKeyword::After || k == StatementKeyword::When) {
      if (!record.link) return;
      node = record.link;
      continue;
    }
    if (k == StatementKeyword::Every || readsStatus(record)) return;
    if (record.head.isCommand()) {
      const auto code = static_cast<CommandCode>(record.head.code);
      if (code == CommandCode::Wait || code == CommandCode::Sync) return;
      if (code == CommandCode::Get || code == CommandCode::MRamp) continue;  // a write; a stored value
    }
    if (k == StatementKeyword::ForList) continue;  // its braces name a list
    forEachArgumentNode(record, [&](const ExpressionNode& n) {
      if (n.token.kind != TokenKind::ModelVariable || n.token.text.find('<') != std::string_view::npos) return;
      if (!reported.insert(lowered(n.token.text)).second) return;
      out.push_back({n.token.line, braced(n.token.text) +
                                       " is read before the script waits for the simulator (wait, sync, every or "
                                       "a read of status); until the simulator is ready it reads 0"});
    });
  }
}

}  // namespace

std::vector<Warning> findWarnings(ProgramList& program, std::string_view source) {
  std::vector<Warning> warnings;
  RecordChecks checks(warnings);
  for (ProgramNode* node = program.firstNode(); node; node = node->next) checks.visit(*node->data);
  checks.finish();
  checkGrouping(std::move(checks.groupingRanges()), source, warnings);
  checkEarlyReads(program, warnings);
  findTrapWarnings(program, warnings);
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const Warning& a, const Warning& b) { return a.line < b.line; });
  return warnings;
}

void printWarnings(std::ostream& out, std::string_view fileName, const std::vector<Warning>& warnings) {
  for (const Warning& w : warnings) out << fileName << ':' << w.line << ": warning: " << w.text << '\n';
  out.flush();
}

ModelVariableUses collectModelVariableUses(ProgramList& program) {
  ModelVariableUses uses;
  std::unordered_map<std::string, std::pair<bool, size_t>> index;  // lower-case name -> list, position
  const auto note = [&](const Token& token) {
    if (token.kind != TokenKind::ModelVariable) return;
    const bool substituted = token.text.find('<') != std::string_view::npos;
    auto& list = substituted ? uses.substituted : uses.checkable;
    const auto [at, isNew] = index.emplace(lowered(token.text), std::make_pair(substituted, list.size()));
    if (isNew) list.push_back({token.text, {}});
    std::vector<int32_t>& lines = list[at->second.second].lines;
    if (lines.empty() || lines.back() != token.line) lines.push_back(token.line);
  };
  for (ProgramNode* node = program.firstNode(); node; node = node->next) {
    const StatementRecord& record = *node->data;
    note(record.head);
    forEachArgumentNode(record, [&](const ExpressionNode& n) { note(n.token); });
  }
  for (auto* list : {&uses.checkable, &uses.substituted}) {
    for (ModelVariableUse& use : *list) {
      std::sort(use.lines.begin(), use.lines.end());
      use.lines.erase(std::unique(use.lines.begin(), use.lines.end()), use.lines.end());
    }
  }
  return uses;
}

// The written form of an infix operator, as -warn shows it.
std::string_view operatorSymbol(OperatorCode op) {
  switch (op) {
    case OperatorCode::Plus: return "+";
    case OperatorCode::Minus: return "-";
    case OperatorCode::Divide: return "/";
    case OperatorCode::Multiply: return "*";
    case OperatorCode::Power: return "^";
    case OperatorCode::Equal: return "==";
    case OperatorCode::NotEqual: return "!=";
    case OperatorCode::Less: return "<";
    case OperatorCode::LessEqual: return "<=";
    case OperatorCode::Greater: return ">";
    case OperatorCode::GreaterEqual: return ">=";
    case OperatorCode::And: return "&&";
    case OperatorCode::Or: return "||";
    default: return "?";
  }
}

}  // namespace zup
