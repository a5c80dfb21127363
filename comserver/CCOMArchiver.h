// COMArchiver: the object a client creates to drive a whole copy. Each ICOMArchiver method goes to
// one operation of the embedded archiver engine, with the COM types converted; the engine's
// callbacks come back through this object's ZVArchiverObserver part and go on to the client's
// IZRVArchiverObserver (CCOMArchiverCallbacks.cpp).
#pragma once

#include <optional>

#include "archiver/ZRVArchiver.h"
#include "archiver/ZVArchiverObserver.h"
#include "archiver/editions/ZVArchiverFactory.h"
#include "comserver/COMZRVArchiverLib.h"
#include "win/comserver.h"
#include "win/errorinfo.h"

class CCOMArchiver : public zvplatform::com::ObjectRoot,
                     public zvplatform::com::DispatchImpl<ICOMArchiver, LIBID_COMZRVArchiverLib,
                                                          kCOMZRVArchiverLibMajor, kCOMZRVArchiverLibMinor>,
                     public ISupportErrorInfo,
                     public ZrvGenericArchiver::ZVArchiverObserver {
 public:
  CCOMArchiver();
  // The engine goes first (its clean-up still uses the edition objects the factory owns), then
  // the factory, then the client's observer.
  ~CCOMArchiver() override;

  // IUnknown, IDispatch, ICOMArchiver and ISupportErrorInfo.
  IUnknown* InterfaceFor(REFIID riid);

  // ICOMArchiver's methods that run under Exclusive leave an error object when they fail and the
  // engine knows what the failure concerns (its description is that subject: a file, a setting, a
  // list's entry); any other call of theirs clears the thread's error object.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  ZV_ICOMARCHIVER_METHODS(ZV_COM_OVERRIDE)

  // ZVArchiverObserver: each call goes to the client's method of the same name.
  void NotifyUser(DWORD inEvent, DWORD inPhase) override;
  void CopyError(const wstring16& file, DWORD error, bool& retry, bool& skip) override;
  void FileAlreadyExists(const wstring16& file, bool& overwrite) override;
  void FileCopied(const wstring16& file, const wstring16& mediaName) override;
  void DriveMediaCreated(const wstring16& path, const wstring16& description, UINT64 volumeSerial,
                         const wstring16& volumeGuid, UINT64& mediaId) override;
  void OpticalMediaCreated(const wstring16& path, const wstring16& description, UINT64& mediaId) override;
  void NetworkMediaCreated(const wstring16& path, const wstring16& description, const wstring16& login,
                           const wstring16& password, UINT64& mediaId) override;
  void ProgressInfo(ProgressTypeEnum type, int progress, UINT64 elapsed, UINT64 total) override;
  void FileCopyProgress(const wstring16& source, const wstring16& destination, UINT64 fileSize, UINT64 bytesCopied,
                        int percent) override;
  void CopyMediaSucceeded(bool& continueCopy) override;
  void CopyFailed(bool& retry) override;
  void VerifFailed(bool& retry) override;
  void UserMustCloseTray(bool& skipVerification) override;
  void TargetWillBeConvertedToNTFS(bool& continueConversion) override;
  void TargetWillBeFormatedInNTFS(bool& continueFormatting) override;
  void RWDiscWillBeFormatted(bool& continueFormatting) override;
  void TargetDeviceNotAvailable() override;
  void DeviceListHasChanged() override;
  void CopyHasFinished() override;
  void CheckWaitMediaAbort(bool& abort) override;

 protected:
  // A method that can call the client back runs under a Running: it holds a reference for its run
  // (the client may let go of its last one from a callback) and marks the object as running.
  class Running;
  // Runs `op` under a Running; refused with E_ACCESSDENIED (and a log line naming `method`) from a
  // callback of a running method, since it would change or tear down what that method uses (the
  // target, its writer, the sources, the edition's settings, the session).
  template <class Op>
  HRESULT Exclusive(const WCHAR* method, Op&& op);
  // Runs `op` under a Running; harmless from a callback, so never refused.
  template <class Op>
  HRESULT Kept(Op&& op);
  // Sets the thread's error object for the engine's answer `hr` (cleared when it succeeded or says
  // nothing more); answers `hr`.
  HRESULT Said(HRESULT hr);

  bool m_Running = false;
  // Both held in place and destroyed explicitly, engine first, whatever their order here.
  std::optional<ZrvGenericArchiver::ZRVArchiver> m_Archiver;
  std::optional<ZrvGenericArchiver::ZVArchiverFactory> m_ArchiverFactory;
  IZRVArchiverObserver* m_ClientObserver = nullptr;  // one reference held
};
