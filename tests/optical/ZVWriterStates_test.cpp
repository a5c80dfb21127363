// The writer's tray and operation states: what each state allows, where each operation leads,
// and the events the public operations send whether the state allows them or not.
#include <gtest/gtest.h>

#include <boost/serialization/singleton.hpp>
#include <set>

#include "optical/ZVWriterStates.h"
#include "platform/testing/disk_fixtures.h"
#include "tests/optical/writer_fixture.h"

using namespace zvlib;
using zvtesting::EngineCall;
using zvtesting::EventRecorder;
using zvtesting::ScriptedWriter;
using zvtesting::SeenEvent;
using W = CZVWriter;

namespace {

using WriterStatesTest = zvtesting::WriterTestBase;

// ---- tray states

enum class TrayOp { GetMediaInfo, OpenTray, CloseTray, LockTray, UnlockTray, IsMediaIn };
constexpr TrayOp kTrayOps[] = {TrayOp::GetMediaInfo, TrayOp::OpenTray,   TrayOp::CloseTray,
                               TrayOp::LockTray,     TrayOp::UnlockTray, TrayOp::IsMediaIn};
constexpr LONG kTrayStates[] = {W::TRAY_STATE_UNKNOWN,      W::TRAY_STATE_OPEN,         W::TRAY_STATE_CLOSE_EMPTY,
                                W::TRAY_STATE_CLOSE_LOADED, W::TRAY_STATE_LOCKED_EMPTY, W::TRAY_STATE_LOCKED_LOADED};

const char* Name(TrayOp op) {
  static const char* names[] = {"GetMediaInfo", "OpenTray", "CloseTray", "LockTray", "UnlockTray", "IsMediaIn"};
  return names[int(op)];
}

HRESULT Perform(ScriptedWriter& w, TrayOp op, ZVODDMediaInfo* info) {
  switch (op) {
    case TrayOp::GetMediaInfo: return w.GetMediaInfo(info);
    case TrayOp::OpenTray: return w.OpenTray();
    case TrayOp::CloseTray: return w.CloseTray();
    case TrayOp::LockTray: return w.LockTray();
    case TrayOp::UnlockTray: return w.UnlockTray();
    case TrayOp::IsMediaIn: return w.IsMediaIn();
  }
  return E_UNEXPECTED;
}

// The events of each public tray operation, the same whether its state allows it or refuses.
std::vector<SeenEvent> TrayEvents(TrayOp op) {
  switch (op) {
    case TrayOp::GetMediaInfo: return {{31, 0, false}};
    case TrayOp::OpenTray: return {{6, 0, false}};
    case TrayOp::CloseTray: return {{7, 0, false}};
    case TrayOp::LockTray: return {{18, 0, false}, {8, 0, false}};  // the letter is read for the volume lock
    case TrayOp::UnlockTray: return {{18, 0, false}, {9, 0, false}};
    case TrayOp::IsMediaIn: return {{10, 1, true}, {10, 4, true}};
  }
  return {};
}

// The allowed cells. With a medium in, every engine operation succeeds; without, the engine's
// presence test fails. Every cell not listed refuses: E_ACCESSDENIED, no engine call, no move.
struct TrayCell {
  TrayOp op;
  LONG from;
  std::vector<std::string> calls;  // engine operations, in order
  LONG nextWithMedium;
  HRESULT resultWithout;
  LONG nextWithout;
};
const TrayCell kTrayCells[] = {
    {TrayOp::GetMediaInfo, W::TRAY_STATE_CLOSE_LOADED, {"DoGetMediaInfo"}, W::TRAY_STATE_CLOSE_LOADED, S_OK,
     W::TRAY_STATE_CLOSE_LOADED},
    {TrayOp::GetMediaInfo, W::TRAY_STATE_LOCKED_LOADED, {"DoGetMediaInfo"}, W::TRAY_STATE_LOCKED_LOADED, S_OK,
     W::TRAY_STATE_LOCKED_LOADED},
    {TrayOp::OpenTray, W::TRAY_STATE_UNKNOWN, {"DoOpenTray"}, W::TRAY_STATE_OPEN, S_OK, W::TRAY_STATE_OPEN},
    {TrayOp::OpenTray, W::TRAY_STATE_CLOSE_EMPTY, {"DoOpenTray"}, W::TRAY_STATE_OPEN, S_OK, W::TRAY_STATE_OPEN},
    {TrayOp::OpenTray, W::TRAY_STATE_CLOSE_LOADED, {"DoOpenTray"}, W::TRAY_STATE_OPEN, S_OK, W::TRAY_STATE_OPEN},
    // A tray closed without a medium answers the presence test's failure, in state CloseEmpty.
    {TrayOp::CloseTray, W::TRAY_STATE_UNKNOWN, {"DoCloseTray", "DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, E_FAIL,
     W::TRAY_STATE_CLOSE_EMPTY},
    {TrayOp::CloseTray, W::TRAY_STATE_OPEN, {"DoCloseTray", "DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, E_FAIL,
     W::TRAY_STATE_CLOSE_EMPTY},
    // Locked counts as empty even with a medium in.
    {TrayOp::LockTray, W::TRAY_STATE_CLOSE_LOADED, {"DoLockTray"}, W::TRAY_STATE_LOCKED_EMPTY, S_OK,
     W::TRAY_STATE_LOCKED_EMPTY},
    // The unlock's own result, whatever the presence test says.
    {TrayOp::UnlockTray, W::TRAY_STATE_LOCKED_EMPTY, {"DoUnlockTray", "DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, S_OK,
     W::TRAY_STATE_CLOSE_EMPTY},
    {TrayOp::UnlockTray, W::TRAY_STATE_LOCKED_LOADED, {"DoUnlockTray", "DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, S_OK,
     W::TRAY_STATE_CLOSE_EMPTY},
    {TrayOp::IsMediaIn, W::TRAY_STATE_UNKNOWN, {"DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, E_FAIL,
     W::TRAY_STATE_CLOSE_EMPTY},
    {TrayOp::IsMediaIn, W::TRAY_STATE_OPEN, {"DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, E_FAIL,
     W::TRAY_STATE_CLOSE_EMPTY},
    {TrayOp::IsMediaIn, W::TRAY_STATE_CLOSE_EMPTY, {"DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, E_FAIL,
     W::TRAY_STATE_CLOSE_EMPTY},
    {TrayOp::IsMediaIn, W::TRAY_STATE_CLOSE_LOADED, {"DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, E_FAIL,
     W::TRAY_STATE_CLOSE_EMPTY},
    {TrayOp::IsMediaIn, W::TRAY_STATE_LOCKED_EMPTY, {"DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, E_FAIL,
     W::TRAY_STATE_CLOSE_EMPTY},
    {TrayOp::IsMediaIn, W::TRAY_STATE_LOCKED_LOADED, {"DoIsMediaIn"}, W::TRAY_STATE_CLOSE_LOADED, E_FAIL,
     W::TRAY_STATE_CLOSE_EMPTY},
};

TEST_F(WriterStatesTest, TrayMatrixEveryOperationInEveryState) {
  for (TrayOp op : kTrayOps) {
    for (LONG from : kTrayStates) {
      const TrayCell* cell = nullptr;
      for (const auto& c : kTrayCells)
        if (c.op == op && c.from == from) cell = &c;
      for (bool medium : {true, false}) {
        SCOPED_TRACE(std::string(Name(op)) + " from tray state " + std::to_string(from) +
                     (medium ? " with a medium" : " without a medium"));
        ScriptedWriter w;
        EventRecorder sink;
        w.SetCallBack(&sink);
        sink.entries.clear();
        w.answers["DoIsMediaIn"] = medium ? S_OK : E_FAIL;
        w.ForceTray(from);
        ZVODDMediaInfo info{7, 7};

        const HRESULT hr = Perform(w, op, &info);

        EXPECT_EQ(sink.Events(), TrayEvents(op)) << zvtesting::Describe(sink.Events());
        EXPECT_EQ(w.OperationId(), W::OPERATION_STATE_IDLE);
        std::vector<std::string> calls;
        for (const auto& c : w.calls) calls.push_back(c.name);
        if (!cell) {
          EXPECT_EQ(hr, E_ACCESSDENIED);
          EXPECT_EQ(w.TrayId(), from);
          EXPECT_TRUE(calls.empty());
          EXPECT_EQ(info.type, 7);  // the caller's record is left alone
          continue;
        }
        EXPECT_EQ(calls, cell->calls);
        EXPECT_EQ(hr, medium ? S_OK : cell->resultWithout);
        EXPECT_EQ(w.TrayId(), medium ? cell->nextWithMedium : cell->nextWithout);
        if (op == TrayOp::GetMediaInfo) {
          EXPECT_EQ(info.type, 0x10);
          EXPECT_EQ(info.status, 1);
        }
      }
    }
  }
}

// An engine that fails an allowed tray operation: its code comes back and the tray state stays;
// a failed media query zeroes the caller's record.
TEST_F(WriterStatesTest, TrayEngineFailureKeepsTheState) {
  constexpr HRESULT kEngineError = static_cast<HRESULT>(0x80041234u);
  struct Case {
    TrayOp op;
    LONG from;
    const char* failing;
  } cases[] = {
      {TrayOp::OpenTray, W::TRAY_STATE_CLOSE_LOADED, "DoOpenTray"},
      {TrayOp::CloseTray, W::TRAY_STATE_OPEN, "DoCloseTray"},
      {TrayOp::LockTray, W::TRAY_STATE_CLOSE_LOADED, "DoLockTray"},
      {TrayOp::UnlockTray, W::TRAY_STATE_LOCKED_EMPTY, "DoUnlockTray"},
      {TrayOp::GetMediaInfo, W::TRAY_STATE_CLOSE_LOADED, "DoGetMediaInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    ScriptedWriter w;
    w.answers[c.failing] = kEngineError;
    w.ForceTray(c.from);
    ZVODDMediaInfo info{7, 7};
    EXPECT_EQ(Perform(w, c.op, &info), kEngineError);
    EXPECT_EQ(w.TrayId(), c.from);
    ASSERT_EQ(w.calls.size(), 1u);  // nothing after the failing step
    if (c.op == TrayOp::GetMediaInfo) {
      EXPECT_EQ(info.type, 0);
      EXPECT_EQ(info.status, 0);
    }
  }
}

// ---- operation states

enum class Op { SetBurnMode, VerifyFile, VerifyMedia, FormatRW, BurnISOImage, BurnOnTheFly, BurnFiles, BuildISOImage,
                UserCancel, WaitMedia };
constexpr Op kOps[] = {Op::SetBurnMode,  Op::VerifyFile, Op::VerifyMedia,   Op::FormatRW,   Op::BurnISOImage,
                       Op::BurnOnTheFly, Op::BurnFiles,  Op::BuildISOImage, Op::UserCancel, Op::WaitMedia};
constexpr LONG kOperationStates[] = {
    W::OPERATION_STATE_IDLE,           W::OPERATION_STATE_BUILDING_ISO,       W::OPERATION_STATE_ISO_BUILT,
    W::OPERATION_STATE_BUILDING_ISO_FAILED, W::OPERATION_STATE_BURNING,       W::OPERATION_STATE_BURNT,
    W::OPERATION_STATE_BURNING_FAILED, W::OPERATION_STATE_BURNING_ISO,        W::OPERATION_STATE_BURNING_ON_THE_FLY,
    W::OPERATION_STATE_VERIFYING,      W::OPERATION_STATE_VERIFYING_FAILED,   W::OPERATION_STATE_FORMATING,
    W::OPERATION_STATE_FORMATING_FAILED, W::OPERATION_STATE_WAITING_MEDIA,   W::OPERATION_STATE_WAITING_MEDIA_FAILED};

const char* Name(Op op) {
  static const char* names[] = {"SetBurnMode",  "VerifyFile", "VerifyMedia",   "FormatRW",   "BurnISOImage",
                                "BurnOnTheFly", "BurnFiles",  "BuildISOImage", "UserCancel", "WaitMedia"};
  return names[int(op)];
}

// SetBurnMode, FormatRW, UserCancel and WaitMedia go through the writer's public operations; the others
// through the state's handler, as the burn flows and the verification call them.
HRESULT Perform(ScriptedWriter& w, Op op) {
  const ZVPathList sources{u"C:\\a.txt"}, destinations{u"\\a.txt"};
  const CZVString boot, volume(u"VOL");
  ZVODDMediaInfo info;
  switch (op) {
    case Op::SetBurnMode: return w.SetBurnMode(BURN_MODE_BUILD_ISO_ONLY);
    case Op::VerifyFile: return w.Operation()->VerifyFile(&w, u"C:\\img.iso");
    case Op::VerifyMedia: return w.Operation()->VerifyMedia(&w, sources, destinations);
    case Op::FormatRW: return w.FormatRW(1);
    case Op::BurnISOImage: return w.Operation()->BurnISOImage(&w, u"C:\\img.iso", 1);
    case Op::BurnOnTheFly: return w.Operation()->BurnOnTheFly(&w, sources, destinations, boot, volume);
    case Op::BurnFiles: return w.Operation()->BurnFiles(&w, sources, destinations, boot, volume);
    case Op::BuildISOImage:
      return w.Operation()->BuildISOImage(&w, sources, destinations, boot, volume, u"C:\\img.iso");
    case Op::UserCancel: return w.UserCancel();
    case Op::WaitMedia: return w.WaitMedia(&info);
  }
  return E_UNEXPECTED;
}

std::vector<SeenEvent> OperationEvents(Op op) {
  switch (op) {
    case Op::SetBurnMode: return {{19, 0, false}};
    case Op::UserCancel: return {{32, 0, false}};
    case Op::WaitMedia: return {{30, 1, true}, {30, 4, true}};
    default: return {};
  }
}

// What each operation does where it is allowed: the engine operation it runs, the state the engine
// sees it in, and the state after an engine success or failure. SetBurnMode runs no engine
// operation; UserCancel changes no state.
struct OpRun {
  const char* engine;
  LONG running, success, failure;
};
OpRun RunOf(Op op, LONG from) {
  switch (op) {
    case Op::SetBurnMode: return {nullptr, from, from, from};
    case Op::VerifyFile:
      return {"DoVerifyFile", W::OPERATION_STATE_VERIFYING, W::OPERATION_STATE_IDLE, W::OPERATION_STATE_VERIFYING_FAILED};
    case Op::VerifyMedia:
      return {"DoVerifyMedia", W::OPERATION_STATE_VERIFYING, W::OPERATION_STATE_IDLE,
              W::OPERATION_STATE_VERIFYING_FAILED};
    case Op::FormatRW:
      return {"DoFormatRW", W::OPERATION_STATE_FORMATING, W::OPERATION_STATE_IDLE, W::OPERATION_STATE_FORMATING_FAILED};
    case Op::BurnISOImage:
      return {"DoBurnISOImage", W::OPERATION_STATE_BURNING_ISO, W::OPERATION_STATE_BURNT,
              W::OPERATION_STATE_BURNING_FAILED};
    case Op::BurnOnTheFly:
      return {"DoBurnOnTheFly", W::OPERATION_STATE_BURNING_ON_THE_FLY, W::OPERATION_STATE_BURNT,
              W::OPERATION_STATE_BURNING_FAILED};
    case Op::BurnFiles:
      return {"DoBurnFiles", W::OPERATION_STATE_BURNING, W::OPERATION_STATE_BURNT, W::OPERATION_STATE_BURNING_FAILED};
    case Op::BuildISOImage:
      return {"DoBuildISOImage", W::OPERATION_STATE_BUILDING_ISO, W::OPERATION_STATE_ISO_BUILT,
              W::OPERATION_STATE_BUILDING_ISO_FAILED};
    case Op::UserCancel: return {"DoUserCancel", from, from, from};
    case Op::WaitMedia:
      return {"DoWaitMedia", W::OPERATION_STATE_WAITING_MEDIA, W::OPERATION_STATE_IDLE,
              W::OPERATION_STATE_WAITING_MEDIA_FAILED};
  }
  return {};
}

// The operations each state allows; UserCancel everywhere, FormatRW (the erase of a rewritable
// disc that failed its verification) in Idle only.
std::set<Op> Allowed(LONG state) {
  switch (state) {
    case W::OPERATION_STATE_IDLE:
      return {Op::SetBurnMode, Op::BurnISOImage, Op::BurnOnTheFly, Op::BurnFiles, Op::UserCancel, Op::WaitMedia,
              Op::FormatRW};
    case W::OPERATION_STATE_BURNING: return {Op::BurnOnTheFly, Op::BuildISOImage, Op::UserCancel};
    case W::OPERATION_STATE_ISO_BUILT: return {Op::BurnISOImage, Op::UserCancel};
    case W::OPERATION_STATE_BURNT: return {Op::VerifyFile, Op::VerifyMedia, Op::UserCancel};
    default: return {Op::UserCancel};
  }
}

TEST_F(WriterStatesTest, OperationMatrixEveryOperationInEveryState) {
  constexpr HRESULT kEngineError = static_cast<HRESULT>(0x80041234u);
  for (Op op : kOps) {
    for (LONG from : kOperationStates) {
      const bool allowed = Allowed(from).count(op) != 0;
      for (bool engineFails : {false, true}) {
        SCOPED_TRACE(std::string(Name(op)) + " from operation state " + std::to_string(from) +
                     (engineFails ? ", engine fails" : ", engine succeeds"));
        ScriptedWriter w;
        EventRecorder sink;
        w.SetCallBack(&sink);
        sink.entries.clear();
        ASSERT_EQ(w.ForceOperationState(from), S_OK);
        const OpRun run = RunOf(op, from);
        if (run.engine) w.answers[run.engine] = engineFails ? kEngineError : S_OK;

        const HRESULT hr = Perform(w, op);

        EXPECT_EQ(sink.Events(), OperationEvents(op)) << zvtesting::Describe(sink.Events());
        EXPECT_EQ(w.TrayId(), W::TRAY_STATE_UNKNOWN);
        // A cancel request stays only from UserCancel; WaitMedia clears it on return.
        EXPECT_EQ(w.CancelRequested(), op == Op::UserCancel);
        if (!allowed) {
          EXPECT_EQ(hr, E_ACCESSDENIED);
          EXPECT_EQ(w.OperationId(), from);
          EXPECT_TRUE(w.calls.empty());
          EXPECT_EQ(w.BurnMode(), BURN_MODE_BUILD_AND_BURN_ISO);
          continue;
        }
        const bool fails = engineFails && run.engine;
        EXPECT_EQ(hr, fails ? kEngineError : S_OK);
        if (run.engine) {
          EXPECT_EQ(w.calls, (std::vector<EngineCall>{{run.engine, run.running}}));
        } else {
          EXPECT_TRUE(w.calls.empty());
          EXPECT_EQ(w.BurnMode(), BURN_MODE_BUILD_ISO_ONLY);
        }
        EXPECT_EQ(w.OperationId(), fails ? run.failure : run.success);
      }
    }
  }
}

// The flow inside a burn moves through states of its own; only its result decides where the
// burn ends. Here the engine builds and burns from Burning as the image flow does.
TEST_F(WriterStatesTest, BurnEndsByItsResultWhateverTheFlowInsideDid) {
  class FlowWriter : public ScriptedWriter {
   public:
    HRESULT flowResult = S_OK;
    std::vector<LONG> seen;

   protected:
    HRESULT DoBurnFiles(const ZVPathList& s, const ZVPathList& d, const CZVString& b, const CZVString& v) override {
      seen.push_back(OperationId());
      Operation()->BuildISOImage(this, s, d, b, v, u"C:\\Image.iso.iso");
      seen.push_back(OperationId());
      Operation()->BurnISOImage(this, u"C:\\Image.iso.iso", 1);
      seen.push_back(OperationId());
      return flowResult;
    }
  };
  for (HRESULT result : {S_OK, E_ABORT}) {
    FlowWriter w;
    const ZVPathList files{u"C:\\a.txt"};
    EXPECT_EQ(w.Operation()->BurnFiles(&w, files, files, u"", u"VOL"), S_OK);
    EXPECT_EQ(w.seen, (std::vector<LONG>{W::OPERATION_STATE_BURNING, W::OPERATION_STATE_ISO_BUILT,
                                          W::OPERATION_STATE_BURNT}));
    EXPECT_EQ(w.OperationId(), W::OPERATION_STATE_BURNT);
    // A second burn without a verification or a forced Idle is refused.
    EXPECT_EQ(w.Operation()->BurnFiles(&w, files, files, u"", u"VOL"), E_ACCESSDENIED);

    w.flowResult = result;
    ASSERT_EQ(w.ForceOperationState(W::OPERATION_STATE_IDLE), S_OK);
    w.seen.clear();
    EXPECT_EQ(w.Operation()->BurnFiles(&w, files, files, u"", u"VOL"), result);
    EXPECT_EQ(w.OperationId(), SUCCEEDED(result) ? W::OPERATION_STATE_BURNT : W::OPERATION_STATE_BURNING_FAILED);
  }
}

// ---- the state objects

TEST_F(WriterStatesTest, EachStateIsOneProcessWideObjectSharedByAllWriters) {
  ScriptedWriter a, b;
  // New writers start in Unknown and Idle, on the same objects.
  EXPECT_EQ(a.Tray(), b.Tray());
  EXPECT_EQ(a.Operation(), b.Operation());
  EXPECT_EQ(a.Tray(), &boost::serialization::singleton<W::TrayUnknownState>::get_const_instance());
  EXPECT_EQ(a.Operation(), &boost::serialization::singleton<W::OperationIdleState>::get_const_instance());

  // Every id names one object carrying that id; ids that name no state give none.
  std::set<void*> objects;
  for (LONG id : kTrayStates) {
    auto* state = static_cast<W::TrayBaseState*>(ScriptedWriter::TrayObject(id));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->m_nId, id);
    objects.insert(state);
  }
  for (LONG id : kOperationStates) {
    auto* state = static_cast<W::OperationBaseState*>(ScriptedWriter::OperationObject(id));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->m_nId, id);
    objects.insert(state);
  }
  EXPECT_EQ(objects.size(), 21u);
  EXPECT_EQ(ScriptedWriter::TrayObject(6), nullptr);
  EXPECT_EQ(ScriptedWriter::OperationObject(1), nullptr);  // the base's id

  // Forcing moves one writer only, and an unknown id changes nothing.
  EXPECT_EQ(a.ForceOperationState(W::OPERATION_STATE_BURNT), S_OK);
  EXPECT_EQ(a.Operation(), &boost::serialization::singleton<W::OperationBurntState>::get_const_instance());
  EXPECT_EQ(b.OperationId(), W::OPERATION_STATE_IDLE);
  EXPECT_EQ(a.ForceOperationState(8), E_FAIL);
  EXPECT_EQ(a.OperationId(), W::OPERATION_STATE_BURNT);
}

// A NULL writer is refused by every implementation before it touches anything; a media query's
// record is zeroed.
TEST_F(WriterStatesTest, ImplementationsRefuseANullWriter) {
  auto* tray = static_cast<W::TrayBaseState*>(ScriptedWriter::TrayObject(W::TRAY_STATE_CLOSE_LOADED));
  ZVODDMediaInfo info{7, 7};
  EXPECT_EQ(tray->GetMediaInfo(nullptr, &info), E_INVALIDARG);
  EXPECT_EQ(info.type, 0);
  EXPECT_EQ(info.status, 0);
  for (auto call : {&W::TrayBaseState::DoOpenTray, &W::TrayBaseState::DoCloseTray, &W::TrayBaseState::DoLockTray,
                    &W::TrayBaseState::DoUnlockTray, &W::TrayBaseState::DoIsMediaIn})
    EXPECT_EQ((tray->*call)(nullptr), E_INVALIDARG);
  auto* idle = static_cast<W::OperationBaseState*>(ScriptedWriter::OperationObject(W::OPERATION_STATE_IDLE));
  const ZVPathList files{u"C:\\a.txt"};
  EXPECT_EQ(idle->BurnFiles(nullptr, files, files, u"", u""), E_INVALIDARG);
  EXPECT_EQ(idle->UserCancel(nullptr), E_INVALIDARG);
  EXPECT_EQ(idle->SetBurnMode(nullptr, BURN_MODE_ON_THE_FLY), E_INVALIDARG);
}

// Each state class's singleton is exported from a shared object that carries the writer built
// with everything hidden, under the names Boost 1.74 gives its members: the private get_instance,
// the public get_mutable_instance, the instance pointer m_instance (set when the object loads) and
// the wrapper object inside get_instance with its guard. Beside them the owner's accessor, and
// nothing else of the writer.
TEST(WriterStateExportsTest, EveryStateSingletonIsExported) {
  int status = -1;
  const std::set<std::string> symbols = zvtesting::ExportedSymbols(ZV_OPTICAL_EXPORTS, status);
  ASSERT_EQ(status, 0);
  const char* classes[] = {"TrayUnknownState",
                           "TrayOpenState",
                           "TrayCloseEmptyState",
                           "TrayCloseLoadedState",
                           "TrayLockedEmptyState",
                           "TrayLockedLoadedState",
                           "OperationIdleState",
                           "OperationBuildingISOState",
                           "OperationISOBuiltState",
                           "OperationBuildingISOFailedState",
                           "OperationBurningState",
                           "OperationBurntState",
                           "OperationBurningFailedState",
                           "OperationBurningISOState",
                           "OperationBurningOnTheFlyState",
                           "OperationVerifyingState",
                           "OperationVerifyingFailedState",
                           "OperationFormatingState",
                           "OperationFormatingFailedState",
                           "OperationWaitingMediaState",
                           "OperationWaitingMediaFailedState"};
  for (const char* name : classes) {
    const std::string singleton = std::string("boost::serialization::singleton<zvlib::CZVWriter::") + name + ">";
    for (const std::string& member :
         {singleton + "::get_instance()", singleton + "::get_mutable_instance()", singleton + "::m_instance",
          singleton + "::get_instance()::t", "guard variable for " + singleton + "::get_instance()::t"})
      EXPECT_EQ(symbols.count(member), 1u) << member;
  }
  EXPECT_EQ(symbols.count("zvlib::CZVWriter::ForceOperationState(int)"), 1u);
  for (const char* hidden :
       {"zvlib::CZVWriter::SetDriveLetter(char16_t)", "zvlib::CZVWriter::WaitMedia(zvlib::ZVODDMediaInfo*)",
        "zvlib::CZVWriter::OperationState(int)"})
    EXPECT_EQ(symbols.count(hidden), 0u) << hidden;
}

}  // namespace
