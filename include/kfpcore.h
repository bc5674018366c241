/* kfpcore.h - public interface of the update engine.
 *
 * One header for C and C++ callers on Windows (kfpcore.dll, 32-bit) and
 * Linux (libkfpcore.so). Records are byte-exact: callers are built against
 * these offsets, and the static checks at the end of this file hold them.
 * Every text is UTF-16 and terminated inside its array.
 *
 * Threads and processes. One update run at a time on the machine: Update
 * and KeepUpdate take the single-instance guard (two named mutexes), and
 * a second run, in another thread or another process, is refused with
 * KFP_ERR_RUNNING_THIS_SESSION or KFP_ERR_RUNNING_OTHER_SESSION without
 * touching the first. Inside one process the exports that read or write
 * the module's item lists, the session or the run's state (the catalogue
 * queries, Update, KeepUpdate, IsUpdating, KfpClean, the pre-index exports,
 * UpdateBIOS_UEFI) run one at a time; a call waits for the one before it,
 * except for the download and install stages of a run, beside which
 * another thread may call:
 *   - CancelUpdate, IsUpdating (1 while the run is live), the history
 *     readers (GetLogCount, GetLogItem), and the exports that touch no
 *     run state (version, identity and inventory queries, the trace);
 *   - any other export, which then answers as for a running update and
 *     leaves the run alone: the catalogue queries but the notifier's return
 *     KFP_ERR_RUN_PENDING with *size 0 (ValidateUpgradableItems filters as
 *     usual); Update and KeepUpdate are refused by the guard (Update without
 *     records still returns KFP_ERR_BAD_ARGUMENT); KfpClean returns 1 and
 *     cleans nothing; UpdateBIOS_UEFI returns 0.
 * A run of another process counts as live too: then the queries above,
 * KfpClean and the library's unload leave its download folder, session,
 * updating mark, progress values and restart task alone. The index and
 * pre-index files are taken by one thread of the machine at a time; a
 * second one waits for the first.
 */
#ifndef KFPCORE_H_
#define KFPCORE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define KFPAPI __cdecl
#else
#define KFPAPI
#endif

#if defined(KFPCORE_BUILDING) && !defined(_WIN32)
#define KFPEXPORT __attribute__((visibility("default")))
#else
#define KFPEXPORT
#endif

#ifdef __cplusplus
typedef char16_t KFP_WCHAR;
extern "C" {
#else
typedef uint16_t KFP_WCHAR;
#endif

/* ---- Return codes: one 32-bit space for every export ---------------- */
#define KFP_OK 0x00000001u
#define KFP_PREIDX_DOWNLOADED 0x00000006u
#define KFP_CANCELLED 0x00000008u
#define KFP_NO_ITEMS 0x00000010u
#define KFP_ERR_GENERAL 0x70001000u
#define KFP_ERR_BUFFER_TOO_SMALL 0x70001001u
#define KFP_ERR_DEPENDENCY_MISSING 0x70001002u
#define KFP_ERR_FLASH_TOOL_MISSING 0x70001003u
#define KFP_ERR_INDEX_FETCH 0x70001004u
#define KFP_ERR_BAD_ARGUMENT 0x70001005u
#define KFP_ERR_RUN_PENDING 0x70001006u
#define KFP_ERR_ITEM_NOT_IN_LIST 0x70001007u
#define KFP_ERR_SELFUPDATE_NOT_SELECTED 0x70001008u
#define KFP_ERR_RUNNING_THIS_SESSION 0x70001009u
#define KFP_ERR_RUNNING_OTHER_SESSION 0x70001010u
#define KFP_ERR_DISK_FULL 0x70001011u
#define KFP_ERR_EMPTY_DESTPATH 0x70001012u
#define KFP_ERR_BATTERY_LOW 0x70001013u
#define KFP_ERR_PACKAGE_SIGNATURE 0x70001015u
#define KFP_ERR_INDEX_UNWRAP 0x70001016u

/* ---- Download states of an HTTP download session -------------------- */
#define HTTPDOWNLOAD_STARTED 0x00000001u
#define HTTPDOWNLOAD_CONNECTED 0x00000003u
#define HTTPDOWNLOAD_RECEIVING 0x00000004u
#define HTTPDOWNLOAD_PROGRESS 0x00000005u /* event code only */
#define HTTPDOWNLOAD_COMPLETED 0x00000006u
#define HTTPDOWNLOAD_ERROR_BAD_URL 0x80000001u
#define HTTPDOWNLOAD_ERROR_THREAD 0x80000002u
#define HTTPDOWNLOAD_ERROR_OPEN 0x80000003u
#define HTTPDOWNLOAD_ERROR_CONNECT 0x80000004u
#define HTTPDOWNLOAD_ERROR_CALLBACK 0x80000005u
#define HTTPDOWNLOAD_ERROR_REQUEST 0x80000006u
#define HTTPDOWNLOAD_ERROR_STATUS 0x80000007u
#define HTTPDOWNLOAD_ERROR_ABORTED 0x80000008u
#define HTTPDOWNLOAD_ERROR_CREATE_FILE 0x80000010u
#define HTTPDOWNLOAD_ERROR_WRITE 0x80000011u
#define HTTPDOWNLOAD_ERROR_ARGUMENT 0x80000012u
#define HTTPDOWNLOAD_ERROR_NO_DATA 0x80000014u
#define HTTPDOWNLOAD_ERROR_INCOMPLETE 0x80000015u

/* ---- Item types ------------------------------------------------------ */
#define KFP_TYPE_BIOS 1
#define KFP_TYPE_DRIVER 2
#define KFP_TYPE_AP 3
#define KFP_TYPE_HOTFIX 4

/* ---- Records --------------------------------------------------------- */

/* One update item (77032 bytes). */
typedef struct SWITEM {
  uint8_t Type;                /*     0 */
  uint8_t Severity;            /*     1 */
  uint8_t Reserved1[2];        /*     2 */
  uint32_t Index;              /*     4 */
  KFP_WCHAR Name[256];         /*     8 */
  KFP_WCHAR Version[64];       /*   520 */
  KFP_WCHAR Description[4096]; /*   648 */
  uint32_t Size;               /*  8840 */
  uint32_t Dependency[5];      /*  8844 */
  uint8_t Reserved2[60];       /*  8864 */
  KFP_WCHAR DestPath[1024];    /*  8924 */
  uint32_t ReleaseDate;        /* 10972 */
  KFP_WCHAR HWID[128][256];    /* 10976 */
  KFP_WCHAR Title[256];        /* 76512 */
  uint32_t SpecialItem;        /* 77024 */
  uint32_t SpecialItem2;       /* 77028 */
} SWITEM;

/* One installed application (1424 bytes). */
typedef struct INSTALLED_AP {
  KFP_WCHAR DisplayName[100];     /*   0 */
  KFP_WCHAR DisplayVersion[100];  /* 200 */
  KFP_WCHAR RegistryKey[256];     /* 400 */
  KFP_WCHAR UninstallString[256]; /* 912 */
} INSTALLED_AP;

/* One installed hotfix (600 bytes). */
typedef struct INSTALLED_HOTFIX {
  KFP_WCHAR RegistryKey[100];    /*   0 */
  KFP_WCHAR DisplayName[100];    /* 200 */
  KFP_WCHAR DisplayVersion[100]; /* 400 */
} INSTALLED_HOTFIX;

/* One present device (872 bytes). */
typedef struct SYSTEM_HWID {
  KFP_WCHAR HardwareID[256];    /*   0: multi-string, double-NUL end */
  KFP_WCHAR DriverVersion[100]; /* 512 */
  KFP_WCHAR DriverDate[30];     /* 712 */
  KFP_WCHAR ProviderName[50];   /* 772 */
} SYSTEM_HWID;

/* One history entry (1168 bytes). */
typedef struct LOG_ITEM {
  uint8_t Type;               /*    0: 255 when the entry has none */
  uint8_t Reserved1[3];       /*    1 */
  uint32_t Success;           /*    4 */
  KFP_WCHAR Name[256];        /*    8 */
  KFP_WCHAR Description[256]; /*  520 */
  uint32_t Time;              /* 1032 */
  KFP_WCHAR Version[64];      /* 1036 */
  uint8_t Severity;           /* 1164 */
  uint8_t Reserved2[3];       /* 1165 */
} LOG_ITEM;

/* The firmware identity of the machine (1672 bytes). Narrow text is in
 * the ANSI code page. */
typedef struct MACHINE_IDENTITY {
  char SystemManufacturer[256];  /*    0 */
  char SystemSerialNumber[256];  /*  256 */
  KFP_WCHAR Type1Model[64];      /*  512 */
  char Type1ModelA[64];          /*  640 */
  char BoardManufacturer[256];   /*  704 */
  char BoardSerialNumber[256];   /*  960 */
  KFP_WCHAR Type2Model[64];      /* 1216 */
  char Type2ModelA[64];          /* 1344 */
  KFP_WCHAR BiosVersion[128];    /* 1408 */
  uint32_t AcpiInterfacePresent; /* 1664 */
  uint8_t EnclosureKind;         /* 1668: 0 NB, 1 AIO, 2 DT */
  uint8_t Reserved[3];           /* 1669 */
} MACHINE_IDENTITY;

/* A growable array of records, the list type of the inventory exports.
 *
 * The caller owns the storage and says how to grow it: the module empties
 * the list (Count = 0) and appends records of ItemSize bytes at Items; when
 * Count reaches Capacity it calls Grow(list, needed), which must make room
 * for at least `needed` records (keeping the first Count), update Items and
 * Capacity and return nonzero, or return 0 to refuse, which ends the filling.
 * Grow may be null for a fixed buffer. ItemSize must be the record's size.
 * C++ callers can use KfpList<T> below, which grows a std::vector. */
typedef struct KFP_ARRAY KFP_ARRAY;
typedef int(KFPAPI* KFP_ARRAY_GROW)(KFP_ARRAY* list, uint32_t needed);
struct KFP_ARRAY {
  void* Items;
  KFP_ARRAY_GROW Grow;
  void* Context; /* the caller's, untouched by the module */
  uint32_t Count;
  uint32_t Capacity;
  uint32_t ItemSize;
};

/* Trigger settings of SetTrigger. Durations are XML durations ("PT60S"). */
typedef struct TRIGGER_INFO {
  int32_t bEnabled;             /* the logon trigger is enabled (low 16 bits) */
  const KFP_WCHAR* wszDelay;    /* delay of the logon trigger */
  int32_t bRepeat;              /* 1: repeat at wszInterval; nonzero: the notifier's task */
  const KFP_WCHAR* wszInterval; /* repetition interval */
} TRIGGER_INFO;

/* Progress callback of an update run: display name, percent. */
typedef void(KFPAPI* KFP_PROGRESS_CALLBACK)(const KFP_WCHAR* name, int percent);

/* ---- Exports --------------------------------------------------------- */

/* Module frame */
KFPEXPORT void KFPAPI DoNothingWhenExiting(void);

/* Scheduled tasks. SetTrigger stores blMode; with either flag nonzero or
 * no record it schedules nothing and returns the length in characters of
 * the quoted action path; otherwise it schedules "Patch Notifier"
 * (bRepeat nonzero) or "KELO Fleet Patch" and returns 1 when registered,
 * 0 when not. */
KFPEXPORT uint32_t KFPAPI SetTrigger(int32_t blMode, int32_t bFlag1, int32_t bFlag2,
                                     const TRIGGER_INFO* info);

/* Housekeeping */
KFPEXPORT void KFPAPI Fs_RemoveFolder(const KFP_WCHAR* folder);

/* Machine identity and version comparison */
KFPEXPORT int KFPAPI GetSystemInformation(MACHINE_IDENTITY* identity);
KFPEXPORT int KFPAPI CompareItemByVersion(const KFP_WCHAR* current, const KFP_WCHAR* newer);
KFPEXPORT int KFPAPI CompareHWID(const KFP_WCHAR* device_id, const KFP_WCHAR* catalogue_id);

/* Support check and environment probes. IsSupported and
 * IsSupportedForPatchNotifier return 1 for one of the maker's machines and
 * copy the model name (cut to capacity - 1 characters); before the first
 * success they need a buffer and a nonzero capacity. GetMachineInfo copies
 * up to each capacity of records and leaves the rest of each array as it
 * was (pass zeroed arrays). GetAllInstalledApp takes the buffer's size in
 * bytes: KFP_ERR_BUFFER_TOO_SMALL with *size unchanged when it is below
 * count x 1424, else *size = count x 1424 and KFP_OK. GetVersionString
 * returns a text held by the module. CheckIfSecialItemsExist (spelled so)
 * returns 1 once per appearance of the kfpspecial flag file, with *flag2 set;
 * *flag1 is reserved and set to 0. */
KFPEXPORT int KFPAPI IsSupported(KFP_WCHAR* model, uint32_t capacity);
KFPEXPORT int KFPAPI IsSupportedForPatchNotifier(KFP_WCHAR* model, uint32_t capacity);
KFPEXPORT void KFPAPI GetMachineInfo(SYSTEM_HWID* devices, uint32_t device_capacity,
                                     INSTALLED_AP* apps, uint32_t app_capacity,
                                     INSTALLED_HOTFIX* hotfixes, uint32_t hotfix_capacity);
KFPEXPORT uint32_t KFPAPI GetAllInstalledApp(INSTALLED_AP* buffer, uint32_t* size);
KFPEXPORT const KFP_WCHAR* KFPAPI GetVersionString(void);
KFPEXPORT void KFPAPI GetVersionString2(KFP_WCHAR* buffer, uint32_t capacity);
KFPEXPORT int KFPAPI IsMetroMode(void);
KFPEXPORT void KFPAPI ShowMainUI(void);
KFPEXPORT int KFPAPI CheckIfForegroundAppsExist(void);
KFPEXPORT int KFPAPI CheckIfInFullScreenMode(void);
KFPEXPORT int KFPAPI CheckIfSecialItemsExist(int32_t* flag1, int32_t* flag2);

/* Installed software, hotfixes and devices. Each enumeration takes a
 * KFP_ARRAY of the named record and returns 1 (EnumerateSystemHWID: 0 when
 * the device walk failed part way), KFP_ERR_BAD_ARGUMENT for a missing list
 * or a wrong ItemSize. The version getters clear `size` bytes of `dest` and
 * leave a version there, or nothing when none is installed; `dest` holds
 * size / 2 UTF-16 units, and a size below 2 leaves it untouched.
 * GetDriverVersion takes the catalogue item's list of SYSTEM_HWID records
 * (one hardware ID each); a list whose Count exceeds its Capacity is
 * refused and matches nothing. */
KFPEXPORT uint32_t KFPAPI EnumerateInstalledAP(KFP_ARRAY* list);
KFPEXPORT uint32_t KFPAPI EnumerateInstalledHotfix(KFP_ARRAY* list);
KFPEXPORT uint32_t KFPAPI EnumerateSystemHWID(KFP_ARRAY* list);
KFPEXPORT void KFPAPI GetAPVersionStringFromUninstallKey(const KFP_WCHAR* name, KFP_WCHAR* dest,
                                                         uint32_t size);
KFPEXPORT void KFPAPI GetAPVersionStringByAssistant(const KFP_WCHAR* path, KFP_WCHAR* dest,
                                                    uint32_t size);
KFPEXPORT void KFPAPI GetHotfixVersionString(const KFP_WCHAR* name, KFP_WCHAR* dest, uint32_t size);
KFPEXPORT void KFPAPI GetDriverVersion(const KFP_ARRAY* item_ids, KFP_WCHAR* dest, uint32_t size);

/* Archive extraction: 1 on success, 0 on failure. */
KFPEXPORT uint32_t KFPAPI UnZipFolder(const KFP_WCHAR* zip, const KFP_WCHAR* destination);

/* Records in GDPR.log (data folder) that the privacy notice was shown now.
 * The result carries no meaning. */
KFPEXPORT int KFPAPI LogGDPR(void);

/* History log (log.xml in the data folder). GetLogCount: the number of
 * entries, 0 without a readable log. GetLogItem: KFP_OK with the entry at
 * `index` (0 to count - 1), KFP_ERR_BAD_ARGUMENT for a null record,
 * KFP_ERR_GENERAL when there is no such entry. ClearLogs: nonzero when the
 * log was deleted, 0 when the deletion failed, -1 when there is no log to
 * open. WriteLogForPatchNotifier appends one line to the journal; its
 * result carries no meaning. */
KFPEXPORT uint32_t KFPAPI GetLogCount(void);
KFPEXPORT uint32_t KFPAPI GetLogItem(uint32_t index, LOG_ITEM* item);
KFPEXPORT int32_t KFPAPI ClearLogs(void);
KFPEXPORT int KFPAPI WriteLogForPatchNotifier(const char* text);
/* Clean-up. KfpClean removes the download folder unless a saved run
 * (process.xml) is pending, clears the updating mark and this process's
 * run state and returns 1; while a run is live (see the top of this file)
 * it leaves everything and returns 1. KfpDelete deletes the
 * interactive program's settings files debug.par, autocheck.par and
 * autoupdate.par. UninstallHelper removes the client's folders and the
 * notifier's tasks; its argument is ignored and it returns 0. */
KFPEXPORT uint32_t KFPAPI KfpClean(void);
KFPEXPORT void KFPAPI KfpDelete(void);
KFPEXPORT int KFPAPI UninstallHelper(void* ignored);

/* Pre-index (the first argument is not used). DownloadPreIdxFile: 6 when a
 * pre-index arrived (under the board's model first, whose name is then the
 * model name; else under the system's), 1 when none could be fetched.
 * ParsePreIdxFile: 1, or 0 when it failed its checks or says "only the
 * pre-index". CompareRT: 1 when the kept index has the pre-index's release
 * tag, 0 when it differs or there is no kept index. */
KFPEXPORT uint32_t KFPAPI DownloadPreIdxFile(const KFP_WCHAR* ignored, int32_t blMode);
KFPEXPORT uint32_t KFPAPI ParsePreIdxFile(const KFP_WCHAR* ignored, int32_t blMode);
KFPEXPORT uint32_t KFPAPI CompareRT(const KFP_WCHAR* ignored, int32_t blMode);
/* BIOS update. After Update or KeepUpdate returned a code with bit 0x100,
 * flashes the staged BIOS image through the flash tool and arranges the
 * start after the restart: 1 when the tool reported success, 0 otherwise,
 * and 0 at once (no tool started) when nothing was staged in this process. */
KFPEXPORT int KFPAPI UpdateBIOS_UEFI(void);

/* Catalogue queries. The two-call protocol: a first call (usually with no
 * buffer and *size 0) fetches and filters the catalogue, sets *size to
 * count x sizeof(SWITEM) and returns KFP_ERR_BUFFER_TOO_SMALL when that is
 * more than the caller's size (KFP_OK otherwise), KFP_NO_ITEMS with *size 0
 * when nothing applies; the second call with a buffer copies the held
 * records (at most *size bytes) and returns KFP_OK. GetUpgradableItems2 and
 * GetAllUpgradableItems map retrieval failures to KFP_NO_ITEMS,
 * KFP_ERR_INDEX_FETCH or KFP_ERR_DISK_FULL; GetUpgradableItemsForPatchNotifier
 * returns them as they are (download states 0x800000xx, 0x70001016).
 * KFP_ERR_RUN_PENDING (with *size 0) while an interrupted run waits for
 * KeepUpdate. GetUpgradableItemsForCheckButton: a first call returns KFP_OK
 * without items when the pre-index cannot be had or says so.
 * GetAllUpgradableItems writes straight into the caller's buffer.
 * ValidateUpgradableItems re-filters the caller's records in place and sets
 * *size to what remains. */
KFPEXPORT uint32_t KFPAPI GetUpgradableItems(int32_t blMode, SWITEM* buffer, uint32_t* size);
KFPEXPORT uint32_t KFPAPI GetUpgradableItems2(int32_t blMode, SWITEM* buffer, uint32_t* size,
                                              int32_t force);
KFPEXPORT uint32_t KFPAPI GetUpgradableItemsForCheckButton(int32_t blMode, SWITEM* buffer,
                                                           uint32_t* size);
KFPEXPORT uint32_t KFPAPI GetAllUpgradableItems(int32_t blMode, SWITEM* buffer, uint32_t* size);
KFPEXPORT uint32_t KFPAPI GetUpgradableItemsForPatchNotifier(int32_t blMode, SWITEM* buffer,
                                                             uint32_t* size, int32_t* special,
                                                             int32_t* special2, int32_t force);
KFPEXPORT uint32_t KFPAPI ValidateUpgradableItems(SWITEM* buffer, uint32_t* size);

/* Run state. IsUpdating: 1 while a run is active in this process or a
 * verified interrupted run is pending, else 0. CancelUpdate asks a running
 * run to stop at its next check and returns at once; it may be called from
 * any thread at any time. */
KFPEXPORT int KFPAPI IsUpdating(void);
KFPEXPORT void KFPAPI CancelUpdate(void);

/* Update runs. Update: Type 0 download and install, 1 download only (the
 * records' DestPath receive the package paths), 2 install the packages of an
 * earlier download, 3 as 0; cbBuffer is the size in bytes of the selected
 * records. KFP_ERR_BAD_ARGUMENT (and the busy mark cleared) for no records,
 * a cbBuffer of 0 or not a whole number of records, a Type above 3, and
 * with Type 2 a DestPath that is not a file directly in the item's package
 * folder (Temp\<Index> of the data folder, as Type 1 hands it back).
 * KeepUpdate resumes the run a restart interrupted. Both return the
 * run's result (1, 2, 4, 8, 0x20, 0x100, with 0x40 when an item was
 * installed and 0x80 when one failed), KFP_NO_ITEMS, or a KFP_ERR_ code. */
KFPEXPORT uint32_t KFPAPI Update(uint32_t Type, int32_t blMode, SWITEM* items, uint32_t cbBuffer,
                                 KFP_PROGRESS_CALLBACK download_progress,
                                 KFP_PROGRESS_CALLBACK install_progress);
KFPEXPORT uint32_t KFPAPI KeepUpdate(KFP_PROGRESS_CALLBACK install_progress);
/* Command execution: expands the command's environment variables, splits
 * it at its separator ("%%%", else "@@@", else "%%") into program and
 * parameters, starts it hidden from `directory` and waits for it to end
 * while dispatching the caller's window messages. `milliseconds` is only
 * traced. 1 when it was started (and has ended), 0 when it could not be
 * started. */
KFPEXPORT int KFPAPI Proc_RunAndWaitTimeout(const KFP_WCHAR* directory, const KFP_WCHAR* command,
                                            uint32_t milliseconds);

#ifdef __cplusplus
} /* extern "C" */

#include <vector>

/* A KFP_ARRAY over a std::vector<T>: pass list() to an enumeration, then
 * read the records through size(), operator[] or begin()/end(). Neither
 * copyable nor movable: the array points back at this object. */
template <typename T>
class KfpList {
 public:
  KfpList() {
    raw_.Items = nullptr;
    raw_.Grow = &KfpList::GrowList;
    raw_.Context = this;
    raw_.Count = 0;
    raw_.Capacity = 0;
    raw_.ItemSize = sizeof(T);
  }
  KfpList(const KfpList&) = delete;
  KfpList& operator=(const KfpList&) = delete;

  KFP_ARRAY* list() { return &raw_; }
  const KFP_ARRAY* list() const { return &raw_; }
  size_t size() const { return raw_.Count; }
  bool empty() const { return raw_.Count == 0; }
  const T& operator[](size_t i) const { return store_[i]; }
  T& operator[](size_t i) { return store_[i]; }
  const T* begin() const { return store_.data(); }
  const T* end() const { return store_.data() + raw_.Count; }
  /* Appends a record (for lists handed in, as GetDriverVersion takes). */
  void push_back(const T& item) {
    if (raw_.Count == store_.size() && !Reserve(raw_.Count + 1)) return;
    store_[raw_.Count++] = item;
  }

 private:
  bool Reserve(size_t needed) {
    try {
      size_t n = store_.size() * 2;
      store_.resize(n < needed ? needed : n);
    } catch (...) {
      return false;
    }
    raw_.Items = store_.data();
    raw_.Capacity = static_cast<uint32_t>(store_.size());
    return true;
  }
  static int KFPAPI GrowList(KFP_ARRAY* list, uint32_t needed) {
    return static_cast<KfpList*>(list->Context)->Reserve(needed) ? 1 : 0;
  }

  KFP_ARRAY raw_;
  std::vector<T> store_;
};
#endif

/* ---- Layout checks ----------------------------------------------------- */
#ifdef __cplusplus
#define KFP_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KFP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#define KFP_CHECK_OFFSET(T, f, o) KFP_STATIC_ASSERT(offsetof(T, f) == (o), #T "." #f " offset")
#define KFP_CHECK_SIZE(T, s) KFP_STATIC_ASSERT(sizeof(T) == (s), #T " size")

KFP_CHECK_SIZE(KFP_WCHAR, 2);
KFP_CHECK_SIZE(SWITEM, 77032);
KFP_CHECK_OFFSET(SWITEM, Type, 0);
KFP_CHECK_OFFSET(SWITEM, Severity, 1);
KFP_CHECK_OFFSET(SWITEM, Reserved1, 2);
KFP_CHECK_OFFSET(SWITEM, Index, 4);
KFP_CHECK_OFFSET(SWITEM, Name, 8);
KFP_CHECK_OFFSET(SWITEM, Version, 520);
KFP_CHECK_OFFSET(SWITEM, Description, 648);
KFP_CHECK_OFFSET(SWITEM, Size, 8840);
KFP_CHECK_OFFSET(SWITEM, Dependency, 8844);
KFP_CHECK_OFFSET(SWITEM, Reserved2, 8864);
KFP_CHECK_OFFSET(SWITEM, DestPath, 8924);
KFP_CHECK_OFFSET(SWITEM, ReleaseDate, 10972);
KFP_CHECK_OFFSET(SWITEM, HWID, 10976);
KFP_CHECK_OFFSET(SWITEM, Title, 76512);
KFP_CHECK_OFFSET(SWITEM, SpecialItem, 77024);
KFP_CHECK_OFFSET(SWITEM, SpecialItem2, 77028);

KFP_CHECK_SIZE(INSTALLED_AP, 1424);
KFP_CHECK_OFFSET(INSTALLED_AP, DisplayName, 0);
KFP_CHECK_OFFSET(INSTALLED_AP, DisplayVersion, 200);
KFP_CHECK_OFFSET(INSTALLED_AP, RegistryKey, 400);
KFP_CHECK_OFFSET(INSTALLED_AP, UninstallString, 912);

KFP_CHECK_SIZE(INSTALLED_HOTFIX, 600);
KFP_CHECK_OFFSET(INSTALLED_HOTFIX, RegistryKey, 0);
KFP_CHECK_OFFSET(INSTALLED_HOTFIX, DisplayName, 200);
KFP_CHECK_OFFSET(INSTALLED_HOTFIX, DisplayVersion, 400);

KFP_CHECK_SIZE(SYSTEM_HWID, 872);
KFP_CHECK_OFFSET(SYSTEM_HWID, HardwareID, 0);
KFP_CHECK_OFFSET(SYSTEM_HWID, DriverVersion, 512);
KFP_CHECK_OFFSET(SYSTEM_HWID, DriverDate, 712);
KFP_CHECK_OFFSET(SYSTEM_HWID, ProviderName, 772);

KFP_CHECK_OFFSET(KFP_ARRAY, Items, 0);
KFP_CHECK_OFFSET(KFP_ARRAY, Count, 3 * sizeof(void*));
KFP_CHECK_OFFSET(KFP_ARRAY, Capacity, 3 * sizeof(void*) + 4);
KFP_CHECK_OFFSET(KFP_ARRAY, ItemSize, 3 * sizeof(void*) + 8);

KFP_CHECK_SIZE(TRIGGER_INFO, 4 * sizeof(void*));
KFP_CHECK_OFFSET(TRIGGER_INFO, bEnabled, 0);
KFP_CHECK_OFFSET(TRIGGER_INFO, wszDelay, sizeof(void*));
KFP_CHECK_OFFSET(TRIGGER_INFO, bRepeat, 2 * sizeof(void*));
KFP_CHECK_OFFSET(TRIGGER_INFO, wszInterval, 3 * sizeof(void*));
#if defined(_WIN32) && !defined(_WIN64)
KFP_CHECK_SIZE(TRIGGER_INFO, 16);
KFP_CHECK_OFFSET(TRIGGER_INFO, wszDelay, 4);
KFP_CHECK_OFFSET(TRIGGER_INFO, bRepeat, 8);
KFP_CHECK_OFFSET(TRIGGER_INFO, wszInterval, 12);
#endif

KFP_CHECK_SIZE(LOG_ITEM, 1168);
KFP_CHECK_OFFSET(LOG_ITEM, Type, 0);
KFP_CHECK_OFFSET(LOG_ITEM, Reserved1, 1);
KFP_CHECK_OFFSET(LOG_ITEM, Success, 4);
KFP_CHECK_OFFSET(LOG_ITEM, Name, 8);
KFP_CHECK_OFFSET(LOG_ITEM, Description, 520);
KFP_CHECK_OFFSET(LOG_ITEM, Time, 1032);
KFP_CHECK_OFFSET(LOG_ITEM, Version, 1036);
KFP_CHECK_OFFSET(LOG_ITEM, Severity, 1164);
KFP_CHECK_OFFSET(LOG_ITEM, Reserved2, 1165);

KFP_CHECK_SIZE(MACHINE_IDENTITY, 1672);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, SystemManufacturer, 0);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, SystemSerialNumber, 256);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, Type1Model, 512);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, Type1ModelA, 640);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, BoardManufacturer, 704);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, BoardSerialNumber, 960);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, Type2Model, 1216);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, Type2ModelA, 1344);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, BiosVersion, 1408);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, AcpiInterfacePresent, 1664);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, EnclosureKind, 1668);
KFP_CHECK_OFFSET(MACHINE_IDENTITY, Reserved, 1669);

#endif /* KFPCORE_H_ */
