// The tool against hostile files, as an attacker would make them: each run
// in a child process under an address-space limit (ulimit -v), where the
// tool must fail with its exit code and exactly one line on stderr, leave no
// output and no temporary file, and never abort.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "tools/frame.h"
#include "tools/gamma_tables.h"
#include "tools/image_io.h"
#include "tools/tool_test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOOL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOOL_TEST_SANITIZED 1
#endif

namespace tool {
namespace {

using testing_support::Lcg;
using testing_support::ScratchDir;
using testing_support::Slurp;
using testing_support::Spit;

// The sanitizers reserve terabytes of address space, so a limit on it
// cannot apply there; rows that need one to fail the way they promise are
// skipped in such a build.
#ifdef TOOL_TEST_SANITIZED
constexpr bool kLimitsApply = false;
#else
constexpr bool kLimitsApply = true;
#endif

constexpr rlim_t kMiB = rlim_t{1} << 20;

struct Limits {
  rlim_t addressSpace = 1024 * kMiB;  // far above what the tool needs for these inputs
  rlim_t stack = 0;                   // 0: as inherited
};

struct Outcome {
  bool exited = false;
  int code = -1;  // exit status, or the signal that ended the child
  std::string stderrText;
};

// Runs the tool in a child under the limits, stdout discarded, stderr kept;
// a child still running after `seconds` is killed (and the row fails).
Outcome RunChild(const std::vector<std::string>& args, const Limits& limits,
                 const std::string& scratch, int seconds = 120) {
  std::vector<std::string> argv{TAVIRO_HDR_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  const std::string errPath = scratch + "/.stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (kLimitsApply) {
      if (limits.stack != 0) {
        const rlimit stack{limits.stack, limits.stack};
        setrlimit(RLIMIT_STACK, &stack);
      }
      const rlimit as{limits.addressSpace, limits.addressSpace};
      setrlimit(RLIMIT_AS, &as);
    }
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(125);
    dup2(out, 1);
    dup2(err, 2);
    execv(cargv[0], cargv.data());
    _exit(126);
  }
  Outcome outcome;
  if (pid < 0) return outcome;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.stderrText = "(killed after " + std::to_string(seconds) + " s)";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.exited = WIFEXITED(status);
  outcome.code = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  const std::vector<uint8_t> err = Slurp(errPath);
  outcome.stderrText.assign(err.begin(), err.end());
  unlink(errPath.c_str());
  return outcome;
}

// A temporary the tool would leave: ".NAME.XXXXXX".
bool IsTemporaryName(const std::string& name) {
  const size_t n = name.size();
  if (n < 9 || name[0] != '.' || name[n - 7] != '.') return false;
  return std::all_of(name.end() - 6, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Temporaries in the folder or any folder below.
void FindTemporaries(const std::string& dir, std::vector<std::string>* found) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      FindTemporaries(path, found);
    } else if (IsTemporaryName(name)) {
      found->push_back(path);
    }
  }
  closedir(d);
}

// ---- hostile files ----

void PutBigEndian(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void PngChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  PutBigEndian(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A well-formed PNG start whose header claims width x height 8-bit RGB,
// with a few compressed bytes of image data: 74 bytes in all.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutBigEndian(&ihdr, width);
  PutBigEndian(&ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  PngChunk(&png, "IHDR", ihdr);
  std::vector<uint8_t> raw(64, 0), packed(128);
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, raw.data(), raw.size());
  packed.resize(packedSize);
  PngChunk(&png, "IDAT", packed);
  PngChunk(&png, "IEND", {});
  return png;
}

std::vector<uint8_t> EncodeJpeg(uint32_t width, uint32_t height, int subsamp, uint32_t seed) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  uint32_t s = seed;
  for (uint8_t& b : rgb) b = static_cast<uint8_t>(Lcg(&s));
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                        TJPF_RGB, &jpeg, &size, subsamp, 90, 0),
            0);
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

// A real baseline JPEG of noise (about 22 KB) whose frame header is then
// made to say width x height.
std::vector<uint8_t> JpegClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> jpeg = EncodeJpeg(96, 80, TJSAMP_420, 5);
  for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no baseline frame header";
  return jpeg;
}

// A valid 256 x 144 4:2:0 frame of noise.
void WriteNoiseFrame(const std::string& path, uint32_t seed) {
  std::vector<uint8_t> bytes(256 * 144 * 3 / 2);
  uint32_t s = seed;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(Lcg(&s));
  Spit(path, bytes);
}

void WriteNoisePng(const std::string& path, uint32_t seed) {
  Rgb rgb;
  rgb.width = 64;
  rgb.height = 48;
  rgb.data.resize(64 * 48 * 3);
  uint32_t s = seed;
  for (uint8_t& b : rgb.data) b = static_cast<uint8_t>(Lcg(&s));
  std::string error;
  ASSERT_TRUE(WriteRgbPng(path, rgb, &error)) << error;
}

// Valid sRGB tables with the first value of the inverse-r table replaced
// by a token that starts with a NUL byte (as C reads it: the number 0).
void WriteGammaWithNul(const std::string& path) {
  GammaTables t;
  PresetGamma("srgb", &t);
  std::string text = FormatGamma(t);
  const size_t at = text.find("inverse-r\n") + std::strlen("inverse-r\n");
  text.replace(at, 1, std::string("\0", 1));
  Spit(path, std::vector<uint8_t>(text.begin(), text.end()));
}

struct HostileCase {
  const char* name;
  // Makes the files in the scratch folder and returns the arguments.
  std::function<std::vector<std::string>(const std::string& dir)> make;
  int exitCode;
  const char* text;                 // what the line must contain
  std::vector<const char*> absent;  // relative to the folder, must not exist afterwards
  Limits limits;
  bool needsLimit;        // fails as promised only under the limit
  const char* unchanged;  // an input that must stay as it was, or ""
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The library's threads cannot start: each would take a stack as large as
// the limit on the whole address space.
const Limits kNoThreads{512 * kMiB, 1024 * kMiB};

// clang-format off
const HostileCase kHostileCases[] = {
    {"PngHeaderClaims60000Square",
     [](const std::string& d) {
       Spit(d + "/big.png", PngClaiming(60000, 60000));
       return std::vector<std::string>{"single", d + "/big.png", d + "/out.png"};
     },
     1, "big.png: 60000x60000 is too large", {"out.png"}, {}, false, ""},
    {"JpegHeaderClaims60000Square",
     [](const std::string& d) {
       Spit(d + "/big.jpg", JpegClaiming(60000, 60000));
       return std::vector<std::string>{"single", d + "/big.jpg", d + "/out.jpg"};
     },
     1, "big.jpg: 60000x60000 is too large", {"out.jpg"}, {}, false, ""},
    {"JpegHeaderBeyondTheMemoryLimit",
     [](const std::string& d) {
       Spit(d + "/big.jpg", JpegClaiming(30000, 30000));
       return std::vector<std::string>{"single", d + "/big.jpg", d + "/out.png"};
     },
     1, "big.jpg: out of memory\n", {"out.png"}, {}, true, ""},
    {"FuseJpegHeaderBeyondTheMemoryLimit",
     [](const std::string& d) {
       Spit(d + "/big.jpg", JpegClaiming(28000, 28000));
       return std::vector<std::string>{"fuse", d + "/big.jpg", d + "/big.jpg", d + "/out.png"};
     },
     1, "big.jpg: out of memory\n", {"out.png"}, {}, true, ""},
    {"RawSizeWhoseByteCountWraps",
     [](const std::string& d) {
       Spit(d + "/wrap.nv21", std::vector<uint8_t>(1286, 7));
       return std::vector<std::string>{"single", d + "/wrap.nv21", d + "/out.nv21", "--size",
                                       "3513302698x3500361466"};
     },
     1, "3513302698x3500361466 is too large", {"out.nv21"}, {}, false, ""},
    {"SparseRawFileOf8GB",
     [](const std::string& d) {
       const int fd = open((d + "/big.nv21").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
       EXPECT_EQ(ftruncate(fd, off_t{8} << 30), 0);
       close(fd);
       return std::vector<std::string>{"single", d + "/big.nv21", d + "/out.nv21", "--size", "256x144"};
     },
     1, "8589934592 bytes, but a 256x144 420 frame has 55296", {"out.nv21"}, {}, false, ""},
    {"RawFileLinkedToDevZero",
     [](const std::string& d) {
       EXPECT_EQ(symlink("/dev/zero", (d + "/zero.nv21").c_str()), 0);
       return std::vector<std::string>{"single", d + "/zero.nv21", d + "/out.nv21", "--size", "256x144"};
     },
     1, "zero.nv21 is not a regular file", {"out.nv21"}, {}, false, ""},
    {"GammaFromDevZero",
     [](const std::string& d) {
       WriteNoiseFrame(d + "/a.nv21", 1);
       WriteNoiseFrame(d + "/b.nv21", 2);
       return std::vector<std::string>{"fuse", d + "/a.nv21", d + "/b.nv21", d + "/out.png", "--size", "256x144",
                                       "--gamma", "/dev/zero"};
     },
     1, "/dev/zero: larger than 1048576 bytes", {"out.png"}, {}, false, ""},
    {"GammaTokenStartingWithNul",
     [](const std::string& d) {
       WriteNoiseFrame(d + "/a.nv21", 1);
       WriteNoiseFrame(d + "/b.nv21", 2);
       WriteGammaWithNul(d + "/nul.gamma");
       return std::vector<std::string>{"fuse", d + "/a.nv21", d + "/b.nv21", d + "/out.png", "--size", "256x144",
                                       "--gamma", d + "/nul.gamma"};
     },
     1, "nul.gamma:3: a NUL byte", {"out.png"}, {}, false, ""},
    {"GammaIsADirectory",
     [](const std::string& d) {
       WriteNoiseFrame(d + "/a.nv21", 1);
       WriteNoiseFrame(d + "/b.nv21", 2);
       mkdir((d + "/tables").c_str(), 0755);
       return std::vector<std::string>{"fuse", d + "/a.nv21", d + "/b.nv21", d + "/out.png", "--size", "256x144",
                                       "--gamma", d + "/tables"};
     },
     1, "tables is a directory", {"out.png"}, {}, false, ""},
    {"GammaContentErrorIsAFailedRun",
     [](const std::string& d) {
       WriteNoiseFrame(d + "/a.nv21", 1);
       WriteNoiseFrame(d + "/b.nv21", 2);
       const std::string text = "# tables\ninverse\n0 1 -3\n";
       Spit(d + "/bad.gamma", std::vector<uint8_t>(text.begin(), text.end()));
       return std::vector<std::string>{"fuse", d + "/a.nv21", d + "/b.nv21", d + "/out.png", "--size", "256x144",
                                       "--gamma", d + "/bad.gamma"};
     },
     1, "bad.gamma:3: not a number: '-3'", {"out.png"}, {}, false, ""},
    {"FuseOutputIsItsReference",
     [](const std::string& d) {
       WriteNoiseFrame(d + "/a.nv21", 1);
       WriteNoiseFrame(d + "/b.nv21", 2);
       return std::vector<std::string>{"fuse", d + "/a.nv21", d + "/b.nv21", d + "/a.nv21", "--size", "256x144"};
     },
     1, "a.nv21 is the input itself", {}, {}, false, "a.nv21"},
    {"SingleDuplicateNamesMakeNoFolder",
     [](const std::string& d) {
       WriteNoisePng(d + "/a.png", 3);
       return std::vector<std::string>{"single", d + "/a.png", d + "/a.png", "-o", d + "/newdir"};
     },
     2, "would both be written", {"newdir"}, {}, false, ""},
    {"OnePixelWideJpeg",
     [](const std::string& d) {
       Spit(d + "/thin.jpg", EncodeJpeg(1, 40, TJSAMP_444, 7));
       return std::vector<std::string>{"single", d + "/thin.jpg", d + "/out.png"};
     },
     1, "thin.jpg: 1x40 is too small", {"out.png"}, {}, false, ""},
    {"FuseOnePixelWideJpeg",
     [](const std::string& d) {
       Spit(d + "/thin.jpg", EncodeJpeg(1, 200, TJSAMP_444, 7));
       return std::vector<std::string>{"fuse", d + "/thin.jpg", d + "/thin.jpg", d + "/out.png"};
     },
     1, "thin.jpg: 1x200 is too small", {"out.png"}, {}, false, ""},
};
// clang-format on

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, FailsInOneLineAndLeavesNothing) {
  const HostileCase& c = GetParam();
  if (c.needsLimit && !kLimitsApply)
    GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
  const std::string dir = ScratchDir();
  const std::vector<std::string> args = c.make(dir);
  const std::vector<uint8_t> before =
      *c.unchanged ? Slurp(dir + "/" + c.unchanged) : std::vector<uint8_t>{};
  const Outcome got = RunChild(args, c.limits, dir);
  EXPECT_TRUE(got.exited) << "ended by signal " << got.code << ": " << got.stderrText;
  EXPECT_EQ(got.code, c.exitCode) << got.stderrText;
  // Exactly one line, the tool's own.
  EXPECT_EQ(std::count(got.stderrText.begin(), got.stderrText.end(), '\n'), 1) << got.stderrText;
  EXPECT_EQ(got.stderrText.rfind("taviro-hdr: ", 0), 0u) << got.stderrText;
  EXPECT_NE(got.stderrText.find(c.text), std::string::npos)
      << "expected '" << c.text << "' in: " << got.stderrText;
  for (const char* name : c.absent) {
    struct stat st;
    EXPECT_NE(lstat((dir + "/" + name).c_str(), &st), 0) << name << " was left behind";
  }
  std::vector<std::string> temps;
  FindTemporaries(dir, &temps);
  EXPECT_TRUE(temps.empty()) << temps.front() << " was left behind";
  if (*c.unchanged) {
    EXPECT_EQ(Slurp(dir + "/" + c.unchanged), before) << c.unchanged << " was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileFile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The library's worker threads cannot start: their shares run on the
// calling thread, and both commands give what they give without the limit.
TEST(ToolThreads, LibraryWorkersThatCannotStartChangeNothing) {
  if (!kLimitsApply) GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
  const std::string dir = ScratchDir();
  WriteNoisePng(dir + "/a.png", 3);
  WriteNoiseFrame(dir + "/a.nv21", 1);
  WriteNoiseFrame(dir + "/b.nv21", 2);
  const std::vector<std::vector<std::string>> runs = {
      {"single", dir + "/a.png", "OUT"},
      {"fuse", dir + "/a.nv21", dir + "/b.nv21", "OUT", "--size", "256x144"}};
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(run[0]);
    std::vector<uint8_t> outputs[2];
    for (int limited = 0; limited < 2; ++limited) {
      std::vector<std::string> args = run;
      const std::string out = dir + (limited ? "/limited.png" : "/free.png");
      for (std::string& a : args) {
        if (a == "OUT") a = out;
      }
      const Outcome got = RunChild(args, limited ? kNoThreads : Limits{}, dir);
      EXPECT_TRUE(got.exited) << "ended by signal " << got.code << ": " << got.stderrText;
      EXPECT_EQ(got.code, 0) << got.stderrText;
      EXPECT_EQ(got.stderrText, "");
      outputs[limited] = Slurp(out);
    }
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]) << "the output changed under the limit";
  }
}

// The tool's own worker threads cannot start either: the one thread there
// is does every input.
TEST(ToolThreads, AllInputsRunOnOneThreadWhenNoOtherStarts) {
  if (!kLimitsApply) GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
  const std::string dir = ScratchDir();
  WriteNoisePng(dir + "/a.png", 3);
  WriteNoisePng(dir + "/b.png", 4);
  WriteNoisePng(dir + "/c.png", 5);
  const Outcome got = RunChild(
      {"single", dir + "/a.png", dir + "/b.png", dir + "/c.png", "-o", dir + "/out", "-j", "3"},
      kNoThreads, dir);
  EXPECT_TRUE(got.exited) << "ended by signal " << got.code << ": " << got.stderrText;
  EXPECT_EQ(got.code, 0) << got.stderrText;
  EXPECT_EQ(got.stderrText, "");
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    Rgb rgb;
    std::string error;
    EXPECT_TRUE(ReadRgb(dir + "/out/" + name, &rgb, &error)) << error;
  }
}

class InterruptedWrite : public ::testing::TestWithParam<int> {};

// A signal while the output is being written removes its temporary, and
// the tool still ends by that signal.
TEST_P(InterruptedWrite, LeavesNoTemporary) {
  const int sig = GetParam();
  const std::string dir = ScratchDir();
  // Large enough that writing the PNG takes a good while.
  const uint32_t w = 6000, h = 4000;
  std::vector<uint8_t> bytes(size_t{w} * h * 3 / 2);
  uint32_t s = 9;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(Lcg(&s));
  Spit(dir + "/in.nv21", bytes);
  const std::string out = dir + "/out.png";
  std::string tool = TAVIRO_HDR_TOOL, size = std::to_string(w) + "x" + std::to_string(h);
  const std::string in = dir + "/in.nv21";
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(tool.c_str(), tool.c_str(), "single", in.c_str(), out.c_str(), "--size", size.c_str(),
          static_cast<char*>(nullptr));
    _exit(126);
  }
  ASSERT_GT(pid, 0);
  // Wait until the temporary exists, then signal.
  std::vector<std::string> temps;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  while (temps.empty() && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    FindTemporaries(dir, &temps);
  }
  ASSERT_FALSE(ended) << "the tool finished before its output was seen being written";
  ASSERT_FALSE(temps.empty()) << "no temporary output appeared";
  kill(pid, sig);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
  temps.clear();
  FindTemporaries(dir, &temps);
  EXPECT_TRUE(temps.empty()) << temps.front() << " was left behind";
  struct stat st;
  EXPECT_NE(stat(out.c_str(), &st), 0) << "a partial output appeared";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedWrite, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& p) {
      return std::string(p.param == SIGINT ? "Sigint" : p.param == SIGTERM ? "Sigterm" : "Sighup");
    });

}  // namespace
}  // namespace tool
