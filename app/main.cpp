// app/main.cpp: the zup executable: argument 0 becomes "zup", the shell's arguments follow unchanged.
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  zup::guardProcess("zup: Out of memory - aborting!");
  std::vector<std::string> args{"zup"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int exitCode = zup::startUp(std::move(args));
  zup::resetAppState();  // release the port before the bus's own state goes away
  return exitCode;
}
