// Test support for the writer: an engine that answers as scripted and records what it was asked,
// and a sink that records every event with the virtual time at which it came.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "optical/ZVWriterStates.h"
#include "platform/testing/machine_builder.h"
#include "win/clock.h"

namespace zvtesting {

// One engine operation as the engine saw it: its name and the writer's operation state then.
struct EngineCall {
  std::string name;
  LONG operationState;
  bool operator==(const EngineCall&) const = default;
};

// A writer whose engine operations answer from `answers` (S_OK when a name is not there) and
// are recorded in `calls`. The presence test and the media wait are the writer's own unless
// scripted; the media information is `media` unless scripted to fail.
class ScriptedWriter : public zvlib::CZVWriter {
 public:
  explicit ScriptedWriter(WCHAR letter = u'E') : CZVWriter() { m_DriveLetter = letter; }

  std::map<std::string, HRESULT> answers;
  std::vector<EngineCall> calls;
  zvlib::ZVODDMediaInfo media{0x10, 1};

  LONG TrayId() const { return m_pTrayState->m_nId; }
  LONG OperationId() const { return m_pOperationState->m_nId; }
  void ForceTray(LONG id) { m_pTrayState = TrayState(id); }
  zvlib::ZVODDBurnMode BurnMode() const { return m_BurnMode; }
  bool CancelRequested() const { return m_bUserCancel; }
  bool DeleteIsoAfterBurn() const { return m_bDeleteIsoAfterBurn; }
  bool OpenTrayWhileWaiting() const { return m_bOpenTrayWhileWaiting; }
  void SetOpenTrayWhileWaiting(bool open) { m_bOpenTrayWhileWaiting = open; }
  const zvlib::CZVString& TempFolder() const { return m_TempFolder; }
  HANDLE VolumeHandle() const { return m_hVolume; }
  TrayBaseState* Tray() const { return m_pTrayState; }
  OperationBaseState* Operation() const { return m_pOperationState; }
  zvlib::CZVWriterCallBack* Sink() const { return m_pCallBack; }
  // The state objects as the writer reaches them.
  static void* TrayObject(LONG id) { return TrayState(id); }
  static void* OperationObject(LONG id) { return OperationState(id); }

 protected:
  // Records the call; true with the scripted answer in `hr` when there is one.
  bool Scripted(const char* name, HRESULT& hr) {
    calls.push_back({name, OperationId()});
    auto it = answers.find(name);
    if (it == answers.end()) return false;
    hr = it->second;
    return true;
  }
  HRESULT Answer(const char* name) {
    HRESULT hr = S_OK;
    Scripted(name, hr);
    return hr;
  }

  HRESULT DoIsMediaIn() override {
    HRESULT hr;
    return Scripted("DoIsMediaIn", hr) ? hr : CZVWriter::DoIsMediaIn();
  }
  HRESULT DoWaitMedia(zvlib::ZVODDMediaInfo* outInfo) override {
    HRESULT hr;
    return Scripted("DoWaitMedia", hr) ? hr : CZVWriter::DoWaitMedia(outInfo);
  }
  HRESULT DoGetMediaInfo(zvlib::ZVODDMediaInfo* outInfo) override {
    HRESULT hr = Answer("DoGetMediaInfo");
    if (SUCCEEDED(hr) && outInfo) *outInfo = media;
    return hr;
  }
  HRESULT DoBurnFiles(const zvlib::ZVPathList&, const zvlib::ZVPathList&, const zvlib::CZVString&,
                      const zvlib::CZVString&) override {
    return Answer("DoBurnFiles");
  }
  HRESULT DoBuildISOImage(const zvlib::ZVPathList&, const zvlib::ZVPathList&, const zvlib::CZVString&,
                          const zvlib::CZVString&, const zvlib::CZVString&) override {
    return Answer("DoBuildISOImage");
  }
  HRESULT DoVerifyMedia(const zvlib::ZVPathList&, const zvlib::ZVPathList&) override {
    return Answer("DoVerifyMedia");
  }
  HRESULT DoVerifyFile(const WCHAR*) override { return Answer("DoVerifyFile"); }
  HRESULT DoFormatRW(LONG) override { return Answer("DoFormatRW"); }
  HRESULT DoOpenTray() override { return Answer("DoOpenTray"); }
  HRESULT DoCloseTray() override { return Answer("DoCloseTray"); }
  HRESULT DoLockTray() override { return Answer("DoLockTray"); }
  HRESULT DoUnlockTray() override { return Answer("DoUnlockTray"); }
  HRESULT DoUserCancel() override { return Answer("DoUserCancel"); }
  HRESULT DoBurnISOImage(const WCHAR*, LONG) override { return Answer("DoBurnISOImage"); }
  HRESULT DoBurnOnTheFly(const zvlib::ZVPathList&, const zvlib::ZVPathList&, const zvlib::CZVString&,
                         const zvlib::CZVString&) override {
    return Answer("DoBurnOnTheFly");
  }
};

// One event as the sink saw it.
struct SeenEvent {
  LONG code;
  LONG phase;
  bool withWriter;  // the record named the writer
  bool operator==(const SeenEvent&) const = default;
};

inline std::string Describe(const std::vector<SeenEvent>& events) {
  std::string text;
  for (const auto& e : events)
    text += std::to_string(e.code) + "/" + std::to_string(e.phase) + (e.withWriter ? "w " : " ");
  return text;
}

// Records every event; `onEvent` (when set) runs after the recording, as a sink that acts would.
class EventRecorder : public zvlib::CZVWriterCallBack {
 public:
  struct Entry {
    SeenEvent event;
    zvlib::ZVODDEventInfo info;
    ULONGLONG ticks;  // the clock when the event came
  };

  HRESULT OnEvent(zvlib::ZVODDEventEnum code, zvlib::ZVODDEventInfo* info) override {
    entries.push_back({{code, info->phase, info->writer != nullptr}, *info, GetTickCount64()});
    if (onEvent) onEvent(code, *info);
    return answer;
  }

  std::vector<SeenEvent> Events() const {
    std::vector<SeenEvent> events;
    for (const auto& e : entries) events.push_back(e.event);
    return events;
  }
  // The clock at each event of that code.
  std::vector<ULONGLONG> TicksOf(LONG code) const {
    std::vector<ULONGLONG> ticks;
    for (const auto& e : entries)
      if (e.event.code == code) ticks.push_back(e.ticks);
    return ticks;
  }
  size_t Count(LONG code) const {
    size_t n = 0;
    for (const auto& e : entries) n += e.event.code == code;
    return n;
  }

  std::vector<Entry> entries;
  std::function<void(zvlib::ZVODDEventEnum, const zvlib::ZVODDEventInfo&)> onEvent;
  HRESULT answer = S_OK;
};

// Every writer test runs on a fresh default machine in virtual time.
class WriterTestBase : public ::testing::Test {
 protected:
  static constexpr SYSTEMTIME kStart{2026, 12, 6, 12, 9, 0, 0, 0};
  WriterTestBase() : time_(kStart) { machine_.Default().Build(); }

  MachineBuilder machine_;
  zvplatform::ScopedVirtualTime time_;
};

}  // namespace zvtesting
