// lang/statement_parser.cpp: decides the form of each statement and collects its parts.
#include "lang/statement_parser.h"

#include <utility>

namespace zup {

namespace {

// Keywords whose statement is the keyword, a ( and an argument list up to the matching ).
bool takesArgumentList(StatementKeyword k) {
  switch (k) {
    case StatementKeyword::At:
    case StatementKeyword::ElseIf:
    case StatementKeyword::Every:
    case StatementKeyword::If:
    case StatementKeyword::When:
    case StatementKeyword::While:
    case StatementKeyword::For:
    case StatementKeyword::After:
    case StatementKeyword::ForList:
      return true;
    default:
      return false;
  }
}

// Keywords that make a whole statement on their own.
bool standsAlone(StatementKeyword k) {
  switch (k) {
    case StatementKeyword::Break:
    case StatementKeyword::Else:
    case StatementKeyword::End:
    case StatementKeyword::Stop:
    case StatementKeyword::Abort:
      return true;
    default:
      return false;
  }
}

}  // namespace

void failStatement(StatementRecord& record, ErrorCode code) {
  record.status = StatementStatus::Failed;
  reportError(record.head.line, code);
}

StatementParser::StatementParser(ExpressionPool& pool, RegisterModelVariable registerModelVariable)
    : pool_(pool), registerModelVariable_(std::move(registerModelVariable)) {}

ParseAnswer StatementParser::addToken(StatementRecord& record, const Token& token) {
  switch (record.parseState) {
    case ParseState::Start:
      return addStart(record, token);
    case ParseState::ExpectOpenBracket:
      if (token.kind != TokenKind::OpenBracket) return fail(record, ErrorCode::OpenBracketExpected);
      bracketDepth_ = 1;
      startExpression();
      record.parseState = ParseState::InExpression;
      return ParseAnswer::Continue;
    case ParseState::ExpectAssign:
      if (token.kind != TokenKind::Assign) return fail(record, ErrorCode::EqualSignExpected);
      startExpression();
      record.isAssignment = 1;
      record.parseState = ParseState::InExpression;
      return ParseAnswer::Continue;
    case ParseState::InExpression:
      return addInExpression(record, token);
    case ParseState::NameArguments:
      return addNameArgument(record, token);
  }
  return fail(record, ErrorCode::ParseError);
}

// statement -> command '(' args ')' | keyword '(' args ')' | name '=' value
//            | {model} '=' value | goto name | label name | lone keyword
// The first token becomes the head and decides which; dollar names before it are skipped.
ParseAnswer StatementParser::addStart(StatementRecord& record, const Token& token) {
  bracketDepth_ = 0;
  record.head = token;
  const Token& head = record.head;
  switch (head.kind) {
    case TokenKind::Callable:
      // A built-in function cannot stand as a statement: it has no command to run.
      if (head.isFunction()) return fail(record, ErrorCode::ParseError);
      record.parseState = ParseState::ExpectOpenBracket;
      return ParseAnswer::Continue;
    case TokenKind::Identifier:
      record.parseState = ParseState::ExpectAssign;
      return ParseAnswer::Continue;
    case TokenKind::ModelVariable:
      registerIfModelVariable(head);
      record.parseState = ParseState::ExpectAssign;
      return ParseAnswer::Continue;
    case TokenKind::DollarName:
      record.head.text = TokenText();  // passed over; the next token replaces it as head
      return ParseAnswer::Continue;
    case TokenKind::Keyword:
      if (takesArgumentList(head.keyword)) {
        record.parseState = ParseState::ExpectOpenBracket;
        return ParseAnswer::Continue;
      }
      if (standsAlone(head.keyword)) return completeStatement(record);
      if (head.keyword == StatementKeyword::Goto || head.keyword == StatementKeyword::Label) {
        record.parseState = ParseState::NameArguments;
        return ParseAnswer::Continue;
      }
      return fail(record, ErrorCode::ParseError);  // integer, real, string
    default:
      return fail(record, ErrorCode::ParseError);
  }
}

// args -> tokens up to the ) that brings the depth back to zero (keyword and command forms);
// value -> tokens up to the end of the line (assignments).
ParseAnswer StatementParser::addInExpression(StatementRecord& record, const Token& token) {
  switch (token.kind) {
    case TokenKind::ModelVariable:
      registerIfModelVariable(token);
      collectToken(token);
      return ParseAnswer::Continue;
    case TokenKind::Callable:
    case TokenKind::Identifier:
    case TokenKind::Operator:
    case TokenKind::IntegerConstant:
    case TokenKind::RealConstant:
    case TokenKind::TextConstant:
    case TokenKind::Comma:
      collectToken(token);
      return ParseAnswer::Continue;
    case TokenKind::OpenBracket:
      ++bracketDepth_;
      collectToken(token);
      return ParseAnswer::Continue;
    case TokenKind::CloseBracket:
      --bracketDepth_;
      if (bracketDepth_ < 0) return fail(record, ErrorCode::BadExpression);
      if (bracketDepth_ == 0 && !record.isAssignment) return completeStatement(record);
      collectToken(token);
      return ParseAnswer::Continue;
    default:  // Keyword, DollarName, Assign
      return fail(record, ErrorCode::ParseError);
  }
}

// goto name | label name: every token is kept; finishStatement checks that there is one name.
ParseAnswer StatementParser::addNameArgument(StatementRecord& record, const Token& token) {
  ExpressionNode* node = pool_.make(token);
  record.arguments.push(ExpressionTree(node));
  return ParseAnswer::Continue;
}

ParseAnswer StatementParser::completeStatement(StatementRecord& record) {
  if (!finishStatement(record)) return ParseAnswer::Stop;
  record.status = StatementStatus::Complete;
  return ParseAnswer::Stop;
}

ParseAnswer StatementParser::fail(StatementRecord& record, ErrorCode code) {
  failStatement(record, code);
  return ParseAnswer::Stop;
}

bool StatementParser::finishStatement(StatementRecord& record) {
  switch (record.parseState) {
    case ParseState::ExpectOpenBracket:
    case ParseState::ExpectAssign:
      failStatement(record, ErrorCode::IncompleteStatement);
      return false;
    case ParseState::NameArguments: {
      const ExpressionTree* name = record.arguments.at(0);
      if (record.arguments.count() != 1 || name->root->token.kind != TokenKind::Identifier) {
        failStatement(record, ErrorCode::ParseError);
        return false;
      }
      break;
    }
    default:
      break;
  }
  if (record.parseState != ParseState::InExpression) return true;
  if (bracketDepth_ != 0) {
    failStatement(record, ErrorCode::UnmatchedBrackets);
    return false;
  }
  return buildArguments(record);
}

void StatementParser::startExpression() { tokens_.clear(); }

void StatementParser::collectToken(const Token& token) { tokens_.push_back(token); }

// Most statements take the direct way; what it leaves goes through the work list, which also
// finds the error of a malformed one.
bool StatementParser::buildArguments(StatementRecord& record) {
  if (buildExpressionsDirect(record, tokens_, pool_, made_)) return true;
  workList_.clear();
  trees_.reset();
  for (const Token& token : tokens_) {
    ExpressionNode* node = pool_.make(token);
    ExpressionTree* tree = trees_.make();
    *tree = ExpressionTree(node);
    workList_.append(tree);
  }
  return buildExpressions(record, workList_, pool_);
}

void StatementParser::registerIfModelVariable(const Token& token) {
  if (registerModelVariable_) registerModelVariable_(token);
}

}  // namespace zup
