// Command-line plumbing shared by the commands: option parsing, messages,
// the library's log lines, and size limits.
#ifndef TAVIRO_HDR_TOOLS_CLI_H_
#define TAVIRO_HDR_TOOLS_CLI_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "taviro_hdr_api.h"
#include "tools/frame.h"
#include "tools/image_io.h"

namespace tool {

// Exit codes: 1 for a failed run, 2 for a command line that is wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Parsed arguments of one command. Options take their value as the next
// word or after '='; flags take none.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool Has(const std::string& name) const { return values.count(name) || flags.count(name); }
  std::string Get(const std::string& name, const std::string& fallback = "") const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// Splits argv against the command's options (canonical long names; short
// aliases map onto them). Unknown options and missing values are errors.
bool ParseArgs(const std::vector<std::string>& argv, const std::set<std::string>& withValue,
               const std::set<std::string>& flags,
               const std::map<std::string, std::string>& aliases, Args* args, std::string* error);

// One line on stderr, prefixed with the tool's name.
void Fail(const std::string& message);
void Note(const std::string& message);

bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height);
bool ParseUnsigned(const std::string& text, uint32_t* value);

// --size, --format and --chroma-order into frame options.
bool FrameOptionsFromArgs(const Args& args, FrameOptions* options, std::string* error);

// Routes the library's log lines: profiling lines to stderr with --verbose
// (else nowhere); every other line reports a failure and is kept, so that
// the tool says each failure in one line of its own (WithLibraryLines).
void InstallLog(bool verbose);
// The same routing as the per-call sink of an integrator-API call; the
// lines of the call's workers are kept for the calling thread.
void AttachLog(hdrOptions* options);
// The failure lines kept since the last take: the calling thread's calls'
// and the record API's, without their newlines.
std::vector<std::string> TakeLibraryLines();
// message, then the kept lines in parentheses when there are any.
std::string WithLibraryLines(const std::string& message);

// Whether two paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Creates a folder and its parents; true when it exists afterwards.
bool MakeDirs(const std::string& dir, std::string* error);
std::string BaseName(const std::string& path);
std::string StemName(const std::string& path);

}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_CLI_H_
