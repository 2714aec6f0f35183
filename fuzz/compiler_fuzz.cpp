// fuzz/compiler_fuzz.cpp: the whole front end (lexer, parsers, block linking) on any script text.
#include <sstream>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "lang/compiler.h"
#include "lang/diagnostics.h"

ZUP_FUZZ_TARGET(compiler) {
  std::ostringstream report;  // the compile error, which a fuzzed script nearly always has
  zup::setReportStream(&report);
  zup::resetDiagnostics();
  zup::compileProgram(std::string_view(reinterpret_cast<const char*>(data), size), zup::CompileOptions{});
  zup::setReportStream(nullptr);
  return 0;
}
