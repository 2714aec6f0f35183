// lang/statement_parser.h: the statement parser, a state machine fed one token at a time.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "lang/diagnostics.h"
#include "lang/expression.h"
#include "lang/statement.h"
#include "lang/token.h"

namespace zup {

// What addToken answers: the statement wants more tokens, or it has ended (its status then says
// whether it is Complete or Failed).
enum class ParseAnswer { Continue, Stop };

// Called for every model variable that becomes an assignment target or joins an argument list.
using RegisterModelVariable = std::function<void(const Token&)>;

// Fills one StatementRecord at a time. It never looks ahead: each token is accepted, consumed
// or rejected on arrival. What only the reading needs (the work list, the bracket depth) is the
// parser's, not the record's: only one statement is read at a time, and it starts with its head.
class StatementParser {
 public:
  // Tree nodes come from [pool] (the program's). [registerModelVariable] may be empty.
  StatementParser(ExpressionPool& pool, RegisterModelVariable registerModelVariable);
  StatementParser(const StatementParser&) = delete;
  StatementParser& operator=(const StatementParser&) = delete;

  // Gives [token] to [record], which keeps a copy of it (or drops it as syntax).
  ParseAnswer addToken(StatementRecord& record, const Token& token);

  // Closes [record] at the end of its line or of the input. False after reporting an error.
  bool finishStatement(StatementRecord& record);

 private:
  ParseAnswer addStart(StatementRecord& record, const Token& token);
  ParseAnswer addInExpression(StatementRecord& record, const Token& token);
  ParseAnswer addNameArgument(StatementRecord& record, const Token& token);
  ParseAnswer completeStatement(StatementRecord& record);
  ParseAnswer fail(StatementRecord& record, ErrorCode code);
  void startExpression();
  void collectToken(const Token& token);
  bool buildArguments(StatementRecord& record);
  void registerIfModelVariable(const Token& token);

  ExpressionPool& pool_;
  RegisterModelVariable registerModelVariable_;
  std::vector<Token> tokens_;            // the expression tokens of the statement being read
  std::vector<ExpressionNode*> made_;    // scratch of buildExpressionsDirect
  CursorList<ExpressionTree> workList_;  // tokens_ as one-node trees, for the general reduction
  StablePool<ExpressionTree> trees_;     // the trees of workList_, reset per statement
  int32_t bracketDepth_ = 0;             // opening brackets of the statement not yet closed
};

// Marks [record] Failed and reports [code] at the line of its head token.
void failStatement(StatementRecord& record, ErrorCode code);

}  // namespace zup
