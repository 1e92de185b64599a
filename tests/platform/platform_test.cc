// The platform layer and its test seams: the seams must fail exactly the call
// they are armed for (also when several threads allocate at once), count what
// is live, and capture both message channels.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/test_seams.h"
#include "taviro_hdr.h"
#include "tests/support/seam_fixture.h"

namespace hdr {
namespace {

using PlatformTest = test::SeamTest;

struct FaultCase {
  const char* name;
  const char* armed_site;  // null: any site
  int nth;
  // Sites of the calls made, in order, and which of them must fail.
  std::vector<const char*> calls;
  std::vector<bool> fails;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class AllocationFaultTest : public test::SeamTest,
                            public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AllocationFaultTest, FailsExactlyTheArmedCall) {
  const FaultCase& c = GetParam();
  seams::FailAllocation(c.armed_site, c.nth);
  std::vector<void*> got;
  for (size_t i = 0; i < c.calls.size(); ++i) {
    void* p = (i % 2) ? AllocateZeroed(4, 8, c.calls[i]) : Allocate(16, c.calls[i]);
    EXPECT_EQ(p == nullptr, c.fails[i]) << "call " << i << " at " << c.calls[i];
    got.push_back(p);
  }
  for (void* p : got) Release(p);
}

INSTANTIATE_TEST_SUITE_P(
    Seams, AllocationFaultTest,
    ::testing::Values(
        FaultCase{"FirstOfAnySite", nullptr, 1, {"a", "b", "a"}, {true, false, false}},
        FaultCase{"ThirdOfAnySite", nullptr, 3, {"a", "b", "a", "b"}, {false, false, true, false}},
        FaultCase{
            "SecondAtSiteB", "b", 2, {"b", "a", "a", "b", "b"}, {false, false, false, true, false}},
        FaultCase{"SiteNeverCalled", "c", 1, {"a", "b"}, {false, false}},
        FaultCase{"FiresOnlyOnce", "a", 1, {"a", "a", "a"}, {true, false, false}}),
    ::testing::PrintToStringParamName());

TEST_F(PlatformTest, CountsLiveAllocationsAndCalls) {
  const int64_t before = seams::LiveAllocations();
  seams::FailAllocation("never", 1);  // arms the counting
  void* a = Allocate(8, "x");
  void* b = AllocateZeroed(2, 2, "y");
  EXPECT_EQ(seams::LiveAllocations(), before + 2);
  EXPECT_EQ(seams::AllocationCalls("x"), 1);
  EXPECT_EQ(seams::AllocationCalls(nullptr), 2);
  Release(a);
  Release(b);
  Release(nullptr);
  EXPECT_EQ(seams::LiveAllocations(), before);
}

TEST_F(PlatformTest, AllocateZeroedClearsMemory) {
  auto* p = static_cast<unsigned char*>(AllocateZeroed(1000, 3, "zero"));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(p[i], 0) << i;
  Release(p);
}

struct LargeCase {
  const char* name;
  size_t bytes;
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class AllocateLargeTest : public test::SeamTest, public ::testing::WithParamInterface<LargeCase> {};

// A large block is an allocation like any other: the seams fail it, it is
// live until released, and every byte of it is the caller's.
TEST_P(AllocateLargeTest, CountedFailableAndWholeBlockUsable) {
  const LargeCase& c = GetParam();
  const int64_t before = seams::LiveAllocations();
  seams::FailAllocation("large", 2);
  void* other = AllocateLarge(c.bytes, "other");  // another site: not the armed fault's
  void* first = AllocateLarge(c.bytes, "large");
  ASSERT_NE(other, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AllocateLarge(c.bytes, "large"), nullptr) << "the armed second call";
  EXPECT_EQ(seams::AllocationCalls("large"), 2);
  EXPECT_EQ(seams::LiveAllocations(), before + 2);
  // One byte per 4 KiB page and the last byte, written and read back.
  auto* bytes = static_cast<unsigned char*>(first);
  for (size_t i = 0; i < c.bytes; i += 4096) bytes[i] = static_cast<unsigned char>(i >> 12);
  bytes[c.bytes - 1] = 0xA5;
  for (size_t i = 0; i < c.bytes; i += 4096) {
    ASSERT_EQ(bytes[i], static_cast<unsigned char>(i >> 12)) << i;
  }
  EXPECT_EQ(bytes[c.bytes - 1], 0xA5);
  Release(first);
  Release(other);
  EXPECT_EQ(seams::LiveAllocations(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AllocateLargeTest,
                         ::testing::Values(LargeCase{"BelowOneHugePage", 100000},
                                           LargeCase{"OneHugePage", size_t{2} << 20},
                                           LargeCase{"FiveHugePagesAndABit", (size_t{5} << 20) + 3},
                                           LargeCase{"LinearFrameOf12MP", 24000000}),
                         ::testing::PrintToStringParamName());

// Two workers allocating at the same site at the same time: exactly one
// call fails, whichever thread makes it, so a test on a per-site count stays
// deterministic in its outcome.
TEST_F(PlatformTest, SiteFaultIsExactUnderConcurrency) {
  seams::FailAllocation("worker.table", 5);
  struct Work {
    std::atomic<int> failures{0};
  } work;
  auto entry = [](void* arg) -> void* {
    auto* w = static_cast<Work*>(arg);
    for (int i = 0; i < 100; ++i) {
      void* p = Allocate(32, "worker.table");
      if (p == nullptr) w->failures.fetch_add(1);
      Release(p);
    }
    return nullptr;
  };
  pthread_t t[2];
  ASSERT_EQ(StartThread(&t[0], entry, &work, "test.worker"), 0);
  ASSERT_EQ(StartThread(&t[1], entry, &work, "test.worker"), 0);
  JoinThread(t[0]);
  JoinThread(t[1]);
  EXPECT_EQ(work.failures.load(), 1);
  EXPECT_EQ(seams::AllocationCalls("worker.table"), 200);
}

// Evicting lines changes no byte, inside the span, in the lines it shares
// with its neighbours, or in rows a strided eviction skips; spans of every
// alignment and length, packed rows and padded ones.
TEST_F(PlatformTest, EvictionLeavesEveryByteAsItWas) {
  std::vector<uint8_t> buffer(8192);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<uint8_t> before = buffer;
  const size_t spans[][2] = {{0, 1}, {1, 63}, {63, 2}, {64, 64}, {100, 1000}, {4095, 4097}};
  for (const auto& span : spans) {
    EvictFromCaches(buffer.data() + span[0], span[1]);
    ASSERT_EQ(buffer, before) << span[0] << " + " << span[1];
  }
  EvictFromCaches(nullptr, 100);
  EvictFromCaches(buffer.data(), 0);
  EvictRows(buffer.data(), 100, 100, 3, 40);   // packed
  EvictRows(buffer.data(), 200, 130, 1, 30);   // padded
  EvictRows(buffer.data(), 200, 130, 30, 30);  // empty
  EXPECT_EQ(buffer, before);
}

// Large blocks are kept with their pages when released and handed out
// again: a zeroed request gets zeros even from a block that held data, a
// request much smaller than a kept block gets a fresh one, the keep is
// bounded, and the kept blocks count as released.
TEST_F(PlatformTest, LargeBlocksAreKeptAndHandedOutAgain) {
  seams::DropKeptBlocks();
  const size_t big = size_t{256} << 10;
  const int64_t live = seams::LiveAllocations();
  uint8_t* a = static_cast<uint8_t*>(Allocate(big, "platformTest.kept"));
  ASSERT_NE(a, nullptr);
  memset(a, 0xAB, big);
  Release(a);
  EXPECT_EQ(seams::LiveAllocations(), live);
  EXPECT_EQ(seams::KeptBytes(), big);
  uint8_t* b = static_cast<uint8_t*>(AllocateZeroed(big / 4, 4, "platformTest.kept"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, a) << "the kept block was not handed out";
  EXPECT_EQ(seams::KeptBytes(), 0u);
  for (size_t i = 0; i < big; ++i) ASSERT_EQ(b[i], 0) << i;
  Release(b);
  // Under half the kept block's size: not that block.
  void* small = Allocate(big / 2 - 1, "platformTest.kept");
  EXPECT_NE(small, b);
  Release(small);
  // Many released at once, each larger than the one before: sixteen stay,
  // the last ones (room is made by giving back the oldest smaller ones).
  std::vector<void*> many;
  for (int i = 0; i < 20; ++i)
    many.push_back(Allocate(big + size_t(i) * 4096, "platformTest.kept"));
  for (void* p : many) Release(p);
  size_t last_sixteen = 0;
  for (int i = 4; i < 20; ++i) last_sixteen += big + size_t(i) * 4096;
  EXPECT_EQ(seams::KeptBytes(), last_sixteen);
  // The smallest kept block that fits is handed out.
  void* again = Allocate(big + 4 * 4096, "platformTest.kept");
  EXPECT_EQ(again, many[4]);
  Release(again);
  // A smaller block than every kept one, into a full keep, is not kept: no
  // kept block is given back for it.
  void* small_one = Allocate(size_t{130} << 10, "platformTest.kept");
  ASSERT_NE(small_one, nullptr);
  Release(small_one);
  EXPECT_EQ(seams::KeptBytes(), last_sixteen);
  EXPECT_EQ(seams::LiveAllocations(), live);
  seams::DropKeptBlocks();
  EXPECT_EQ(seams::KeptBytes(), 0u);
}

TEST_F(PlatformTest, ThreadStartFaultRunsNothing) {
  static std::atomic<int> runs{0};
  runs = 0;
  auto entry = [](void*) -> void* {
    runs.fetch_add(1);
    return nullptr;
  };
  seams::FailThreadStart("second", 1);
  pthread_t a, b;
  ASSERT_EQ(StartThread(&a, entry, nullptr, "first"), 0);
  EXPECT_NE(StartThread(&b, entry, nullptr, "second"), 0);
  EXPECT_EQ(seams::LiveThreads(), 1);
  JoinThread(a);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(seams::ThreadStartCalls("second"), 1);
}

TEST_F(PlatformTest, ConsoleCaptureKeepsTextVerbatim) {
  seams::StartConsoleCapture();
  ConsoleLine("hdrSingleFrameCore: preprocess thread creation failed");
  ConsolePrintf("hdrSingleFrameCore: equalize thread create failed %d\n", 1);
  ConsolePrintf("%s", "no newline");
  EXPECT_EQ(seams::StopConsoleCapture(),
            "hdrSingleFrameCore: preprocess thread creation failed\n"
            "hdrSingleFrameCore: equalize thread create failed 1\n"
            "no newline");
}

TEST_F(PlatformTest, LongMessagesAreNotCut) {
  const std::string long_text(1000, 'x');
  seams::StartLogCapture();
  LogError("%s|%d\n", long_text.c_str(), 7);
  EXPECT_EQ(seams::StopLogCapture(), long_text + "|7\n");
}

// Lines are formatted on the stack: one that does not fit is cut, and still
// ends its line.
TEST_F(PlatformTest, OverlongLinesAreCutAndStillEndTheLine) {
  const std::string long_text(3 * kMaxLineBytes, 'y');
  seams::StartLogCapture();
  LogError("%s|%d\n", long_text.c_str(), 7);
  const std::string log = seams::StopLogCapture();
  EXPECT_EQ(log, std::string(kMaxLineBytes - 2, 'y') + "\n");
  seams::StartConsoleCapture();
  ConsoleLine(long_text.c_str());
  ConsolePrintf("%s", long_text.c_str());
  ConsoleLine("next");
  EXPECT_EQ(seams::StopConsoleCapture(), std::string(kMaxLineBytes - 2, 'y') + "\n" +
                                             std::string(kMaxLineBytes - 2, 'y') + "\nnext\n");
}

struct Received {
  int priority = 0;
  std::string tag, message;
  int calls = 0;
};

void Collect(int priority, const char* tag, const char* message, void* user) {
  auto* r = static_cast<Received*>(user);
  r->priority = priority;
  r->tag = tag;
  r->message += message;
  ++r->calls;
}

TEST_F(PlatformTest, LogCallbackReceivesLinesUntilCleared) {
  Received r;
  hdrSetLogCallback(&Collect, &r);
  LogError("%s: failed\n", "hdrTwoframeImfillThread");
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.priority, 6);
  EXPECT_EQ(r.tag, "taviro");
  EXPECT_EQ(r.message, "hdrTwoframeImfillThread: failed\n");

  hdrSetLogCallback(nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  LogError("back to stderr %d\n", 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "back to stderr 2\n");
  EXPECT_EQ(r.calls, 1) << "a cleared callback must not be called";
}

// With a callback set, the console lines go to it and not to standard
// output; without one they are printed again.
TEST_F(PlatformTest, LogCallbackAlsoReceivesConsoleLines) {
  Received r;
  hdrSetLogCallback(&Collect, &r);
  ::testing::internal::CaptureStdout();
  ConsoleLine("hdrSingleFrameCore: height is 0");
  ConsolePrintf("hdrSingleFrameCore: equalize thread create failed %d\n", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(r.calls, 2);
  EXPECT_EQ(r.priority, 6);
  EXPECT_EQ(r.tag, "taviro");
  EXPECT_EQ(
      r.message,
      "hdrSingleFrameCore: height is 0\nhdrSingleFrameCore: equalize thread create failed 1\n");

  hdrSetLogCallback(nullptr, nullptr);
  ::testing::internal::CaptureStdout();
  ConsoleLine("back on stdout");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "back on stdout\n");
  EXPECT_EQ(r.calls, 2);
}

// The workers' failure lines have no newline of their own: on a stream each
// still ends one line, while a callback gets the text as it was written.
TEST_F(PlatformTest, LinesWithoutANewlineEndOneOnTheStreamsOnly) {
  ::testing::internal::CaptureStderr();
  LogError("%s: failed", "hdrTwoframeImfillThread");
  LogError("%s: failed", "hdrTwoframeMotionCorrectionThread");
  LogError("with its own\n");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "hdrTwoframeImfillThread: failed\nhdrTwoframeMotionCorrectionThread: failed\nwith its own\n");
  ::testing::internal::CaptureStdout();
  ConsolePrintf("equalize %d", 1);
  ConsolePrintf("%s", "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "equalize 1\n");

  Received r;
  hdrSetLogCallback(&Collect, &r);
  LogError("%s: failed", "hdrTwoframeImfillThread");
  ConsolePrintf("equalize %d", 1);
  hdrSetLogCallback(nullptr, nullptr);
  EXPECT_EQ(r.message, "hdrTwoframeImfillThread: failedequalize 1");
}

TEST_F(PlatformTest, EveryLineReachesOneSinkWhileCallbacksSwap) {
  Received r1, r2;
  hdrSetLogCallback(&Collect, &r1);
  constexpr int kLines = 2000;
  auto entry = [](void*) -> void* {
    for (int i = 0; i < kLines; ++i) LogError("x");
    return nullptr;
  };
  pthread_t t;
  ASSERT_EQ(StartThread(&t, entry, nullptr, "test.logger"), 0);
  // Each sink is written by the logger only, so the swap itself is the race
  // under test (ThreadSanitizer in CI); no line may be lost or doubled.
  for (int i = 0; i < 200; ++i) hdrSetLogCallback(&Collect, (i % 2) ? &r1 : &r2);
  hdrSetLogCallback(&Collect, &r1);
  JoinThread(t);
  hdrSetLogCallback(nullptr, nullptr);
  EXPECT_EQ(r1.calls + r2.calls, kLines);
}

// Once hdrSetLogCallback returns, the pair it replaced is no longer in use:
// a delivery that had started through it has finished, so its `user` may be
// freed. Callbacks that take a while make a delivery overlap a replacement;
// a user marked retired after its replacement returned must never see one
// still running.
struct RetiringUser {
  std::atomic<bool> retired{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};
};

void SlowCollect(int, const char*, const char*, void* user) {
  auto* u = static_cast<RetiringUser*>(user);
  if (u->retired.load()) u->late.fetch_add(1);
  for (int i = 0; i < 20; ++i) sched_yield();
  if (u->retired.load()) u->late.fetch_add(1);
  u->calls.fetch_add(1);
}

TEST_F(PlatformTest, ReplacedUserIsIdleOnceTheReplacementReturns) {
  constexpr int kUsers = 300, kLoggers = 4, kLines = 1500;
  std::vector<RetiringUser> users(kUsers);
  hdrSetLogCallback(&SlowCollect, &users[0]);
  auto entry = [](void*) -> void* {
    for (int i = 0; i < kLines; ++i) LogError("line %d\n", i);
    return nullptr;
  };
  pthread_t t[kLoggers];
  for (pthread_t& thread : t) ASSERT_EQ(StartThread(&thread, entry, nullptr, "test.logger"), 0);
  for (int i = 1; i < kUsers; ++i) {
    hdrSetLogCallback(&SlowCollect, &users[i]);
    users[i - 1].retired.store(true);
  }
  for (pthread_t thread : t) JoinThread(thread);
  hdrSetLogCallback(nullptr, nullptr);
  users[kUsers - 1].retired.store(true);
  int calls = 0, late = 0;
  for (const RetiringUser& u : users) {
    calls += u.calls.load();
    late += u.late.load();
  }
  EXPECT_EQ(late, 0) << "a replaced user was still in use after the replacement returned";
  EXPECT_EQ(calls, kLoggers * kLines);
}

TEST_F(PlatformTest, FixedClockStepsAndRealClockAdvances) {
  seams::SetClock(1000, 250);
  EXPECT_EQ(NowMicros(), 1000);
  EXPECT_EQ(NowMicros(), 1250);
  seams::ClearClock();
  const int64_t a = NowMicros();
  const int64_t b = NowMicros();
  EXPECT_GT(a, int64_t{1600000000} * 1000000);  // after 2020
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace hdr
