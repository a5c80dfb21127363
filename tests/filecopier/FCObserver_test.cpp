// FCObserver and the recording observer every copy-engine test drives.
#include "filecopier/FCObserver.h"

#include <gtest/gtest.h>

#include "tests/filecopier/support/recording_observer.h"

namespace zvfilecopier {
namespace {

using zvtesting::RecordingObserver;

// Every callback is called through a base reference. The base class changes none of the in-out
// arguments, whether they come in true or false, and leaves the media id at 77.
TEST(FCObserverTest, BaseObserverLeavesEveryDefault) {
  FCObserver base;
  FCObserver& o = base;
  bool t = true, f = false;
  o.CopyFailed(t);
  o.CopyMediaSucceeded(t);
  o.VerifFailed(f);
  o.CheckWaitMediaAbort(f);
  bool retry = true, skip = false;
  o.CopyError(u"C:\\a", 5, retry, skip);
  o.TargetWillBeConvertedToNTFS(f);
  o.TargetWillBeFormatedInNTFS(t);
  UINT64 id = 77;
  o.OpticalMediaCreated(u"E:\\", u"Vol", id);
  EXPECT_TRUE(t && !f && retry && !skip);
  EXPECT_EQ(id, 77u);
}

// Each call is logged as Name(args), with bools as 1/0 and numbers in decimal, so 0x1234ABCD
// appears as 305441741. The bools are logged as they come in, before any answer. The media id of
// DriveMediaCreated is not logged. NotifyUser also feeds Events. The enum values show in the log:
// FC_EVENT_STARTED is 9 and PROGRESS_SPAN is 3.
TEST(RecordingObserverTest, RecordsArgumentsAndIncomingDefaults) {
  RecordingObserver obs;
  FCObserver& o = obs;
  o.NotifyUser(FC_EVENT_STARTED, FC_SUBTYPE_START);
  bool retry = true, skip = false;
  o.CopyError(u"C:\\dir\\été.txt", 32, retry, skip);
  o.ProgressInfo(PROGRESS_SPAN, 40, 0, 0);
  bool overwrite = false;
  o.FileAlreadyExists(u"F:\\x", overwrite);
  o.FileCopied(u"C:\\a", u"");
  UINT64 id = 5;
  o.DriveMediaCreated(u"F:\\", u"USB disk", 0x1234ABCDu, u"\\\\?\\Volume{1}\\", id);
  EXPECT_EQ(obs.Calls(), (std::vector<std::string>{
                             "NotifyUser(9,1)",
                             "CopyError(C:\\dir\\été.txt,32,1,0)",
                             "ProgressInfo(3,40,0,0)",
                             "FileAlreadyExists(F:\\x,0)",
                             "FileCopied(C:\\a,)",
                             "DriveMediaCreated(F:\\,USB disk,305441741,\\\\?\\Volume{1}\\)",
                         }));
  EXPECT_EQ(obs.Events(), (std::vector<std::pair<int, int>>{{9, 1}}));
  EXPECT_EQ(obs.Count("CopyError"), 1u);
}

// AnswerNext queues one answer per call, used in order. When the queue is empty the argument keeps
// the caller's value. AnswerAlways answers every call. A multi-value answer fills the out
// arguments in order, here retry then skip. SetMediaId supplies the id written back by
// NetworkMediaCreated.
TEST(RecordingObserverTest, ScriptedAnswersThenDefaults) {
  RecordingObserver obs;
  obs.AnswerNext("CopyFailed", {false});
  obs.AnswerNext("CopyFailed", {true});
  obs.AnswerAlways("VerifFailed", {true});
  obs.AnswerNext("CopyError", {false, true});
  obs.SetMediaId(99);
  bool a = true, b = false, c = true;
  obs.CopyFailed(a);
  obs.CopyFailed(b);
  obs.CopyFailed(c);  // queue used up: the caller's default stays
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(c);
  bool v1 = false, v2 = false;
  obs.VerifFailed(v1);
  obs.VerifFailed(v2);
  EXPECT_TRUE(v1 && v2);
  bool retry = true, skip = false;
  obs.CopyError(u"f", 2, retry, skip);
  EXPECT_FALSE(retry);
  EXPECT_TRUE(skip);
  UINT64 id = 0;
  obs.NetworkMediaCreated(u"\\\\s\\x", u"Network Location", u"user", u"pw", id);
  EXPECT_EQ(id, 99u);
  EXPECT_EQ(obs.CallsOf("CopyFailed"), (std::vector<std::string>{"CopyFailed(1)", "CopyFailed(0)", "CopyFailed(1)"}));
}

// An action runs inside the callback, before the answer, and may call back into what called it.
TEST(RecordingObserverTest, ActionsRunInsideTheCallOnTheChosenCall) {
  // The count passed to OnCall makes the action run on one CopyProgress call only, so three calls
  // give one increment. The log shows CopyMediaSucceeded recorded before its action's nested
  // NotifyUser, whose values are 18 and 5. The queued answer still sets go to false after the
  // action.
  RecordingObserver obs;
  int cancels = 0;
  obs.OnCall("CopyProgress", [&] { ++cancels; }, 2);
  obs.OnCall("CopyMediaSucceeded", [&] { obs.NotifyUser(FC_EVENT_ABORT, FC_SUBTYPE_USER_ABORT); });
  obs.AnswerNext("CopyMediaSucceeded", {false});
  obs.CopyProgress(10);
  obs.CopyProgress(20);
  obs.CopyProgress(30);
  EXPECT_EQ(cancels, 1);
  bool go = true;
  obs.CopyMediaSucceeded(go);
  EXPECT_FALSE(go);
  EXPECT_EQ(obs.Calls(), (std::vector<std::string>{"CopyProgress(10)", "CopyProgress(20)", "CopyProgress(30)",
                                                   "CopyMediaSucceeded(1)", "NotifyUser(18,5)"}));
}

}  // namespace
}  // namespace zvfilecopier
