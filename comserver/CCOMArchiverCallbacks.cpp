// COMArchiver's ZVArchiverObserver part: every engine callback goes to the client's method of the
// same name. Strings go as BSTRs that this side allocates and frees around the call (the share
// password is wiped first); an answer starts as VARIANT_FALSE and counts as true only when the
// client left VARIANT_TRUE in it. Without a client observer nothing is asked and the engine's
// defaults stand, except that the media wait is not aborted.
#include "comserver/CCOMArchiver.h"

#include "win/memory.h"

namespace {

// A BSTR copy of a string for the length of one call.
class CallString {
 public:
  explicit CallString(const wstring16& text, bool secret = false)
      : m_Text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))), m_Secret(secret) {}
  ~CallString() {
    if (m_Secret && m_Text) SecureZeroMemory(m_Text, SysStringByteLen(m_Text));
    SysFreeString(m_Text);
  }
  CallString(const CallString&) = delete;
  CallString& operator=(const CallString&) = delete;
  operator BSTR() const { return m_Text; }

 private:
  BSTR m_Text;
  bool m_Secret;
};

// The client's observer, kept alive across one call even if the client replaces it meanwhile.
class Client {
 public:
  explicit Client(IZRVArchiverObserver* observer) : m_Observer(observer) {
    if (m_Observer) m_Observer->AddRef();
  }
  ~Client() {
    if (m_Observer) m_Observer->Release();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  explicit operator bool() const { return m_Observer != nullptr; }
  IZRVArchiverObserver* operator->() const { return m_Observer; }

 private:
  IZRVArchiverObserver* m_Observer;
};

// The client's answer, read as the engine's bool.
class Answer {
 public:
  explicit Answer(bool& engineValue) : m_Engine(engineValue) {}
  ~Answer() { m_Engine = m_Value == VARIANT_TRUE; }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  VARIANT_BOOL* Out() { return &m_Value; }

 private:
  bool& m_Engine;
  VARIANT_BOOL m_Value = VARIANT_FALSE;
};

}  // namespace

void CCOMArchiver::NotifyUser(DWORD inEvent, DWORD inPhase) {
  if (Client c{m_ClientObserver}) c->NotifyUser(inEvent, inPhase);
}

void CCOMArchiver::CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) {
  Client c{m_ClientObserver};
  if (!c) return;
  CallString name(file);
  Answer r(retry), s(skip);
  c->CopyError(name, error, r.Out(), s.Out());
}

void CCOMArchiver::FileAlreadyExists(const wstring16& file, bool& overwrite) {
  Client c{m_ClientObserver};
  if (!c) return;
  CallString name(file);
  Answer o(overwrite);
  c->FileAlreadyExists(name, o.Out());
}

void CCOMArchiver::FileCopied(const wstring16& file, const wstring16& mediaName) {
  Client c{m_ClientObserver};
  if (!c) return;
  CallString f(file), m(mediaName);
  c->FileCopied(f, m);
}

void CCOMArchiver::DriveMediaCreated(const wstring16& path, const wstring16& description, UINT64 volumeSerial,
                                     const wstring16& volumeGuid, UINT64& mediaId) {
  Client c{m_ClientObserver};
  if (!c) return;
  CallString p(path), d(description), g(volumeGuid);
  c->DriveMediaCreated(p, d, volumeSerial, g, &mediaId);
}

void CCOMArchiver::OpticalMediaCreated(const wstring16& path, const wstring16& description, UINT64& mediaId) {
  Client c{m_ClientObserver};
  if (!c) return;
  CallString p(path), d(description);
  c->OpticalMediaCreated(p, d, &mediaId);
}

void CCOMArchiver::NetworkMediaCreated(const wstring16& path, const wstring16& description, const wstring16& login,
                                       const wstring16& password, UINT64& mediaId) {
  Client c{m_ClientObserver};
  if (!c) return;
  CallString p(path), d(description), l(login), secret(password, true);
  c->NetworkMediaCreated(p, d, l, secret, &mediaId);
}

void CCOMArchiver::ProgressInfo(ProgressTypeEnum type, int progress, UINT64 elapsed, UINT64 total) {
  // The 32-bit kind reaches the client zero-extended.
  if (Client c{m_ClientObserver})
    c->ProgressInfo(static_cast<ULONGLONG>(static_cast<ULONG>(type)), progress, elapsed, total);
}

void CCOMArchiver::FileCopyProgress(const wstring16& source, const wstring16& destination, UINT64 fileSize,
                                    UINT64 bytesCopied, int percent) {
  Client c{m_ClientObserver};
  if (!c) return;
  CallString s(source), d(destination);
  c->FileCopyProgress(s, d, fileSize, bytesCopied, percent);
}

void CCOMArchiver::CopyMediaSucceeded(bool& continueCopy) {
  if (Client c{m_ClientObserver}) {
    Answer a(continueCopy);
    c->CopyMediaSucceeded(a.Out());
  }
}

void CCOMArchiver::CopyFailed(bool& retry) {
  if (Client c{m_ClientObserver}) {
    Answer a(retry);
    c->CopyFailed(a.Out());
  }
}

void CCOMArchiver::VerifFailed(bool& retry) {
  if (Client c{m_ClientObserver}) {
    Answer a(retry);
    c->VerifFailed(a.Out());
  }
}

void CCOMArchiver::UserMustCloseTray(bool& skipVerification) {
  if (Client c{m_ClientObserver}) {
    Answer a(skipVerification);
    c->UserMustCloseTray(a.Out());
  }
}

void CCOMArchiver::TargetWillBeConvertedToNTFS(bool& continueConversion) {
  if (Client c{m_ClientObserver}) {
    Answer a(continueConversion);
    c->TargetWillBeConvertedToNTFS(a.Out());
  }
}

void CCOMArchiver::TargetWillBeFormatedInNTFS(bool& continueFormatting) {
  if (Client c{m_ClientObserver}) {
    Answer a(continueFormatting);
    c->TargetWillBeFormatedInNTFS(a.Out());
  }
}

void CCOMArchiver::RWDiscWillBeFormatted(bool& continueFormatting) {
  if (Client c{m_ClientObserver}) {
    Answer a(continueFormatting);
    c->RWDiscWillBeFormatted(a.Out());
  }
}

void CCOMArchiver::TargetDeviceNotAvailable() {
  if (Client c{m_ClientObserver}) c->TargetDeviceNotAvailable();
}

void CCOMArchiver::DeviceListHasChanged() {
  if (Client c{m_ClientObserver}) c->DeviceListHasChanged();
}

void CCOMArchiver::CopyHasFinished() {
  if (Client c{m_ClientObserver}) c->CopyHasFinished();
}

void CCOMArchiver::CheckWaitMediaAbort(bool& abort) {
  Client c{m_ClientObserver};
  if (!c) {
    abort = false;
    return;
  }
  Answer a(abort);
  c->CheckWaitMediaAbort(a.Out());
}
