// taviro-hdr: the library's command-line tool. It reads and writes the
// files; every image operation is a call into libtaviro_hdr_lib.
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/image_io.h"

namespace {

const char kUsage[] =
    "usage: taviro-hdr COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  single IN OUT      single-frame tone mapping (also IN... -o DIR)\n"
    "  fuse IN1 IN2 OUT   two-frame fusion of a reference and a darker exposure\n"
    "  demo [OUTDIR]      synthetic scene pair through both pipelines, with pictures\n"
    "\n"
    "Files: JPEG (.jpg), PNG (.png), raw frames (.nv21 .nv12 .nv16 .nv61 .nv24\n"
    ".nv42 .yuv, with --size WxH). 'taviro-hdr COMMAND --help' tells more.\n";

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return tool::kExitUsage;
  }
  const std::string command = argv[1];
  const std::vector<std::string> rest(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "single") return tool::RunSingle(rest);
  if (command == "fuse") return tool::RunFuse(rest);
  if (command == "demo") return tool::RunDemo(rest);
  tool::Fail("unknown command '" + command + "' (see taviro-hdr --help)");
  return tool::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  tool::InitFileMode();
  tool::InstallSignalCleanup();
  // Nothing escapes: by the time a handler runs, the unwinding has removed
  // every temporary output and freed what the command held.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("taviro-hdr: out of memory\n", stderr);
  } catch (const std::length_error&) {
    std::fputs("taviro-hdr: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "taviro-hdr: %s\n", e.what());
  } catch (...) {
    std::fputs("taviro-hdr: unexpected failure\n", stderr);
  }
  return tool::kExitFailure;
}
