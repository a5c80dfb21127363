// The test kit's child processes: the test hears what a child tells it and lets it go on; a child
// that ends before answering fails the wait at once with how it ended, one that stops answering
// fails it after the limit and is killed, so neither hangs the test.
#include "testing/children.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using zvtesting::ChildProcesses;

TEST(ChildProcessesTest, EachChildIsHeardAndGoesOnWhenLetGo) {
  ChildProcesses children;
  ASSERT_TRUE(children.Start(3, [&](int i) {
    if (!children.Tell(char('a' + i))) return 10;
    return children.AwaitGo() ? i : 11;
  }));
  for (int i : {2, 0, 1}) {
    char word = 0;
    ASSERT_TRUE(children.Heard(i, &word));
    EXPECT_EQ(word, 'a' + i);
    EXPECT_TRUE(children.Go(i));
  }
  EXPECT_EQ(children.Join(), (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(children.Heard(3)) << "no such child";
}

// A child that ends before its word is met at once (far inside the limit) with how it ended, also
// while another child still waits; the test's end lets the waiting one go without a word.
TEST(ChildProcessesTest, AChildThatEndsBeforeAnsweringFailsTheWaitAtOnce) {
  struct Case {
    const char* name;
    void (*end)();
    std::string said;
  };
  const Case cases[] = {
      {"exits", [] { std::_Exit(3); }, "child process 0 ended before answering: exit code 3"},
      {"is killed", [] { std::raise(SIGKILL); }, "child process 0 ended before answering: killed by signal 9"},
      {"aborts", [] { std::abort(); }, "child process 0 ended before answering: killed by signal 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> codes;
    {
      // A limit no run reaches: only the pipe's end can end the wait in time.
      ChildProcesses children(std::chrono::seconds(20));
      ASSERT_TRUE(children.Start(2, [&](int i) {
        if (i == 0) c.end();
        if (!children.Tell('w')) return 10;
        return children.AwaitGo() ? 0 : 12;
      }));
      const ::testing::AssertionResult heard = children.Heard(0);
      EXPECT_FALSE(heard);
      EXPECT_EQ(heard.message(), c.said);
      EXPECT_TRUE(children.Heard(1));
      codes = children.Join();
    }
    EXPECT_EQ(codes.at(1), 12) << "let go without a word";
  }
}

TEST(ChildProcessesTest, AChildThatStopsAnsweringFailsTheWaitAfterTheLimitAndIsKilled) {
  ChildProcesses children(std::chrono::milliseconds(300));
  ASSERT_TRUE(children.Start(1, [&](int) {
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
  }));
  const ::testing::AssertionResult heard = children.Heard(0);
  EXPECT_FALSE(heard);
  EXPECT_EQ(heard.message(), std::string("child process 0 did not answer within 300 ms"));
  EXPECT_EQ(children.Join(), (std::vector<int>{128 + SIGKILL}));
}

}  // namespace
