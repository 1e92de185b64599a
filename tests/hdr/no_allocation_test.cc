// Failure reporting costs no memory, and real memory exhaustion is survived:
// this program replaces the C heap (malloc, calloc, realloc, free) with a
// counting wrapper around the C library's own allocator that can also refuse
// every call from the Nth on. Console and log lines, callback replacement and
// every rejection must make no heap call at all; a whole call with the heap
// running dry at any point must end in a documented result and message,
// never in a C++ exception or a crash.
//
// The sanitizers bring their own heap, so there the tests are skipped.
#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/seam_fixture.h"
#include "tests/support/synthetic_scene.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HDR_OWN_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define HDR_OWN_HEAP 0
#endif
#endif
#ifndef HDR_OWN_HEAP
#define HDR_OWN_HEAP 1
#endif

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int64_t> g_heap_calls{0};
std::atomic<int64_t> g_refuse_from{-1};  // -1: refuse nothing

// Counts a heap call while watching; true when it must be refused.
[[maybe_unused]] bool Refused() {
  if (!g_watching.load(std::memory_order_relaxed)) return false;
  const int64_t k = g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  const int64_t from = g_refuse_from.load(std::memory_order_relaxed);
  if (from >= 0 && k >= from) {
    errno = ENOMEM;
    return true;
  }
  return false;
}

}  // namespace

#if HDR_OWN_HEAP
extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t n);
void __libc_free(void* p);

void* malloc(size_t n) { return Refused() ? nullptr : __libc_malloc(n); }
void* calloc(size_t n, size_t size) { return Refused() ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, size_t n) { return Refused() ? nullptr : __libc_realloc(p, n); }
void free(void* p) { __libc_free(p); }
}
#endif

namespace hdr {
namespace {

// Heap calls made (by any thread) while `run` runs.
template <class Run>
int64_t HeapCallsDuring(Run run) {
  g_heap_calls.store(0);
  g_watching.store(true);
  run();
  g_watching.store(false);
  return g_heap_calls.load();
}

class NoAllocationTest : public test::SeamTest {
 protected:
  void SetUp() override {
    test::SeamTest::SetUp();
    if (!HDR_OWN_HEAP) GTEST_SKIP() << "the sanitizer's heap cannot be replaced";
  }
};

// A callback that keeps the last line in fixed storage.
struct LastLine {
  char text[2 * kMaxLineBytes];
  int calls;
};
void KeepLine(int, const char*, const char* message, void* user) {
  auto* last = static_cast<LastLine*>(user);
  snprintf(last->text, sizeof(last->text), "%s", message);
  ++last->calls;
}

struct LineCase {
  const char* name;
  void (*emit)(const char* long_text);
  bool capture;   // console and log captured by the seams
  bool callback;  // log lines to a callback instead of stderr
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const LineCase kLineCases[] = {
    {"ConsoleLine",
     [](const char*) { ConsoleLine("hdrSingleFrameCore: Histogram process failed"); }, true, false},
    {"ConsolePrintf",
     [](const char*) {
       ConsolePrintf("hdrSingleFrameCore: equalize thread create failed %d\n", 1);
     },
     true, false},
    {"OverlongConsoleLine", [](const char* long_text) { ConsoleLine(long_text); }, true, false},
    {"ConsoleToStdout", [](const char*) { ConsoleLine("hdrEqualizeThread: failed"); }, false,
     false},
    {"LogToStderr", [](const char*) { LogError("%s: failed\n", "hdrTwoframeImfillThread"); }, false,
     false},
    {"LogToCallback", [](const char*) { LogError("Profiling: HDR  %ld microseconds\n", 1234L); },
     false, true},
    {"OverlongLogToCallback", [](const char* long_text) { LogError("%s\n", long_text); }, false,
     true},
    {"LogCaptured", [](const char*) { LogError("%s: failed\n", "hdrTwoframeImfillThread"); }, true,
     false},
};

class LineCostTest : public NoAllocationTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineCostTest, MakesNoHeapCall) {
  const LineCase& c = GetParam();
  const std::string long_text(3 * kMaxLineBytes, 'z');
  static LastLine last;
  last.calls = 0;
  if (c.callback) hdrSetLogCallback(&KeepLine, &last);
  if (c.capture) {
    seams::StartConsoleCapture();
    seams::StartLogCapture();
  }
  c.emit(long_text.c_str());  // the C library obtains its stdio buffers on first use
  const int64_t calls = HeapCallsDuring([&] { c.emit(long_text.c_str()); });
  if (c.capture) {
    const std::string console = seams::StopConsoleCapture();
    const std::string log = seams::StopLogCapture();
    EXPECT_FALSE(console.empty() && log.empty());
  }
  if (c.callback) {
    hdrSetLogCallback(nullptr, nullptr);
    EXPECT_EQ(last.calls, 2);
  }
  EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineCostTest, ::testing::ValuesIn(kLineCases),
                         ::testing::PrintToStringParamName());

TEST_F(NoAllocationTest, ReplacingTheLogCallbackMakesNoHeapCall) {
  static LastLine a, b;
  const int64_t calls = HeapCallsDuring([] {
    for (int i = 0; i < 100000; ++i) hdrSetLogCallback(&KeepLine, (i & 1) ? &a : &b);
    hdrSetLogCallback(nullptr, nullptr);
  });
  EXPECT_EQ(calls, 0);
}

// --------------------------------------------------------- the entry point

hdrParams RecordFor(test::Frame& f) {
  hdrParams p;
  std::memset(&p, 0, sizeof(p));
  p.frame1Luma = f.luma.data();
  p.frame1Chroma = f.chroma.data();
  p.width = f.width;
  p.height = f.height;
  p.chromaFormat = f.format;
  return p;
}

struct RejectCase {
  const char* name;
  void (*edit)(hdrParams*);
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

const RejectCase kRejectCases[] = {
    {"NullPlane", [](hdrParams* p) { p->frame1Chroma = nullptr; }},
    {"OddWidth", [](hdrParams* p) { p->width = 63; }},
    {"ZeroHeight", [](hdrParams* p) { p->height = 0; }},
    {"ChromaFormat", [](hdrParams* p) { p->chromaFormat = 7; }},
    {"ChromaPlaneBeyond32Bits",
     [](hdrParams* p) {
       p->width = 65536;
       p->height = 65535;
       p->chromaFormat = 3;
     }},
    {"HeightBeyondBlockGrid",
     [](hdrParams* p) {
       p->width = 2;
       p->height = 30835;
     }},
};

class RejectionCostTest : public NoAllocationTest,
                          public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectionCostTest, RejectsWithoutAHeapCall) {
  test::Frame f = test::SyntheticScene(64, 32, 0, 2);
  hdrParams p = RecordFor(f);
  GetParam().edit(&p);
  int32_t result = 0;
  seams::StartConsoleCapture();
  const int64_t calls = HeapCallsDuring([&] { hdrSingleFrameCore(&p, &result); });
  const std::string console = seams::StopConsoleCapture();
  EXPECT_EQ(result, HDR_FAILURE);
  EXPECT_EQ(console.rfind("hdrSingleFrameCore: record rejected, ", 0), 0u) << console;
  EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectionCostTest, ::testing::ValuesIn(kRejectCases),
                         ::testing::PrintToStringParamName());

TEST_F(NoAllocationTest, NullRecordIsRejectedWithoutAHeapCall) {
  int32_t result = 0;
  seams::StartConsoleCapture();
  const int64_t calls = HeapCallsDuring([&] { hdrSingleFrameCore(nullptr, &result); });
  EXPECT_EQ(seams::StopConsoleCapture(), "hdrSingleFrameCore: null record\n");
  EXPECT_EQ(result, HDR_FAILURE);
  EXPECT_EQ(calls, 0);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The heap runs dry at the Nth call of a whole single-frame call and stays
// dry, for N = 0, 1, 2, ... until a call gets all it asks for. Every call
// ends with a documented result and only documented lines; a failed one
// leaves nothing allocated or running, a successful one the full output.
struct FrameCase {
  const char* name;
  uint32_t width, height, format;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class ExhaustionTest : public NoAllocationTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ExhaustionTest, HeapRunningDryAtAnyCallIsReportedNotThrown) {
  const FrameCase& c = GetParam();
  const test::Frame input = test::SyntheticScene(c.width, c.height, c.format, 9);
  test::Frame want = input;
  {
    hdrParams p = RecordFor(want);
    int32_t result = -9;
    hdrSingleFrameCore(&p, &result);
    ASSERT_EQ(result, HDR_SUCCESS);
  }
  const std::set<std::string> documented = {
      "hdrSingleFrameCore: preprocess thread creation failed",
      "hdrSingleFrameCore:filtered histogram memory failed",
      "hdrSingleFrameCore: Histogram process failed",
      "hdrSingleFrameCore: equalize thread create failed 0",
      "hdrSingleFrameCore: equalize thread create failed 1",
      "hdrEqualizeThread: failed",
  };
  const int64_t live_before = seams::LiveAllocations();
  int failed_runs = 0;
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE("heap dry from call " + std::to_string(n));
    test::Frame f = input;
    hdrParams p = RecordFor(f);
    int32_t result = 12345;
    seams::StartConsoleCapture();
    g_refuse_from.store(n);
    const int64_t calls = HeapCallsDuring([&] { hdrSingleFrameCore(&p, &result); });
    g_refuse_from.store(-1);
    const std::string console = seams::StopConsoleCapture();
    EXPECT_EQ(seams::LiveAllocations(), live_before);
    EXPECT_EQ(seams::LiveThreads(), 0);
    for (const std::string& line : Lines(console)) {
      EXPECT_EQ(documented.count(line), 1u) << "undocumented line: " << line;
    }
    if (calls <= n) {  // nothing was refused
      EXPECT_EQ(result, HDR_SUCCESS);
      EXPECT_EQ(console, "");
      EXPECT_TRUE(f.luma == want.luma && f.chroma == want.chroma);
      break;
    }
    ++failed_runs;
    // A refused heap call inside a thread start or a stage fails the call;
    // one inside the C library that it can do without may not.
    if (result == HDR_SUCCESS) {
      EXPECT_TRUE(f.luma == want.luma && f.chroma == want.chroma);
    } else {
      EXPECT_TRUE(result == HDR_FAILURE || result == HDR_NO_MEMORY) << result;
      EXPECT_FALSE(console.empty());
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(failed_runs, 0) << "the call made no heap call at all";
}

const FrameCase kFrameCases[] = {
    {"H2V2", 64, 32, 0},
    {"H1V1OddHeight", 48, 33, 3},
    {"OneRow", 16, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Frames, ExhaustionTest, ::testing::ValuesIn(kFrameCases),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace hdr
