// RecordingObserver: an FCObserver for tests that records every call with its arguments as one
// line, answers questions from a script and runs actions on chosen calls (for instance calling
// back into the copy engine from a callback, as a client's abort does).
//   RecordingObserver obs;
//   obs.AnswerNext("CopyFailed", {false});                  // the next CopyFailed answers retry = false
//   obs.OnCall("CopyProgress", [&] { engine.Cancel(); });   // every CopyProgress cancels
//   ... EXPECT_EQ(obs.Calls(), (std::vector<std::string>{"NotifyUser(9,1)", "CopyFailed(1)"}));
// A line is the operation's name and its arguments as the caller passed them, separated by ','
// without blanks; texts in UTF-8, reference arguments with the value they held on the way in.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filecopier/FCObserver.h"
#include "win/text.h"

namespace zvtesting {

class RecordingObserver : public zvfilecopier::FCObserver {
 public:
  // ---- what was called
  const std::vector<std::string>& Calls() const { return calls_; }
  // The lines of one operation, in order.
  std::vector<std::string> CallsOf(std::string_view op) const {
    std::vector<std::string> out;
    for (const std::string& c : calls_)
      if (NameOf(c) == op) out.push_back(c);
    return out;
  }
  std::size_t Count(std::string_view op) const { return CallsOf(op).size(); }
  // NotifyUser (event, status) pairs in order.
  std::vector<std::pair<int, int>> Events() const { return events_; }
  void Clear() {
    calls_.clear();
    events_.clear();
  }

  // ---- script
  // The next call of `op` sets its reference arguments (in their order) to `values`; queued
  // answers are used one per call, then the caller's defaults are left alone again.
  void AnswerNext(const std::string& op, std::initializer_list<bool> values) { queued_[op].emplace_back(values); }
  // Every call of `op` without a queued answer sets `values`.
  void AnswerAlways(const std::string& op, std::initializer_list<bool> values) { always_[op] = values; }
  // The medium identifier the *MediaCreated calls hand back.
  void SetMediaId(UINT64 id) { mediaId_ = id; }
  // Runs `action` on the `nth` call of `op` (1 the first), or on every call when nth is 0; the
  // action runs after the call is recorded and before the answer is set.
  void OnCall(const std::string& op, std::function<void()> action, unsigned nth = 0) {
    actions_.push_back(Action{op, nth, std::move(action)});
  }

  // ---- FCObserver
  void NotifyUser(FCEventEnum inEvent, ProgressSubtypeEnum inStatus) override {
    events_.emplace_back(inEvent, inStatus);
    Record("NotifyUser", {Num(inEvent), Num(inStatus)});
  }
  void CheckWaitMediaAbort(bool& abort) override { Ask("CheckWaitMediaAbort", {&abort}); }
  void SpanStarted() override { Record("SpanStarted", {}); }
  void SpanProgress(int percent) override { Record("SpanProgress", {Num(percent)}); }
  void SpanFinished() override { Record("SpanFinished", {}); }
  void IsoBuildStarted() override { Record("IsoBuildStarted", {}); }
  void IsoBuildProgress(int percent) override { Record("IsoBuildProgress", {Num(percent)}); }
  void IsoBuildFinished() override { Record("IsoBuildFinished", {}); }
  void CopyStarted() override { Record("CopyStarted", {}); }
  void CopyProgress(int percent) override { Record("CopyProgress", {Num(percent)}); }
  void CopyFinalizing() override { Record("CopyFinalizing", {}); }
  void CopyFinished() override { Record("CopyFinished", {}); }
  void VerifStarted() override { Record("VerifStarted", {}); }
  void VerifProgress(int percent) override { Record("VerifProgress", {Num(percent)}); }
  void VerifFinished() override { Record("VerifFinished", {}); }
  void CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) override {
    Ask("CopyError", {&retry, &skip}, {Text(file), Num(error)});
  }
  void FileAlreadyExists(const wstring16& file, bool& overwrite) override {
    Ask("FileAlreadyExists", {&overwrite}, {Text(file)});
  }
  void FileCopied(const wstring16& file, const wstring16& mediaName) override {
    Record("FileCopied", {Text(file), Text(mediaName)});
  }
  void DriveMediaCreated(const wstring16& rootPath, const wstring16& description, UINT64 volumeSerial,
                         const wstring16& volumeGuid, UINT64& mediaId) override {
    Record("DriveMediaCreated", {Text(rootPath), Text(description), Num(volumeSerial), Text(volumeGuid)});
    mediaId = mediaId_;
  }
  void OpticalMediaCreated(const wstring16& rootPath, const wstring16& description, UINT64& mediaId) override {
    Record("OpticalMediaCreated", {Text(rootPath), Text(description)});
    mediaId = mediaId_;
  }
  void NetworkMediaCreated(const wstring16& path, const wstring16& description, const wstring16& login,
                           const wstring16& password, UINT64& mediaId) override {
    Record("NetworkMediaCreated", {Text(path), Text(description), Text(login), Text(password)});
    mediaId = mediaId_;
  }
  void ProgressInfo(ProgressTypeEnum type, int progress, UINT64 elapsed, UINT64 total) override {
    Record("ProgressInfo", {Num(type), Num(progress), Num(elapsed), Num(total)});
  }
  void FileCopyProgress(const wstring16& source, const wstring16& destination, UINT64 fileSize, UINT64 bytesCopied,
                        int percent) override {
    Record("FileCopyProgress", {Text(source), Text(destination), Num(fileSize), Num(bytesCopied), Num(percent)});
  }
  void CopyMediaSucceeded(bool& continueCopy) override { Ask("CopyMediaSucceeded", {&continueCopy}); }
  void CopyFailed(bool& retry) override { Ask("CopyFailed", {&retry}); }
  void VerifFailed(bool& retry) override { Ask("VerifFailed", {&retry}); }
  void CopyHasFinished() override { Record("CopyHasFinished", {}); }
  void UserMustCloseTray(bool& skipVerification) override { Ask("UserMustCloseTray", {&skipVerification}); }
  void TargetWillBeConvertedToNTFS(bool& continueConversion) override {
    Ask("TargetWillBeConvertedToNTFS", {&continueConversion});
  }
  void TargetWillBeFormatedInNTFS(bool& continueFormatting) override {
    Ask("TargetWillBeFormatedInNTFS", {&continueFormatting});
  }
  void RWDiscWillBeFormatted(bool& continueFormatting) override { Ask("RWDiscWillBeFormatted", {&continueFormatting}); }
  void TargetDeviceNotAvailable() override { Record("TargetDeviceNotAvailable", {}); }
  void DeviceListHasChanged() override { Record("DeviceListHasChanged", {}); }

 private:
  struct Action {
    std::string op;
    unsigned nth;
    std::function<void()> run;
  };

  static std::string_view NameOf(std::string_view line) { return line.substr(0, line.find('(')); }
  template <class T>
  static std::string Num(T v) {
    return std::to_string(v);
  }
  static std::string Text(const wstring16& s) { return zvplatform::Utf16ToUtf8(s); }

  // Records the line and runs the actions of this call.
  void Record(const std::string& op, std::vector<std::string> args) {
    std::string line = op + "(";
    for (std::size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + args[i];
    calls_.push_back(line + ")");
    const unsigned n = static_cast<unsigned>(Count(op));
    // A copy: an action may add further actions.
    const std::vector<Action> actions = actions_;
    for (const Action& a : actions)
      if (a.op == op && (a.nth == 0 || a.nth == n)) a.run();
  }

  // A question: records the incoming values of its reference arguments after `args`, then sets
  // them from the script.
  void Ask(const std::string& op, std::initializer_list<bool*> refs, std::vector<std::string> args = {}) {
    for (bool* r : refs) args.push_back(*r ? "1" : "0");
    Record(op, std::move(args));
    std::vector<bool> answer;
    if (auto q = queued_.find(op); q != queued_.end() && !q->second.empty()) {
      answer = q->second.front();
      q->second.pop_front();
    } else if (auto a = always_.find(op); a != always_.end()) {
      answer = a->second;
    }
    std::size_t i = 0;
    for (bool* r : refs)
      if (i < answer.size()) *r = answer[i++];
  }

  std::vector<std::string> calls_;
  std::vector<std::pair<int, int>> events_;
  std::map<std::string, std::deque<std::vector<bool>>> queued_;
  std::map<std::string, std::vector<bool>> always_;
  std::vector<Action> actions_;
  UINT64 mediaId_ = 0;
};

}  // namespace zvtesting
