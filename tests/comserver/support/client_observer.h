// A client's IZRVArchiverObserver, early-bound: it records every call in a line, answers its
// questions as told, and runs what a test hooks on a method.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "comserver/COMZRVArchiverLib.h"
#include "win/text.h"

namespace zvcomtest {

// An early-bound client observer that records what reaches it and answers as told.
class Client final : public IZRVArchiverObserver {
 public:
  // IUnknown, IDispatch and the observer IID all return this same pointer with a new reference.
  // Any other IID nulls *ppv.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IZRVArchiverObserver)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // At zero the object sets *destroyed, if set, and deletes itself, so a test can see the server
  // drop its last reference. The object must be created with new, and refs starts at 1 for the
  // creator.
  ULONG Release() override {
    const ULONG n = --refs;
    if (n == 0) {
      if (destroyed) *destroyed = true;
      delete this;
    }
    return n;
  }
  // The IDispatch members all return E_NOTIMPL, so the server can reach this client only through
  // the vtable.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT NotifyUser(ULONG code, ULONG phase) override { return Log("NotifyUser " + N(code) + " " + N(phase)); }
  // The during hook runs before any answer is written. Retry and skip are then filled from the
  // same CopyError entry or default, and the line is logged last.
  HRESULT CopyError(BSTR file, ULONG code, VARIANT_BOOL* retry, VARIANT_BOOL* skip) override {
    if (during) during();
    Answer("CopyError", retry);
    Answer("CopyError", skip);
    return Log("CopyError " + T(file) + " " + N(code));
  }
  HRESULT FileCopied(BSTR file, BSTR media) override { return Log("FileCopied " + T(file) + " " + T(media)); }
  HRESULT ProgressInfo(ULONGLONG type, LONG progress, ULONGLONG elapsed, ULONGLONG total) override {
    return Log("ProgressInfo " + N(type) + " " + N(progress) + " " + N(elapsed) + " " + N(total));
  }
  // The comma operator runs Answer first and then returns Log's result.
  HRESULT CopyMediaSucceeded(VARIANT_BOOL* v) override { return Answer("CopyMediaSucceeded", v), Log("CopyMediaSucceeded"); }
  HRESULT CopyFailed(VARIANT_BOOL* v) override { return Answer("CopyFailed", v), Log("CopyFailed"); }
  HRESULT VerifFailed(VARIANT_BOOL* v) override { return Answer("VerifFailed", v), Log("VerifFailed"); }
  HRESULT FileAlreadyExists(BSTR file, VARIANT_BOOL* v) override { return Answer("FileAlreadyExists", v), Log("FileAlreadyExists " + T(file)); }
  HRESULT UserMustCloseTray(VARIANT_BOOL* v) override { return Answer("UserMustCloseTray", v), Log("UserMustCloseTray"); }
  HRESULT TargetWillBeConvertedToNTFS(VARIANT_BOOL* v) override { return Answer("TargetWillBeConvertedToNTFS", v), Log("TargetWillBeConvertedToNTFS"); }
  // Each media-created callback hands back its own fixed id (501, 502 or 503), so a test can tell
  // which callback supplied the id the server keeps.
  HRESULT DriveMediaCreated(BSTR path, BSTR description, ULONGLONG serial, BSTR guid, ULONGLONG* id) override {
    *id = 501;
    return Log("DriveMediaCreated " + T(path) + " " + T(description) + " " + N(serial) + " " + T(guid));
  }
  HRESULT OpticalMediaCreated(BSTR path, BSTR description, ULONGLONG* id) override {
    *id = 502;
    return Log("OpticalMediaCreated " + T(path) + " " + T(description));
  }
  HRESULT NetworkMediaCreated(BSTR path, BSTR description, BSTR login, BSTR password, ULONGLONG* id) override {
    *id = 503;
    return Log("NetworkMediaCreated " + T(path) + " " + T(description) + " " + T(login) + " " + T(password));
  }
  HRESULT CopyHasFinished() override { return Log("CopyHasFinished"); }
  HRESULT RWDiscWillBeFormatted(VARIANT_BOOL* v) override { return Answer("RWDiscWillBeFormatted", v), Log("RWDiscWillBeFormatted"); }
  HRESULT TargetDeviceNotAvailable() override { return Log("TargetDeviceNotAvailable"); }
  HRESULT DeviceListHasChanged() override { return Log("DeviceListHasChanged"); }
  HRESULT FileCopyProgress(BSTR source, BSTR target, ULONGLONG size, ULONGLONG copied, LONG percent) override {
    return Log("FileCopyProgress " + T(source) + " " + T(target) + " " + N(size) + " " + N(copied) + " " + N(percent));
  }
  HRESULT TargetWillBeFormatedInNTFS(VARIANT_BOOL* v) override { return Answer("TargetWillBeFormatedInNTFS", v), Log("TargetWillBeFormatedInNTFS"); }
  HRESULT CheckWaitMediaAbort(VARIANT_BOOL* v) override { return Answer("CheckWaitMediaAbort", v), Log("CheckWaitMediaAbort"); }

  ULONG refs = 1;
  // With answers false and no answerFor entry, VARIANT_BOOL outs are left as the server passed
  // them.
  bool answers = false;           // write `answer` into every VARIANT_BOOL out
  VARIANT_BOOL answer = VARIANT_TRUE;
  std::map<std::string, VARIANT_BOOL> answerFor;  // a method's own answer, over `answers`
  std::string log;
  bool* destroyed = nullptr;
  std::function<void()> during;   // run inside CopyError, before it answers
  // Keys are the first word of the logged line, so the key is the bare method name without its
  // arguments.
  std::map<std::string, std::function<void()>> hooks;  // by method name, run as the call ends

 private:
  template <class V>
  static std::string N(V v) {
    return std::to_string(v);
  }
  // A null BSTR is logged as "(null)". SysStringLen gives the length, so embedded null characters
  // are kept.
  static std::string T(BSTR b) { return b ? zvplatform::Utf16ToUtf8(std::u16string_view(b, SysStringLen(b))) : "(null)"; }
  // A per-method answerFor entry wins over the shared answer. With neither set, *v is untouched.
  void Answer(const char* method, VARIANT_BOOL* v) {
    if (auto it = answerFor.find(method); it != answerFor.end()) *v = it->second;
    else if (answers) *v = answer;
  }
  HRESULT Log(const std::string& line) {
    log += line + "\n";
    // The lookup key is the text before the first space, which for every line here is the method
    // name. The hook runs after the line is appended, so it can see its own call in log. An entry
    // holding an empty function is skipped.
    if (auto hook = hooks.find(line.substr(0, line.find(' '))); hook != hooks.end() && hook->second) hook->second();
    return E_FAIL;  // the server ignores what the client answers
  }
};

}  // namespace zvcomtest
