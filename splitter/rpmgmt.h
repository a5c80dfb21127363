// CRPMgmt: gives the recovery partition (the volume whose boot sector carries the label
// "RECOVERY") a drive letter for the time it is needed, and takes the letter away again.
#pragma once

#include <string>

#include "win/types.h"

class CRPMgmt {
 public:
  CRPMgmt();
  // Removes a letter this object mapped and still holds: a mapping outlives its process otherwise.
  virtual ~CRPMgmt();
  CRPMgmt(const CRPMgmt&) = delete;
  CRPMgmt& operator=(const CRPMgmt&) = delete;

  // The recovery volume's root: a fixed drive that already shows it, else its partition on
  // `iDisk` (-1: the disk of the system folder) mapped on a free letter from Y down to C.
  virtual HRESULT Mount(int iDisk);
  // Without force: removes the letter this object mapped (nothing when it mapped none). With
  // force: that letter, and the letter of the first recovery volume found, mapped by anyone.
  virtual HRESULT Unmount(bool bForce);
  virtual HRESULT GetMountPoint(std::u16string& strMountPoint);
  // Copies the mount point, cut to nSize - 1 characters; 0x8007000F when there is none.
  virtual HRESULT GetMountPoint(LPWSTR lpszMountPoint, DWORD nSize);
  virtual bool FindRecoveryVolume(std::u16string& strRoot);
  // The first fixed drive from Y down to C whose volume is the recovery volume.
  virtual BOOL FindRecoveryVolume(LPWSTR lpszRoot, DWORD nSize);
  // The first letter from Y down to C without a drive; '.' when every one is used.
  virtual WCHAR GetFreeLetter();
  // The label at 0x1F0 of an NTFS boot sector, at 3 of any other, equals "RECOVERY" in any case.
  virtual BOOL IsRecoveryVolume(WCHAR chLetter);
  static BOOL IsNTFS(WCHAR chLetter);

  // Root of the recovery volume ("X:\"), empty when none.
  WCHAR m_szMountPoint[MAX_PATH];
  // TRUE unless this object mapped the letter of the mount point itself.
  BOOL m_bKeepLetter = TRUE;

 private:
  HRESULT RemoveLetter(WCHAR chLetter);
  void Forget();
};
