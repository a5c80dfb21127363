// The classes behind zviso::IZVIso: the forwarding builder that CreateIsoBuilder returns and the
// implementation that lists the sources, checks them and drives the image writer.
#pragma once

#include <atomic>

#include "optical/iso/IsoTree.h"
#include "optical/iso/IsoWriter.h"
#include "optical/iso/ZVIso.h"
#include "win/sync.h"

namespace zviso {

class IZVIsoImpl {
 public:
  IZVIsoImpl();
  virtual ~IZVIsoImpl();
  IZVIsoImpl(const IZVIsoImpl&) = delete;
  IZVIsoImpl& operator=(const IZVIsoImpl&) = delete;

  virtual HRESULT DoBuildIso(const IsoPathList& vssPaths, const zvlib::CZVString& strIsoTarget,
                             const zvlib::CZVString& strBootFile) = 0;
  virtual HRESULT DoCreate() = 0;
  virtual void DoRelease() = 0;
  virtual void AbortIso() = 0;

  HRESULT BuildIso(const zvlib::CZVString& strIsoFilePath, const zvlib::CZVString& strBootImageFilePath);
  HRESULT BuildIso(const IsoPathList& paths, const zvlib::CZVString& strIsoFilePath,
                   const zvlib::CZVString& strBootImageFilePath);
  HRESULT AddPath(const zvlib::CZVString& source, const zvlib::CZVString& destination);
  HRESULT SetVolumeName(const WCHAR* strVolName);
  HRESULT StreamIso(const zvlib::CZVString& strBootImageFilePath, IsoSourceSink sink, void* context);
  void Abort();
  void SetUserCallback(IsoUserCallback callback, LPVOID context);

  IsoUserCallback lpUserCallback = nullptr;
  LPVOID lpUserContext = nullptr;
  // Cleared at the start of each build; set by Abort, which may come from another thread, and by
  // a callback answer of FALSE.
  std::atomic<LONG> m_bAborted{0};
  IsoPathList vssPaths;
  zvlib::CZVString m_VolumeName;
  WCHAR m_VolumeLabel[kVolumeLabelChars + 1] = {};
  // Set during StreamIso: where the image goes instead of a file.
  IsoSourceSink m_Sink = nullptr;
  void* m_SinkContext = nullptr;

 protected:
  HRESULT RegisterVolumeName(const zvlib::CZVString& strVolName);
};

class CZVIsoGHImpl : public IZVIsoImpl {
 public:
  CZVIsoGHImpl();
  ~CZVIsoGHImpl() override;

  HRESULT DoBuildIso(const IsoPathList& vssPaths, const zvlib::CZVString& strIsoTarget,
                     const zvlib::CZVString& strBootFile) override;
  HRESULT DoCreate() override;
  void DoRelease() override;
  void AbortIso() override;

  // The writer's event callback; `context` is the implementation.
  static int OnKitEvent(void* context, const IsoKitEvent* event);

  HANDLE m_hEventAbort = nullptr;
  DWORD m_CurrentProgress = 0;  // sectors
  DWORD m_Total = 0;            // sectors

 private:
  HRESULT CreateDirTreeEx(std::vector<IsoListing>& listings, const IsoPathList& paths, IsoEntry& tree,
                          zvlib::CZVString& outMessage);
  BOOL Notify(DWORD current, DWORD total, const zvlib::CZVString& text);
  void ReportKitError(const IsoKitError& record, zvlib::CZVString& outMessage);
  static void OnReplace(const IsoEntry& replaced, const IsoEntry& by, void* context);

  // Guards m_hEventAbort against an Abort from another thread while the build ends.
  CRITICAL_SECTION m_EventLock;
};

class IZVIsoConcrete : public CZVDefaultDelete<IZVIso> {
 public:
  IZVIsoConcrete(IZVIsoImpl* impl, IsoUserCallback lpUserCallback, LPVOID lpUserContext);
  ~IZVIsoConcrete() override;
  IZVIsoConcrete(const IZVIsoConcrete&) = delete;
  IZVIsoConcrete& operator=(const IZVIsoConcrete&) = delete;

  HRESULT BuildIso(const zvlib::CZVString& strIsoFilePath, const zvlib::CZVString& strBootImageFilePath) override;
  HRESULT BuildIso(const IsoPathList& paths, const zvlib::CZVString& strIsoFilePath,
                   const zvlib::CZVString& strBootImageFilePath) override;
  HRESULT AddPath(const zvlib::CZVString& source, const zvlib::CZVString& destination) override;
  HRESULT SetVolumeName(const WCHAR* strVolName) override;
  void Abort() override;
  HRESULT StreamIso(const zvlib::CZVString& strBootImageFilePath, IsoSourceSink sink, void* context) override;

 private:
  IZVIsoImpl* m_pImpl;  // owned; NULL when it could not be created
};

class IZVIsoGH : public IZVIsoConcrete {
 public:
  using IZVIsoConcrete::IZVIsoConcrete;
};

}  // namespace zviso
