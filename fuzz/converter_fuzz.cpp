// fuzz/converter_fuzz.cpp: a ".zuf" command file through the converter, and the script it writes through the compiler.
#include <sstream>
#include <string_view>

#include "convert/command_file.h"
#include "fuzz/fuzz_target.h"
#include "lang/compiler.h"
#include "lang/diagnostics.h"

ZUP_FUZZ_TARGET(converter) {
  std::ostringstream script;
  if (zup::convertCommands(std::string_view(reinterpret_cast<const char*>(data), size), script) !=
      zup::ConvertStatus::Converted) {
    return 0;
  }
  std::ostringstream report;
  zup::setReportStream(&report);
  zup::resetDiagnostics();
  zup::compileProgram(script.str(), zup::CompileOptions{});
  zup::setReportStream(nullptr);
  return 0;
}
