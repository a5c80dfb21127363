// Verification of a burnt disc: every source file compared by CRC-32 with its copy under the disc's
// root, with progress steps per mebibyte read and a cancel check inside each file.
#pragma once

#include <cstddef>
#include <optional>

#include "foundation/ZVString.h"
#include "optical/ZVWriter.h"
#include "win/types.h"

// Verifier progress: type 0 start, 1 a step (one more mebibyte read), 2 end; `value` is the total.
// The second argument is always 0. Answer zero to stop.
using VerifProgressFn = BOOL (*)(LONG type, DWORD_PTR unused, DWORD value, LPVOID context);

enum VerifProgressType : LONG { VERIF_START = 0, VERIF_STEP = 1, VERIF_END = 2 };

// Why a comparison failed: the text names the error, the paths say where.
struct VerifError {
  zvlib::CZVString text;
  zvlib::CZVString path1;
  zvlib::CZVString path2;  // empty when the error concerns one file
  DWORD code = 0;          // the system's code
  zvlib::CZVString Describe() const;
};

class CrcReader;

// The comparison state of one verification; its counters run across all files.
class CalcCrcBoost {
 public:
  static constexpr ULONGLONG kStepBytes = 1048576;

  CalcCrcBoost(ULONGLONG total, VerifProgressFn callback, LPVOID context)
      : m_Total(total), m_Callback(callback), m_Context(context) {}

  // Nothing when both exist and their CRCs are equal; the failure otherwise. A file that cannot be
  // read on either side is a failure, never a match.
  std::optional<VerifError> CompareFiles(const zvlib::CZVString& source, const zvlib::CZVString& destination);
  // 0 with the CRC in `crc`; 1 on a file or read error; E_ABORT when the callback asked to stop.
  HRESULT ComputeFileCrc(const zvlib::CZVString& path, DWORD& crc);

  ULONGLONG m_SinceStep = 0;
  ULONGLONG m_Reported = 0;
  ULONGLONG m_Threshold = kStepBytes;
  ULONGLONG m_Total;
  VerifProgressFn m_Callback;
  LPVOID m_Context;
  DWORD m_SourceCrc = 0;
  DWORD m_DestinationCrc = 0;

  // CompareFiles on the pair that `reader` holds at `sourceJob` (the source) and after it.
  std::optional<VerifError> ComparePair(CrcReader& reader, std::size_t sourceJob);

 private:
  // ComputeFileCrc of the file `reader` holds at `job`: the steps follow its reads.
  HRESULT FollowCrc(CrcReader& reader, std::size_t job, DWORD& crc);
};

// The files below each folder among `sources`, as a burn that begins now puts them on its disc; a
// folder that cannot be listed is left out (its verification lists it again and names it).
zvlib::ZVBurntFolders ListBurntFolders(const zvlib::ZVPathList& sources);

class CZVVerif {
 public:
  // `root` is the disc's root ("E:\"). S_OK when every file matched; E_FAIL at the first missing,
  // unreadable or different file; E_ABORT when the callback asked to stop. With `burnt`, a folder
  // the burn listed is compared by that listing, at any depth: a file saved into it later is not
  // asked of the disc, and one gone from the computer since is not compared.
  HRESULT VerifyBurning(const zvlib::CZVString& root, VerifProgressFn callback, LPVOID context,
                        const zvlib::ZVPathList& sources, const zvlib::ZVPathList& destinations,
                        const zvlib::ZVBurntFolders* burnt = nullptr);

 private:
  void Compare(const zvlib::CZVString& root, const zvlib::ZVPathList& sources, const zvlib::ZVPathList& destinations,
               const zvlib::ZVBurntFolders* burnt, HRESULT& hr, BOOL& goOn, std::optional<VerifError>& failure,
               DWORD& total);

  VerifProgressFn m_Callback = nullptr;
  LPVOID m_Context = nullptr;
};
