// Critical sections, interlocked operations, events and waits in virtual time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/machine_builder.h"
#include "testing/win32_test.h"
#include "win/clock.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/mutex.h"
#include "win/sync.h"

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner enters again
  BOOL otherGotIt = TRUE;
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt);
  LeaveCriticalSection(&cs);
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt) << "still held once";
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&cs);
    if (otherGotIt) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGotIt);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSectionTest, CountsUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long long plain = 0;
  LONG interlocked = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        ++plain;
        LeaveCriticalSection(&cs);
        InterlockedIncrement(&interlocked);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(plain, 80000);
  EXPECT_EQ(interlocked, 80000);
  DeleteCriticalSection(&cs);
}

TEST(InterlockedTest, ReturnValuesAsWindows) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12) << "no swap: comparand differs";
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  LONGLONG w = 1LL << 40;
  EXPECT_EQ(InterlockedIncrement64(&w), (1LL << 40) + 1);
  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
  EXPECT_EQ(p, &b);
}

namespace {

const SYSTEMTIME kStart = {2024, 1, 1, 1, 8, 0, 0, 0};

}  // namespace

TEST(EventTest, ManualResetStaysSignalledAutoResetWakesOneWait) {
  zvplatform::ScopedVirtualTime vt(kStart);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE autoReset = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0) << "manual reset stays signalled";
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT) << "the wait reset it";

  const HANDLE both[] = {manual, autoReset};
  SetEvent(autoReset);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(autoReset);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT) << "wait-all needs both";
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0) << "a failed wait-all acquires nothing";
  CloseHandle(manual);
  CloseHandle(autoReset);
}

TEST(EventTest, TimedWaitAdvancesVirtualTime) {
  zvplatform::ScopedVirtualTime vt(kStart);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(e, 30'000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64() - t0, 30'000u);
  CloseHandle(e);
}

TEST(EventTest, AnotherThreadWakesAnInfiniteWait) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([e] { SetEvent(e); });
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(e);
}

TEST(EventTest, NamedEventsAreSharedAndBadHandlesFail) {
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"Local\\ZvAbort");
  EXPECT_LAST_ERROR(ERROR_SUCCESS);
  HANDLE b = CreateEventW(nullptr, TRUE, FALSE, u"Local\\ZvAbort");
  EXPECT_LAST_ERROR(ERROR_ALREADY_EXISTS);
  ASSERT_NE(a, b);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  HANDLE c = OpenEventW(SYNCHRONIZE, FALSE, u"Local\\ZvAbort");
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Local\\zvabort"), nullptr) << "object names are case-sensitive";
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Local\\ZvAbort"), nullptr) << "gone with its last handle";

  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7FF0), 0), WAIT_FAILED);
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

// The abort event of a copy is made with CreateEventW; its failure must reach the caller.
TEST(EventTest, InjectedFaultsSurface) {
  zvtesting::ScopedFault create("CreateEventW", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
  EXPECT_LAST_ERROR(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(create.Hits(), 1u);
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(e, nullptr) << "the fault was transient";
  zvtesting::ScopedFault wait("WaitForSingleObject", ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(wait.Hits(), 1u);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  CloseHandle(e);
}

// A mutex belongs to one thread at a time, which may take it again; another thread waits for it
// and cannot release it. A named one is one object (here, and between the machine's processes).
TEST(MutexTest, OneOwnerThreadAtATimeAndNamesShareIt) {
  zvtesting::MachineBuilder m;
  m.Build();
  HANDLE a = CreateMutexW(nullptr, TRUE, u"Global\\ZvTarget");
  ASSERT_NE(a, nullptr);
  EXPECT_LAST_ERROR(ERROR_SUCCESS);
  HANDLE b = CreateMutexW(nullptr, FALSE, u"Global\\ZvTarget");
  EXPECT_LAST_ERROR(ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "the owner takes it again";
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(a));
    EXPECT_LAST_ERROR(ERROR_NOT_OWNER);
  });
  other.join();
  ASSERT_WIN32_OK(ReleaseMutex(a));
  std::thread stillHeld([&] { EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT) << "one wait is left"; });
  stillHeld.join();
  ASSERT_WIN32_OK(ReleaseMutex(b));
  EXPECT_FALSE(ReleaseMutex(b));
  EXPECT_LAST_ERROR(ERROR_NOT_OWNER);
  std::thread taker([&] {
    EXPECT_EQ(WaitForSingleObject(a, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(a));
  });
  taker.join();
  HANDLE unnamed = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_NE(unnamed, nullptr);
  EXPECT_EQ(WaitForSingleObject(unnamed, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(unnamed));
  CloseHandle(unnamed);
  CloseHandle(a);
  CloseHandle(b);
}
