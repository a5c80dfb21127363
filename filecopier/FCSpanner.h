// FCSpanner: the media planner. It makes one splitter rule per source of the copy, lets the
// in-process splitter distribute the files over media of a given size, and records every medium
// and placed file in the session database as the media plan, in one transaction. With a database
// it also makes the ask-media marker files in the session's own folder beside the database and
// plans them onto the media.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "filecopier/FCObserver.h"
#include "filecopier/FCUtils.h"
#include "filecopier/ZVFileContainer.h"
#include "filecopier/ZVSessionDBManager.h"
#include "splitter/filesource.h"
#include "splitter/mediumunits.h"
#include "splitter/records.h"
#include "win/types.h"

namespace zvfilecopier {

class FolderListings;

// UserData of a planned file: its element's placement flag, plus this when the element's files go
// first on their medium.
constexpr LONGLONG kPutAtStartUserData = 256;

// part * 100 / whole, truncated; 0 when the whole is 0.
unsigned ComputePercent(ULONGLONG inPart, ULONGLONG inWhole);

class FCSpanner {
 public:
  FCSpanner() = default;
  FCSpanner(const FCSpanner&) = delete;
  FCSpanner& operator=(const FCSpanner&) = delete;
  // Forgets the lists; deletes no file.
  ~FCSpanner() = default;

  void SetContainer(ZVFileContainer* inContainer) { m_Container = inContainer; }
  // Null: an estimate, which records nothing and makes no marker file.
  void SetDatabase(ZVSessionDBManager* inDatabase) { m_Database = inDatabase; }
  void SetObserver(FCObserver* inObserver) { m_Observer = inObserver; }
  void SetMediaLabel(const wstring16& inLabel) { m_MediaLabel = inLabel; }
  void SetAskMediaFiles(bool inAskMediaFiles) { m_AskMediaFiles = inAskMediaFiles; }
  // MB kept free on the first medium for a file added after the plan (the backup table).
  void SetFirstMediumReserve(DWORD inMB) { m_FirstMediumReserveMB = inMB; }
  // What files take on the target's media (bytes as they are until set).
  void SetMediumUnits(const MediumUnits& inUnits) { m_Units = inUnits; }
  // Listings of the folders already read for this moment (the check's), which the split reads
  // instead of listing again; null lists afresh.
  void SetListings(ISplitFileSource* inListings) { m_Listings = inListings; }

  // Plans the sources over media of `inSplitSize` MB; `outMediaCount` gets the number of media
  // (0 for no source, -1 when nothing could be planned). The plan is recorded whole or not at all:
  // a source that vanished (0x800400F5), a database write, a file whose size or time cannot be
  // read, fail the plan with that failure. No medium: 0x800400E1. The big-file size is only logged.
  HRESULT span(LONGLONG inSplitSize, ULONG filling_mode, int& outMediaCount, LONGLONG inBigFileSize, bool notify);

  // What the sources take on one medium of the set units, in bytes, as the plan lays them out
  // (their content, their folders, the medium's own structures): a split onto one medium of
  // unbounded size, which records nothing. Fails as span does.
  HRESULT MeasureOnOneMedium(LONGLONG& outBytes);

  // The splitter's callback; `lpUserParam` is the spanner. 0 goes on; a failure code stops the split.
  static LONG OnSplitEvent(DWORD dwEvent, FileDesc* pFileDesc, DWORD dwValue, LPVOID lpUserParam);

  // Deletes the marker files of the last plan and their folder; failures are ignored and the list
  // is kept.
  void DeleteCreatedFiles();

  // The session's own folder, beside the session database (so that it outlives the process, as
  // the session does), with its final backslash: the marker files and the backup table of the
  // session live there. Empty without a database file.
  static wstring16 SessionFolder(const ZVSessionDBManager& inDatabase);

  // Walks each folder source once for the next span, which reads these walks instead of walking
  // again; `inCounted` picks the files CountedFiles() counts (file sources included). The next
  // span forgets them as it ends. With `ioListings`, the walks read their listings from there.
  void SummarizeSources(const std::function<bool(const wstring16&)>& inCounted, FolderListings* ioListings = nullptr);
  ULONGLONG CountedFiles() const { return m_CountedFiles; }

  const std::vector<wstring16>& GetMissingSources() const { return m_MissingSources; }
  const std::vector<wstring16>& GetCreatedFiles() const { return m_CreatedFiles; }

 private:
  LONG OnEvent(DWORD dwEvent, const FileDesc* pFileDesc, DWORD dwValue);
  LONG OnFilePlaced(const FileDesc& desc);
  // The walk of a folder: the one SummarizeSources made, or a new one.
  const FCUtils::FolderSummary& SummaryOf(const wstring16& inFolder);
  // Remembers the first failure of the plan; answers it.
  HRESULT Fail(HRESULT hr);
  bool Notifying() const { return m_Observer && m_Notify; }
  // The marker files of a plan of `inCount` media, planned with the database.
  HRESULT CreateMarkerFiles(int inCount);
  // Makes the new markers (when asked), commits the plan, then drops the previous plan's markers.
  HRESULT RecordMarkersAndCommit(int inCount);
  HRESULT CreateMarkerFile(const wstring16& inName, int inMedium);

  ZVFileContainer* m_Container = nullptr;
  ZVSessionDBManager* m_Database = nullptr;
  std::vector<wstring16> m_MissingSources;
  std::vector<wstring16> m_CreatedFiles;
  int m_CurrentMedia = -1;
  FCObserver* m_Observer = nullptr;
  wstring16 m_MediaLabel;
  ULONGLONG m_TotalFiles = 0;
  ULONGLONG m_PlacedFiles = 0;
  bool m_AskMediaFiles = false;
  DWORD m_FirstMediumReserveMB = 0;
  MediumUnits m_Units;
  bool m_Notify = false;
  HRESULT m_Failure = S_OK;     // the first failure seen during the split
  bool m_FilesOnMediumZero = false;  // the medium the splitter numbers 0 holds planned files
  wstring16 m_MarkerFolder;     // where the last plan's marker files are
  std::map<wstring16, FCUtils::FolderSummary> m_Summaries;  // by case-folded path, for one span
  ULONGLONG m_CountedFiles = 0;
  LONGLONG m_LastMediumUsed = 0;  // bytes of the last medium of the last span
  bool m_Measuring = false;       // a span for MeasureOnOneMedium, which places nothing
  FileRecord m_Placed;            // the row of the file placed last
  ISplitFileSource* m_Listings = nullptr;
};

}  // namespace zvfilecopier
