// platform/console.cpp: the console text sink: a ZUP_CONSOLE file, the terminal, or standard error.
#include "platform/console.h"

#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace zup {
namespace {

constexpr char kConsoleFailure[] = "zup: cannot write the console";

struct ConsoleState {
  bool open = false;
  OutputFile file;  // the ZUP_CONSOLE file, the terminal, or standard error (not owned)
};

ConsoleState& console() {
  static ConsoleState state;
  return state;
}

void openConsoleFile(OutputFile& file) {
  const char* path = std::getenv("ZUP_CONSOLE");
  if (path != nullptr && *path != '\0' && file.open(path, OutputFile::Mode::Append, kConsoleFailure)) return;
  if (file.open("/dev/tty", OutputFile::Mode::Append, kConsoleFailure)) return;
  file.useStandardError(kConsoleFailure);
}

}  // namespace

// The ZUP_CONSOLE file when it is set and can be opened, else the controlling terminal, else standard error.
void vyxCreateConsole(std::string_view title) {
  ConsoleState& s = console();
  if (s.open) return;
  openConsoleFile(s.file);
  s.open = true;
  std::string line(title);
  line += '\n';
  s.file.write(line);
}

bool vyxConsoleIsOpen() { return console().open; }

bool vyxConsoleWrite(std::string_view text) {
  ConsoleState& s = console();
  return !s.open || s.file.write(text);
}

bool vyxConsoleFailed() { return console().file.failed(); }

void resetConsole() { console() = ConsoleState{}; }

}  // namespace zup
