// kova: a full-screen serial line monitor and terminal.
#include <cstdio>
#include <string>

#include "host/app.h"
#include "host/list_ports.h"
#include "host/options.h"

// Parsing comes first because the later branches read what it fills in. The first request that is
// set wins, so help hides version. Bad options exit with 2 and write to stderr only.
int main(int argc, char** argv) {
  host::Options options;
  std::string error;
  if (!host::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "kova: %s\n%s", error.c_str(), host::UsageHint().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(host::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("kova %s\n", KOVA_VERSION);
    return 0;
  }
  if (options.list_ports) {
    std::fputs(host::ListPorts(options.com).c_str(), stdout);
    return 0;
  }
  return host::RunApp(options);
}
