// lang/compiler.cpp: the compile driver: reads the statements, then links blocks, jumps and breaks.
//
// Blocks exist only as links between positions of one flat list. Every linking pass runs in
// time linear in the list: labels are found through an index, openers are matched with their
// branches and ends in one backward sweep, and breaks find their loop end in another.
#include "lang/compiler.h"

#include <cctype>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lang/diagnostics.h"
#include "lang/lexer.h"

namespace zup {

namespace {

StatementKeyword keywordOf(const ProgramNode* node) {
  const Token& head = node->data->head;
  return head.kind == TokenKind::Keyword ? head.keyword : StatementKeyword::None;
}

bool isKeyword(const ProgramNode* node, StatementKeyword k) { return keywordOf(node) == k; }

// Statements that may take a one-statement body on their own line.
bool takesOneLineBody(StatementKeyword k) {
  switch (k) {
    case StatementKeyword::If:
    case StatementKeyword::ElseIf:
    case StatementKeyword::Else:
    case StatementKeyword::While:
    case StatementKeyword::For:
    case StatementKeyword::ForList:
    case StatementKeyword::Every:
    case StatementKeyword::At:
    case StatementKeyword::After:
    case StatementKeyword::When:
      return true;
    default:
      return false;
  }
}

// Statements that open a block closed by an end.
bool opensBlock(StatementKeyword k) {
  return takesOneLineBody(k) && k != StatementKeyword::ElseIf && k != StatementKeyword::Else;
}

bool isLoop(StatementKeyword k) {
  return k == StatementKeyword::While || k == StatementKeyword::For ||
         k == StatementKeyword::ForList || k == StatementKeyword::Every;
}

bool isEvent(StatementKeyword k) {
  return k == StatementKeyword::At || k == StatementKeyword::After || k == StatementKeyword::When;
}

bool isBranch(StatementKeyword k) { return k == StatementKeyword::ElseIf || k == StatementKeyword::Else; }

bool failOn(const ProgramNode* node, ErrorCode code) {
  reportError(node->data->head.line, code);
  return false;
}

// Makes the records the compiler adds itself: a lone keyword at line -1, read like a source
// statement, by one parser for all of them.
class RecordMaker {
 public:
  explicit RecordMaker(ProgramList& program) : program_(program), parser_(program.expressions(), nullptr) {}

  ProgramNode* insertAfter(ProgramNode* at, StatementKeyword keyword) {
    program_.seek(at);
    program_.insertAfter(make(keyword));
    return program_.cursorNode();
  }

  ProgramNode* insertBefore(ProgramNode* at, StatementKeyword keyword) {
    program_.seek(at);
    program_.insertBefore(make(keyword));
    return program_.cursorNode();
  }

 private:
  StatementRecord* make(StatementKeyword keyword) {
    StatementRecord* record = program_.newRecord();
    Token token;
    token.kind = TokenKind::Keyword;
    token.keyword = keyword;
    token.line = -1;
    parser_.addToken(*record, token);
    return record;
  }

  ProgramList& program_;
  StatementParser parser_;
};

// The name of a goto or label: the text of its one argument's root token.
std::string_view labelName(const ProgramNode* node) {
  const ExpressionTree* name = node->data->arguments.at(0);
  return name && name->root ? std::string_view(name->root->token.text) : std::string_view();
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

struct CaselessHash {
  size_t operator()(std::string_view s) const {
    size_t h = 14695981039346656037ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(lower(c))) * 1099511628211ull;
    return h;
  }
};

struct CaselessEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }
};

// Pass 1 -------------------------------------------------------------------------------------

// Reads the source statement by statement into [program].
class StatementReader {
 public:
  StatementReader(ProgramList& program, const CompileOptions& options)
      : program_(program), parser_(program.expressions(), options.registerModelVariable) {}

  bool read(SourceText& source) {
    Lexer lexer(source, program_.texts());
    startRecord();
    for (;;) {
      LexResult result = lexer.next();
      switch (result.status) {
        case LexStatus::Token:
          if (!addToken(result.token)) return false;
          break;
        case LexStatus::EndOfLine:
          if (accepted_ == 0) break;  // blank line, or the line's statements are complete
          if (!closeRecord()) return false;
          startRecord();
          break;
        case LexStatus::EndOfInput:
          if (accepted_ == 0) {
            dropRecord();
            return true;
          }
          return closeRecord();
        case LexStatus::Error:
          return false;
      }
    }
  }

 private:
  void startRecord() {
    record_ = program_.newRecord();
    program_.append(record_);
    accepted_ = 0;
  }

  // The record being read is always the last one of the list.
  void dropRecord() {
    program_.seek(program_.lastNode());
    program_.removeAtCursor();
  }

  bool addToken(const Token& token) {
    if (parser_.addToken(*record_, token) == ParseAnswer::Continue) {
      ++accepted_;
      return true;
    }
    if (record_->status == StatementStatus::Failed) return false;
    startRecord();  // complete; the next statement may begin on the same line
    return true;
  }

  // Closes the record at the end of its line or of the input. A line of dollar names only
  // leaves a record with nothing to do; it is dropped.
  bool closeRecord() {
    if (!parser_.finishStatement(*record_)) return false;
    if (record_->head.kind == TokenKind::DollarName) dropRecord();
    return true;
  }

  ProgramList& program_;
  StatementParser parser_;
  StatementRecord* record_ = nullptr;
  int32_t accepted_ = 0;  // tokens accepted for record_ so far
};

// Pass 4 helpers --------------------------------------------------------------------------------

// Matches one opener with the unclaimed elseif/else/end records after it. [pending] holds those
// records, nearest on top; the opener takes elseif/else records from the top until an end.
bool claimBlock(RecordMaker& maker, ProgramNode* opener, std::vector<ProgramNode*>& pending) {
  ProgramNode* openBranch = opener;
  ProgramNode* lastJump = nullptr;  // the goto inserted before the latest branch
  for (;;) {
    if (pending.empty()) return failOn(openBranch, ErrorCode::UnterminatedBlock);
    ProgramNode* item = pending.back();
    pending.pop_back();
    if (isKeyword(item, StatementKeyword::End)) {
      openBranch->data->link = item;
      item->data->setPartner(openBranch);
      const StatementKeyword kind = keywordOf(opener);
      if (lastJump) {
        lastJump->data->link = item;
      } else if (isLoop(kind)) {
        item->data->isLoopEnd = 1;
        maker.insertBefore(item, StatementKeyword::Goto)->data->link = opener;
      } else if (isEvent(kind)) {
        maker.insertBefore(item, StatementKeyword::Stop);
      }
      return true;
    }
    const StatementKeyword branchKind = keywordOf(openBranch);
    if (branchKind != StatementKeyword::If && branchKind != StatementKeyword::ElseIf) {
      return failOn(item, ErrorCode::ElseOutOfContext);
    }
    ProgramNode* jump = maker.insertBefore(item, StatementKeyword::Goto);
    if (lastJump) lastJump->data->link = jump;
    lastJump = jump;
    openBranch->data->link = item;
    item->data->setPartner(openBranch);
    openBranch = item;
  }
}

}  // namespace

// Pass 2. A statement on the same line as the one before it is the one-line body of that
// opener, and gets an end after it; an if/elseif body followed by elseif/else gets none, and
// that elseif/else is passed over (the statement after it is compared with the body's line).
bool closeOneLineBlocks(ProgramList& program) {
  RecordMaker maker(program);
  ProgramNode* previous = nullptr;
  int32_t previousLine = 0;
  ProgramNode* node = program.firstNode();
  while (node) {
    const int32_t line = node->data->head.line;
    if (!previous || line != previousLine) {
      previous = node;
      previousLine = line;
      node = node->next;
      continue;
    }
    const StatementKeyword opener = keywordOf(previous);
    if (!takesOneLineBody(opener)) return failOn(previous, ErrorCode::ParseError);
    ProgramNode* after = node->next;
    if ((opener == StatementKeyword::If || opener == StatementKeyword::ElseIf) && after &&
        isBranch(keywordOf(after))) {
      previous = node;
      previousLine = line;
      node = after->next;
      continue;
    }
    ProgramNode* end = maker.insertAfter(node, StatementKeyword::End);
    previous = end;
    previousLine = end->data->head.line;
    node = end->next;
  }
  return true;
}

// Pass 3. The index keeps the first label of each name (compared without regard to case). One
// sweep fills it and collects the gotos, which are then tied in list order, so the error names
// the first goto without a label.
bool linkGotos(ProgramList& program) {
  std::unordered_map<std::string_view, ProgramNode*, CaselessHash, CaselessEqual> labels;
  std::vector<ProgramNode*> gotos;
  for (ProgramNode* node = program.firstNode(); node; node = node->next) {
    if (isKeyword(node, StatementKeyword::Label)) labels.emplace(labelName(node), node);
    if (isKeyword(node, StatementKeyword::Goto)) gotos.push_back(node);
  }
  for (ProgramNode* node : gotos) {
    auto found = labels.find(labelName(node));
    if (found == labels.end()) return failOn(node, ErrorCode::UnmatchedGoto);
    node->data->link = found->second;
  }
  return true;
}

// Pass 4. Openers are matched from the last to the first, so inner blocks claim their records
// before the blocks around them. Sweeping backwards, every elseif/else/end met is still
// unclaimed (only openers before it can claim it) and goes on a stack; an opener then finds the
// unclaimed records after it, in list order, on top of that stack. Records inserted here are
// never elseif/else/end, so they change nothing that a later opener looks at.
bool linkBlocks(ProgramList& program) {
  RecordMaker maker(program);
  std::vector<ProgramNode*> pending;
  for (ProgramNode* node = program.lastNode(); node;) {
    ProgramNode* before = node->prev;  // insertions go after node, never before it
    const StatementKeyword kind = keywordOf(node);
    if (kind == StatementKeyword::End || isBranch(kind)) {
      pending.push_back(node);
    } else if (opensBlock(kind) && !claimBlock(maker, node, pending)) {
      return false;
    }
    node = before;
  }
  return true;  // what is left on the stack no block claims, which is allowed
}

// Pass 5. Sweeping backwards, the nearest loop end after each break is known; the error names
// the first break in the list that has none.
bool linkBreaks(ProgramList& program) {
  ProgramNode* loopEnd = nullptr;
  ProgramNode* stray = nullptr;
  for (ProgramNode* node = program.lastNode(); node; node = node->prev) {
    if (isKeyword(node, StatementKeyword::End) && node->data->isLoopEnd) {
      loopEnd = node;
    } else if (isKeyword(node, StatementKeyword::Break)) {
      node->data->link = loopEnd;
      if (!loopEnd) stray = node;
    }
  }
  return !stray || failOn(stray, ErrorCode::BreakOutsideLoop);
}

bool assembleProgram(ProgramList& program) {
  return closeOneLineBlocks(program) && linkGotos(program) && linkBlocks(program) &&
         linkBreaks(program);
}

std::unique_ptr<ProgramList> compileProgram(SourceText& source, const CompileOptions& options) {
  auto program = std::make_unique<ProgramList>();
  StatementReader reader(*program, options);
  if (!reader.read(source) || !assembleProgram(*program)) return nullptr;
  program->adoptSource(std::move(source));
  return program;
}

std::unique_ptr<ProgramList> compileProgram(std::string_view source, const CompileOptions& options) {
  SourceText text(source);
  return compileProgram(text, options);
}

}  // namespace zup
