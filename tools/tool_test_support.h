// Helpers of the tool's tests: scratch folders, files, running the tool.
#ifndef TAVIRO_HDR_TOOLS_TOOL_TEST_SUPPORT_H_
#define TAVIRO_HDR_TOOLS_TOOL_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tool {
namespace testing_support {

// A fresh folder under the test's temporary directory.
inline std::string ScratchDir() {
  std::string templ = ::testing::TempDir() + "taviro-tool-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const char* made = mkdtemp(name.data());
  EXPECT_NE(made, nullptr);
  return made ? made : "";
}

inline std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void Spit(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs the built tool with a shell command line; returns its exit status.
inline int RunTool(const std::string& arguments) {
  const std::string command =
      std::string(TAVIRO_HDR_TOOL) + " " + arguments + " 2>/dev/null >/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline uint32_t Lcg(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

}  // namespace testing_support
}  // namespace tool

#endif  // TAVIRO_HDR_TOOLS_TOOL_TEST_SUPPORT_H_
