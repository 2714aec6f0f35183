// lang/compiler.h: the compile driver, from script text to a linked program list.
#pragma once

#include <memory>
#include <string_view>

#include "lang/program_list.h"
#include "lang/source_text.h"
#include "lang/statement.h"
#include "lang/statement_parser.h"

namespace zup {

struct CompileOptions {
  // Called for every model variable that becomes an assignment target or joins an argument
  // list, in source order, also for one in a statement that later fails. May be empty.
  RegisterModelVariable registerModelVariable;
};

// Compiles a whole script: reads every statement, then gives one-line blocks their end, ties
// gotos to labels, matches blocks with their branches and ends, and ties breaks to loop ends.
// Gives the program, or none after the first error has been reported (lastError() tells which).
std::unique_ptr<ProgramList> compileProgram(std::string_view source, const CompileOptions& options);

// The same for a script that [source] reads as the lexer needs it: the first error ends the
// reading. The program takes the source over (its tokens view it). On failure [source] keeps it;
// when its failed() is set, reading failed, and no compile error was reported for what it cut
// short.
std::unique_ptr<ProgramList> compileProgram(SourceText& source, const CompileOptions& options);

// The linking passes over a list of parsed statements, in the order compileProgram runs them.
// Each reports its first error and gives false. Exposed so that tests can run them on lists
// built by hand.
bool closeOneLineBlocks(ProgramList& program);  // one-line blocks get an end
bool linkGotos(ProgramList& program);           // each goto to the first label of its name
bool linkBlocks(ProgramList& program);          // openers with their branches and ends
bool linkBreaks(ProgramList& program);          // each break to the next loop end
bool assembleProgram(ProgramList& program);     // the four passes above in order

}  // namespace zup
