// The burning library "CBS.dll" of the CL engine: an in-process COM server whose class object is
// asked for directly (never through the registry). Its engine, drive, service, copy and erase
// interfaces with their slots in order, IUnknown's three first; slots that the engine never calls
// are placeholders, so that every slot keeps its number. Declared by us from what the engine calls.
#pragma once

#include <cstddef>

#include "win/com.h"

// ---- classes and interfaces

// The engine object's class and the interface asked of it.
inline constexpr CLSID CLSID_CLEngine{0xCF34958D, 0x6AC1, 0x4EA0, {0x87, 0x47, 0xCE, 0x86, 0x0A, 0xC0, 0xA6, 0xFC}};
inline constexpr IID IID_ICLEngine{0xC3BB196E, 0x0165, 0x4AC1, {0xAA, 0xFA, 0x82, 0x9C, 0xA9, 0x83, 0x9F, 0x65}};
// Services made by ICLEngine::CreateService: media information, checksums, erasing and write speeds;
// the copy of an image to a CD (disc types 0x2 and 0x4); the copy to any other disc.
inline constexpr GUID CLSID_CLBurningService{0x1CA1DE7D, 0xC416, 0x42C3, {0x99, 0xF3, 0xD0, 0x85, 0xEF, 0xEF, 0x49, 0x4B}};
inline constexpr GUID CLSID_CLCDCopyService{0x72402BE2, 0xABCB, 0x47E6, {0xBD, 0x93, 0xBB, 0x46, 0x2C, 0xAB, 0x06, 0xF1}};
inline constexpr GUID CLSID_CLDiscCopyService{0x07B0B917, 0xF626, 0x4969, {0xA5, 0x64, 0xFD, 0x1E, 0xC0, 0x1D, 0xE7, 0xD8}};
// Asked of a copy service, and of the burning service.
inline constexpr IID IID_IDiscCopy{0x1DDDDCB6, 0xC92F, 0x4133, {0xB6, 0x02, 0x51, 0xBD, 0xA2, 0x76, 0x81, 0x42}};
inline constexpr IID IID_ICLErase{0x3A39B77C, 0xD2A2, 0x4A0B, {0xAA, 0xA2, 0xE6, 0xFB, 0x57, 0xDF, 0x10, 0x1E}};

// ---- values

// Disc types, one bit each, as the drives report them (what they write, what is loaded).
constexpr ULONG CL_DISC_CDROM = 0x1;
constexpr ULONG CL_DISC_CDR = 0x2;
constexpr ULONG CL_DISC_CDRW = 0x4;
constexpr ULONG CL_DISC_DVDROM = 0x40;
constexpr ULONG CL_DISC_DVDMINUSR = 0x80;
constexpr ULONG CL_DISC_DVDPLUSR = 0x100;
constexpr ULONG CL_DISC_DVDMINUSRW = 0x200;
constexpr ULONG CL_DISC_DVDPLUSRW = 0x400;
constexpr ULONG CL_DISC_DVDRAM = 0x800;
constexpr ULONG CL_DISC_DVDPLUSR_DL = 0x1000;
constexpr ULONG CL_DISC_DVDMINUSR_DL = 0x2000;
constexpr ULONG CL_DISC_BDROM = 0x10000;
constexpr ULONG CL_DISC_BDR = 0x40000;
constexpr ULONG CL_DISC_BDRE = 0x100000;

// Image kinds of ICLEngine::CreateImageDrive, by the family of the disc the image goes to.
constexpr ULONG CL_IMAGE_CD = 0x40000000;
constexpr ULONG CL_IMAGE_HD = 0x10000000;
constexpr ULONG CL_IMAGE_BD = 0x20000000;
constexpr ULONG CL_IMAGE_DVD = 0x80000000;

// ICLService::Poll answers this while the job goes on, S_OK once it has ended.
constexpr HRESULT CL_JOB_RUNNING = static_cast<HRESULT>(0xEB020A06u);
// The states a poll reports.
constexpr LONG CL_STATE_ABORTING = 16;
constexpr LONG CL_STATE_ERASING = 32;
constexpr LONG CL_STATE_WRITING = 64;       // also 128 and 160
constexpr LONG CL_STATE_CLOSING = 80;       // also 96, 112, 144, 176, 192 and 208
// Arguments of IDiscCopy::Start: a copy of the image, closing the disc.
constexpr LONG CL_COPY_IMAGE = 5;
constexpr LONG CL_COPY_CLOSE_DISC = 1;
// Arguments of ICLErase::Start.
constexpr LONG CL_ERASE_FULL = 1;
constexpr LONG CL_ERASE_QUICK = 2;
// The sector size of the checksums' counts.
constexpr LONG CL_SECTOR_BYTES = 2048;

// Codes of the library that its users rely on (the full list of names is the engine's).
constexpr HRESULT CL_E_LOCKDRV = static_cast<HRESULT>(0xEB020003u);         // E_LOCKDRV_0200
constexpr HRESULT CL_E_DRV_NOTREADY = static_cast<HRESULT>(0xEB020204u);    // E_DRV_NOTREADY_0202
constexpr HRESULT CL_E_INVALID_DISC = static_cast<HRESULT>(0xEB020205u);    // E_INVALID_DISC_0202
constexpr HRESULT CL_E_DISC_NOTBLANK = static_cast<HRESULT>(0xEB020206u);   // E_DISC_NOTBLANK_0202
constexpr HRESULT CL_E_DISC_NOTAPPENDABLE = static_cast<HRESULT>(0xEB020208u);  // E_DISC_NOTAPPENDABLE_0202
constexpr HRESULT CL_E_INVALID_IMAGE = static_cast<HRESULT>(0xEB02020Fu);   // E_INVALID_IMAGE_0202
constexpr HRESULT CL_E_STATE = static_cast<HRESULT>(0xEB020301u);           // E_STATE_0203
constexpr HRESULT CL_E_OVER_SIZE = static_cast<HRESULT>(0xEB02080Fu);       // E_OVER_SIZE_0208
constexpr HRESULT CL_E_RUNNING = static_cast<HRESULT>(0xEB020B81u);         // E_RUNNING_020B
constexpr HRESULT CL_E_HCM_QERASE = static_cast<HRESULT>(0xEB020B84u);      // E_HCM_QERASE_020B
constexpr HRESULT CL_E_BURN_FAIL = static_cast<HRESULT>(0xEB020B88u);       // E_BURN_FAIL_020B
constexpr HRESULT CL_E_USER_ABORT = static_cast<HRESULT>(0xEB020B8Eu);      // E_USER_ABORT_020B
constexpr HRESULT CL_E_FILE_IO = static_cast<HRESULT>(0xEB020BA6u);         // E_FILE_IO_020B
constexpr HRESULT CL_E_HCM_READ = static_cast<HRESULT>(0xEB020B9Fu);        // E_HCM_READ_020B

// The inquiry record of ICLDrive::GetInquiry: narrow texts in fixed fields, each NUL-terminated
// when shorter than its field, and not terminated when it fills it.
struct CLInquiry {
  char vendor[9];
  char product[17];
  char revision[6];
};
static_assert(offsetof(CLInquiry, vendor) == 0 && offsetof(CLInquiry, product) == 9 &&
              offsetof(CLInquiry, revision) == 26 && sizeof(CLInquiry) == 32);

// ---- interfaces

struct ICLDrive;
struct ICLService;

struct ICLEngine : IUnknown {
  virtual HRESULT ScanDrives(LONG flags) = 0;                                                       // 3
  virtual HRESULT GetDriveCount(LONG* count) = 0;                                                   // 4
  virtual HRESULT Reserved5() = 0;                                                                  // 5
  virtual HRESULT GetDrive(LONG index, ICLDrive** drive) = 0;                                       // 6
  // A drive that reads an ISO image file instead of a disc.
  virtual HRESULT CreateImageDrive(LONG reserved, ULONG kind, const WCHAR* path, ICLDrive** drive) = 0;  // 7
  // A new service object of the class `service`; NULL in *out when there is none.
  virtual HRESULT CreateService(REFGUID service, ICLService** out) = 0;                             // 8

 protected:
  ~ICLEngine() = default;
};

struct ICLDrive : IUnknown {
  virtual HRESULT GetDriveLetter(char* letter) = 0;                     // 3
  virtual HRESULT GetInquiry(CLInquiry* record) = 0;                    // 4
  virtual HRESULT Reserved5() = 0;                                      // 5
  virtual HRESULT Reserved6() = 0;                                      // 6
  virtual HRESULT GetWriteDiscTypes(ULONG* mask) = 0;                   // 7
  virtual HRESULT Reserved8() = 0;                                      // 8
  virtual HRESULT GetDiscType(ULONG* type, LONG reserved1, LONG reserved2) = 0;  // 9
  virtual HRESULT Reserved10() = 0;                                     // 10
  virtual HRESULT LockDrive(LONG lock) = 0;                             // 11: 1 lock, 0 unlock
  virtual HRESULT CtrlTray(LONG eject) = 0;                             // 12: 1 eject, 0 load

 protected:
  ~ICLDrive() = default;
};

// A service works on one drive for one job at a time: attach, mount, start, poll until the poll
// stops answering CL_JOB_RUNNING, then the result.
struct ICLService : IUnknown {
  virtual HRESULT AttachDrive(ICLDrive* drive) = 0;                                          // 3
  virtual HRESULT Reserved4() = 0;                                                           // 4
  virtual HRESULT MountDisc() = 0;                                                           // 5
  // blank: the disc is blank; appendable: it holds data and takes more.
  virtual HRESULT GetDiscInfo(ULONG* type, LONG* blank, LONG reserved1, LONG* appendable, LONG reserved2,
                              LONG reserved3, LONG reserved4) = 0;                           // 6
  virtual HRESULT GetWriteSpeedCount(LONG* count, LONG* speedUnit) = 0;                      // 7
  virtual HRESULT GetWriteSpeed(LONG index, float* speed) = 0;                               // 8
  virtual HRESULT GetCurrentWriteSpeed(float* speed) = 0;                                    // 9
  virtual HRESULT SetWriteSpeed(float speed) = 0;                                            // 10
  virtual HRESULT Start(LONG mode, LONG option, LONG reserved) = 0;                          // 11
  virtual HRESULT Reserved12() = 0;                                                          // 12
  // Waits up to waitMs on the clock, then reports the job's state and progress (0 to 1).
  virtual HRESULT Poll(LONG waitMs, LONG* state, float* progress) = 0;                       // 13
  virtual HRESULT GetResult() = 0;                                                           // 14
  virtual HRESULT EndJob() = 0;                                                              // 15
  virtual HRESULT DetachDrive() = 0;                                                         // 16
  virtual HRESULT Reserved17() = 0;                                                          // 17
  virtual HRESULT Reserved18() = 0;                                                          // 18
  virtual HRESULT Reserved19() = 0;                                                          // 19
  virtual HRESULT Reserved20() = 0;                                                          // 20
  virtual HRESULT Reserved21() = 0;                                                          // 21
  virtual HRESULT Reserved22() = 0;                                                          // 22
  // Checksum jobs: of an open image file (read from its start), of the disc's first sectors.
  virtual HRESULT StartImageChecksum(HANDLE file, LONG option) = 0;                          // 23
  virtual HRESULT Reserved24() = 0;                                                          // 24
  virtual HRESULT StartDiscChecksum(LONG firstSector, LONG sectors, LONG option) = 0;        // 25
  // The 64-bit checksum of the checksum job that ended last.
  virtual ULONGLONG GetChecksum() = 0;                                                       // 26

 protected:
  ~ICLService() = default;
};

// The copy of an image drive to the disc of the attached drive.
struct IDiscCopy : ICLService {
  virtual HRESULT AttachImageDrive(ICLDrive* image) = 0;  // 27
  virtual HRESULT Reserved28() = 0;                       // 28
  virtual HRESULT MountImage() = 0;                       // 29
  virtual HRESULT UnmountImage() = 0;                     // 30
  virtual HRESULT DetachImageDrive() = 0;                 // 31
  // Asks the running copy to stop; it ends with CL_E_USER_ABORT and leaves the disc as it was.
  virtual HRESULT Cancel() = 0;                           // 32

 protected:
  ~IDiscCopy() = default;
};

// Erasing a rewritable disc (started with ICLService::Start).
struct ICLErase : ICLService {
  virtual HRESULT GetDiscStatus(LONG* blank, LONG reserved1, LONG* erasable, LONG reserved2) = 0;  // 27

 protected:
  ~ICLErase() = default;
};
