// The tool's commands. Each takes its arguments after the command word and
// returns the process exit code.
#ifndef TAVIRO_HDR_TOOLS_COMMANDS_H_
#define TAVIRO_HDR_TOOLS_COMMANDS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tool {

int RunSingle(const std::vector<std::string>& argv);
int RunFuse(const std::vector<std::string>& argv);
int RunDemo(const std::vector<std::string>& argv);

extern const char kSingleHelp[];
extern const char kFuseHelp[];
extern const char kDemoHelp[];

// What the demo wrote: file names relative to its folder, with what each is.
struct DemoFile {
  std::string name, what;
};
struct DemoReport {
  std::vector<DemoFile> files;
  uint32_t estimatedRatio = 0;  // sixteenths
  double trueRatio = 0;
};

// The demo without its printing: the scene pair of width x height (multiples
// of 4, at least 256 x 144), both pipelines, every picture, into dir.
bool MakeDemo(const std::string& dir, uint32_t width, uint32_t height, uint32_t seed,
              DemoReport* report, std::string* error);

// Writes fuse --debug's pictures into dir (created when missing); the list
// receives the names written.
struct FuseStages;
struct Frame;
bool WriteFuseDebug(const std::string& dir, const Frame& frame1, const FuseStages& stages,
                    std::vector<DemoFile>* written, std::string* error);

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_COMMANDS_H_
