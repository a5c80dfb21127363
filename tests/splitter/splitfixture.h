// Shared pieces of the splitter tests: an in-memory tree as the file source, rules added straight
// to the rules catalog, and a recorder of split events.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/machine_builder.h"
#include "splitter/catalog.h"
#include "splitter/filesource.h"
#include "splitter/rules.h"

namespace zvfilecopier::testing {

constexpr LONGLONG MB = 1048576;

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A sparse file of `bytes` on a built machine.
void SparseFile(zvtesting::MachineBuilder& machine, std::u16string_view winPath, std::uintmax_t bytes);

// Records the events of a split; POLLs are counted apart (their number is not part of a plan).
struct Recorder {
  std::vector<std::string> events;
  std::vector<std::vector<std::u16string>> media;  // source paths placed, per medium in announcement order
  std::vector<LONGLONG> mediaBytes;
  int polls = 0;
  LONG replyTo[5] = {0, 0, 0, 0, 0};
  int replyAfter = 0;  // the reply applies from this occurrence of its event on
  int seen[5] = {0, 0, 0, 0, 0};

  static LONG Callback(DWORD ev, FileDesc* d, DWORD value, LPVOID user) {
    auto* r = static_cast<Recorder*>(user);
    ++r->seen[ev];
    switch (ev) {
      case SPLITCB_BEGIN: r->events.push_back("BEGIN"); break;
      case SPLITCB_POLL: ++r->polls; break;
      case SPLITCB_END: r->events.push_back("END"); break;
      case SPLITCB_NEW_MEDIA:
        r->events.push_back("NEW " + std::to_string(value));
        r->media.emplace_back();
        r->mediaBytes.push_back(0);
        break;
      case SPLITCB_FILE:
        r->events.push_back(Narrow(d->strFileName));
        r->media.back().push_back(d->strFileName);
        r->mediaBytes.back() += d->llSize;
        break;
    }
    return r->seen[ev] >= r->replyAfter ? r->replyTo[ev] : 0;
  }
};

// A fresh catalog over an in-memory tree; rules go straight into the rules catalog.
class SplitFixture : public ::testing::Test {
 protected:
  SplitFixture() : m_scope(tree) {
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    catalog().ResetFileCatalog();
    // The last split's callback stays set until the next split: none of this test's.
    catalog().m_lpCB = nullptr;
    CZVMediaFactory::GetInstance()->m_lpCB = nullptr;
  }
  ~SplitFixture() override {
    CZVRulesFactory::GetInstance()->ResetRulesCatalog();
    catalog().ResetFileCatalog();
  }

  static CZVFileDescCatalog& catalog() { return *CZVFileDescCatalog::GetInstance(); }

  HRESULT Rule(const std::u16string& action, const std::u16string& source, const std::u16string& location = u"Any",
               const std::u16string& target = u"", bool together = false) {
    ZVRuleTexts r;
    r.strAction = action;
    r.strSourcePath = source;
    r.strLocation = location;
    r.strTargetPath = target;
    r.strRuleID = u"1";
    r.strAllTogether = together ? u"TRUE" : u"FALSE";
    return CZVRulesFactory::GetInstance()->AddRuleTexts(r);
  }
  HRESULT Include(const std::u16string& source, const std::u16string& location = u"Any",
                  const std::u16string& target = u"", bool together = false) {
    return Rule(u"INCLUDE", source, location, target, together);
  }
  HRESULT Exclude(const std::u16string& source, const std::u16string& location = u"Any") {
    return Rule(u"EXCLUDE", source, location);
  }
  // The whole split as EstimateSplit runs it.
  LONG Split(DWORD splitMB, DWORD method, Recorder& rec, DWORD reserved = 0) {
    return catalog().SplitIntoMedias(u"", 0, splitMB, reserved, method, u"", &Recorder::Callback, &rec);
  }
  // Keys of one map of the catalog, in order.
  static std::vector<std::string> KeysOf(const ZVFileDescMap& map) {
    std::vector<std::string> out;
    for (const auto& kv : map) out.push_back(Narrow(kv.first));
    return out;
  }

  CZVMemoryFileSource tree;

 private:
  ScopedSplitFileSource m_scope;
};

}  // namespace zvfilecopier::testing
