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

  // Gives [token] to [record]; the record owns it from now on (or it is dropped as syntax).
  ParseAnswer addToken(StatementRecord& record, Token token);

  // Closes [record] at the end of its line or of the input. False after reporting an error.
  bool finishStatement(StatementRecord& record);

 private:
  ParseAnswer addStart(StatementRecord& record, Token token);
  ParseAnswer addInExpression(StatementRecord& record, Token token);
  ParseAnswer addNameArgument(StatementRecord& record, Token token);
  ParseAnswer completeStatement(StatementRecord& record);
  ParseAnswer fail(StatementRecord& record, ErrorCode code);
  void startExpression();
  void collectToken(Token token);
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
