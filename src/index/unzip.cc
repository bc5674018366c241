/*
 * Unpacks ZIP archives with zlib and refuses those that are damaged or would write outside the
 * destination. Extract does the work: ReadDirectory checks the whole central directory before
 * anything is written, then each entry passes through PrepareTarget for its path and ExtractEntry
 * for its data. UnZipFolder and UnZipFolderBounded run Extract on a worker thread,
 * ExtractZipArchive on the caller's. A failure halfway leaves the files written so far, so callers
 * that need a clean folder collect the created paths and hand them to RemoveCreated.
 */
#include "index/unzip.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace kfp {
namespace {

// Signatures as Le32 reads them: the bytes 50 4B 03 04 in the file give 0x04034B50.
constexpr uint32_t kLocalHeaderSig = 0x04034B50;
constexpr uint32_t kCentralHeaderSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
// The sizes are those of the fixed parts; names, extra fields and comments follow them and are
// measured separately.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint32_t kLocatorSig = 0x07064B50;
constexpr uint32_t kZip64EndSig = 0x06064B50;
constexpr size_t kLocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
// 524288 bytes per read and per inflate output, small enough for the uInt counts zlib takes.
constexpr size_t kIoChunk = 512u << 10;

const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Built byte by byte, so neither alignment nor the machine's byte order matters: 34 12 gives
// 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  // Widened before shifting: a top byte of 0x80 or more shifted by 24 as a plain int would run
  // into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One central directory entry. Once ReadDirectory has stored it, its sizes are the 64-bit ones
// where ZIP64 applies, and local_offset is a true position in the file.
struct Entry {
  std::vector<std::u16string> components;
  std::u16string display;  // for the trace
  bool is_folder = false;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t packed = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;
  bool runnable = false;  // made on Unix with an execute permission
};

// A short read counts as failure, so callers may parse the whole buffer without asking how much
// arrived.
bool ReadAt(File* f, uint64_t offset, void* buf, size_t size) {
  size_t got = 0;
  return f->Seek(static_cast<int64_t>(offset)).ok() && f->Read(buf, size, &got).ok() && got == size;
}

uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// Where the central directory is, as the end records give it.
struct DirectoryPlace {
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // as recorded, before any shift
  uint64_t end = 0;     // where the directory really ends: the first end record
};

// The ZIP64 end record named by the locator just before the classic end
// record at `end_offset`; false when there is none or it is damaged.
bool ReadZip64End(File* f, uint64_t end_offset, DirectoryPlace* place) {
  // Locator and record need 76 bytes in front of the end record; with fewer, the subtractions
  // below would wrap.
  if (end_offset < kLocatorSize + kZip64EndSize) return false;
  const uint64_t locator_at = end_offset - kLocatorSize;
  uint8_t locator[kLocatorSize];
  if (!ReadAt(f, locator_at, locator, sizeof(locator)) || Le32(locator) != kLocatorSig)
    return false;
  // The recorded offset is right unless data was put in front of the
  // archive; the record then usually sits right before the locator.
  uint8_t rec[kZip64EndSize];
  uint64_t at = Le64(locator + 8);
  // The record must fit before the locator, so the last position it may start at is locator_at -
  // 56. A recorded offset beyond that is not even read.
  if (at > locator_at - kZip64EndSize || !ReadAt(f, at, rec, sizeof(rec)) ||
      Le32(rec) != kZip64EndSig) {
    at = locator_at - kZip64EndSize;
    if (!ReadAt(f, at, rec, sizeof(rec)) || Le32(rec) != kZip64EndSig) return false;
  }
  place->count = Le64(rec + 32);
  place->size = Le64(rec + 40);
  place->offset = Le64(rec + 48);
  // The directory ends where this record begins, not at the classic end record; ReadDirectory
  // counts back from here.
  place->end = at;
  return true;
}

// The ZIP64 extended information of a central header's extra field: the
// 8-byte values of those fields the header marks as saturated, in this
// order. False when a marked value is missing.
bool ReadZip64Extra(const uint8_t* extra, size_t len, Entry* e, bool size_marked,
                    bool packed_marked, bool offset_marked) {
  if (!size_marked && !packed_marked && !offset_marked) return true;
  size_t p = 0;
  // p cannot pass len, because each block's length is checked against the rest before p moves on.
  while (len - p >= 4) {
    const uint16_t id = Le16(extra + p);
    const size_t n = Le16(extra + p + 2);
    if (len - p - 4 < n) return false;
    if (id == 0x0001) {
      const uint8_t* v = extra + p + 4;
      size_t left = n;
      // Only marked fields are present, without gaps: if packed size and offset are marked but the
      // size is not, the first 8 bytes are the packed size and the next 8 the offset.
      for (auto [marked, field] : {std::pair<bool, uint64_t*>{size_marked, &e->size},
                                   {packed_marked, &e->packed},
                                   {offset_marked, &e->local_offset}}) {
        if (!marked) continue;
        if (left < 8) return false;
        *field = Le64(v);
        v += 8;
        left -= 8;
      }
      return true;
    }
    p += 4 + n;
  }
  // A field was marked but no ZIP64 block followed, so its real value is unknown.
  return false;
}

// The central directory: every entry, checked against the archive's size.
// Classic and ZIP64 end records; an archive with data in front of it (a
// self-extracting stub) is read where its directory really is, whether or
// not the writer shifted its offsets.
bool ReadDirectory(File* f, uint64_t archive_size, std::vector<Entry>* entries,
                   uint64_t* directory_offset) {
  // The end record is followed by a comment of up to 65535 bytes, so it must start within the last
  // 65557 bytes. Smaller archives are read whole.
  size_t tail =
      static_cast<size_t>(archive_size < kEndSize + 0xFFFF ? archive_size : kEndSize + 0xFFFF);
  if (tail < kEndSize) return false;
  std::vector<uint8_t> buf(tail);
  if (!ReadAt(f, archive_size - tail, buf.data(), tail)) return false;
  // One above the last possible position, because the loop lowers it before use: with a tail of 22
  // bytes it starts at 1 and the only pass looks at 0.
  size_t at = tail - kEndSize + 1;
  bool found = false;
  while (at-- > 0) {
    // The comment length must fit in what is left, which rules out many chance matches of the
    // signature. Searching from the back finds the last record that fits.
    if (Le32(&buf[at]) == kEndSig && at + kEndSize + Le16(&buf[at + 20]) <= tail) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  const uint64_t end_offset = archive_size - tail + at;
  DirectoryPlace place;
  place.count = Le16(&buf[at + 10]);
  place.size = Le32(&buf[at + 12]);
  place.offset = Le32(&buf[at + 16]);
  place.end = end_offset;
  const bool saturated =
      place.count == 0xFFFF || place.size == 0xFFFFFFFFu || place.offset == 0xFFFFFFFFu;
  DirectoryPlace wide;
  // A ZIP64 record is preferred whenever one is found, even if the classic fields are not
  // saturated.
  if (ReadZip64End(f, end_offset, &wide)) {
    place = wide;
  } else if (saturated) {
    return false;  // marked as ZIP64 without its record
  }
  // Keeps the subtraction below from wrapping and bounds the buffer by the archive's real size,
  // whatever the record claims.
  if (place.size > place.end || place.size > SIZE_MAX) return false;
  const uint64_t dir_start = place.end - place.size;
  // Bytes in front of the archive that its offsets do not count.
  if (dir_start < place.offset) return false;
  // With a directory of 200 bytes ending at 1000, it starts at 800. If 700 is recorded, 100 bytes
  // stand in front, and an entry recorded at 50 really lies at 150.
  const uint64_t shift = dir_start - place.offset;
  *directory_offset = dir_start;
  std::vector<uint8_t> dir(static_cast<size_t>(place.size));
  const size_t dir_size = dir.size();
  if (dir_size > 0 && !ReadAt(f, dir_start, dir.data(), dir_size)) return false;
  size_t p = 0;
  for (uint64_t i = 0; i < place.count; ++i) {
    // dir_size - p cannot wrap: p advances only over a header whose full length was found to fit.
    if (dir_size - p < kCentralSize || Le32(&dir[p]) != kCentralHeaderSig) return false;
    const uint8_t* h = &dir[p];
    const uint16_t flags = Le16(h + 8);
    const size_t name_len = Le16(h + 28);
    const size_t extra_len = Le16(h + 30);
    const size_t comment_len = Le16(h + 32);
    if (dir_size - p - kCentralSize < name_len + extra_len + comment_len) return false;
    Entry e;
    e.method = Le16(h + 10);
    e.crc = Le32(h + 16);
    e.packed = Le32(h + 20);
    e.size = Le32(h + 24);
    e.local_offset = Le32(h + 42);
    // Version made by: host 3 is Unix, whose mode is the high half of the
    // external attributes.
    e.runnable = (Le16(h + 4) >> 8) == 3 && ((Le32(h + 38) >> 16) & 0111) != 0;
    if ((flags & 1) != 0) return false;  // encrypted
    // Only stored (0) and deflated (8) entries can be unpacked; one entry of another kind refuses
    // the whole archive.
    if (e.method != 0 && e.method != 8) return false;
    if (!ReadZip64Extra(h + kCentralSize + name_len, extra_len, &e, e.size == 0xFFFFFFFFu,
                        e.packed == 0xFFFFFFFFu, e.local_offset == 0xFFFFFFFFu))
      return false;
    // Compared before the shift is added, as both offsets are in the archive's own counting. The
    // local header must lie wholly before the directory.
    if (e.local_offset > place.offset || place.offset - e.local_offset < kLocalSize) return false;
    e.local_offset += shift;
    std::string raw(reinterpret_cast<const char*>(h + kCentralSize), name_len);
    e.display = FromUtf8(raw);
    // Bit 0x800 marks the name as UTF-8. One refused name refuses the archive, and nothing has
    // been written yet at that point.
    if (!SplitEntryName(raw, (flags & 0x800) != 0, &e.components, &e.is_folder)) {
      Dbg_PrintW(u"Refused archive entry \"%s\": outside the destination\n", e.display.c_str());
      return false;
    }
    entries->push_back(std::move(e));
    p += kCentralSize + name_len + extra_len + comment_len;
  }
  return true;
}

// Also hands back existence and attributes, so PrepareTarget need not ask again. `attributes` has
// a meaning only when *exists is true.
bool IsLink(const std::u16string& path, bool* exists, uint32_t* attributes) {
  *exists = Sys().files->GetAttributes(path, attributes);
  return *exists && (*attributes & kAttrReparsePoint) != 0;
}

// Creates the entry's folders below `root`; *path is the entry's full path.
// Refuses to pass through or write to a link. Folders it makes are added to
// *created when that is given.
bool PrepareTarget(const std::u16string& root, const Entry& e, std::u16string* path,
                   std::vector<std::u16string>* created) {
  std::u16string p = root;
  // Checks every level below the root as it goes, so a link already lying in the destination is
  // found before anything is created behind it.
  for (size_t i = 0; i < e.components.size(); ++i) {
    p += u'\\';
    p += e.components[i];
    bool exists = false;
    uint32_t attrs = 0;
    if (IsLink(p, &exists, &attrs)) {
      Dbg_PrintW(u"Refused archive entry \"%s\": it would be written through a link\n",
                 e.display.c_str());
      return false;
    }
    bool last = i + 1 == e.components.size();
    if (last && !e.is_folder) {
      // An existing file is acceptable and gets overwritten; a folder where the file should go is
      // not.
      if (exists && (attrs & kAttrDirectory) != 0) return false;
      break;
    }
    if (!exists) {
      // If creating fails, the folder may have appeared in the meantime; the attributes are asked
      // again and a folder there is accepted.
      if (Sys().files->CreateDirectory(p).ok()) {
        // Parents are added before what lies in them; RemoveCreated depends on that order.
        if (created != nullptr) created->push_back(p);
      } else if (!(Sys().files->GetAttributes(p, &attrs) && (attrs & kAttrDirectory) != 0)) {
        return false;
      }
    } else if ((attrs & kAttrDirectory) == 0) {
      return false;
    }
  }
  *path = p;
  return true;
}

// True only when the output has exactly the size and CRC the directory gives. On failure after the
// file was opened, the partial output stays on disk.
bool ExtractEntry(File* zip, uint64_t dir_offset, const Entry& e, const std::u16string& path) {
  uint8_t local[kLocalSize];
  if (!ReadAt(zip, e.local_offset, local, sizeof(local)) || Le32(local) != kLocalHeaderSig)
    return false;
  // The name and extra lengths come from the local header, as they may differ from those in the
  // central directory.
  const uint64_t data = e.local_offset + kLocalSize + Le16(local + 26) + Le16(local + 28);
  // The packed data must end before the directory. Testing the start first keeps the subtraction
  // from wrapping.
  if (data > dir_offset || dir_offset - data < e.packed) return false;
  if (e.method == 0 && e.packed != e.size) return false;
  std::unique_ptr<File> out;
  if (!Sys()
           .files->OpenFile(path, FileAccess::kWrite, FileDisposition::kCreateAlways, 0, &out)
           .ok())
    return false;
  if (!zip->Seek(static_cast<int64_t>(data)).ok()) return false;

  std::unique_ptr<uint8_t[]> in(new uint8_t[kIoChunk]);
  std::unique_ptr<uint8_t[]> buf;
  z_stream z;
  memset(&z, 0, sizeof(z));
  if (e.method == 8) {
    buf.reset(new uint8_t[kIoChunk]);
    // Negative window bits select raw deflate: ZIP data has no zlib header or checksum around it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  }
  // Ends the inflate state on each of the returns below. It is set up after inflateInit2, so a
  // failed start is not ended.
  struct EndInflate {
    z_stream* z;
    bool on;
    ~EndInflate() {
      if (on) inflateEnd(z);
    }
  } end{&z, e.method == 8};

  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t left = e.packed, written = 0;
  // Stored entries have no stream end to wait for; starting as finished makes them skip the
  // draining loop.
  bool finished = e.method == 0;
  while (left > 0) {
    size_t want = left < kIoChunk ? static_cast<size_t>(left) : kIoChunk;
    size_t got = 0;
    if (!zip->Read(in.get(), want, &got).ok() || got != want) return false;
    left -= got;
    if (e.method == 0) {
      crc = crc32(crc, in.get(), static_cast<uInt>(got));
      if (!out->Write(in.get(), got).ok()) return false;
      written += got;
      continue;
    }
    if (finished) return false;  // data after the end of the stream
    z.next_in = in.get();
    z.avail_in = static_cast<uInt>(got);
    while (z.avail_in > 0 && !finished) {
      z.next_out = buf.get();
      z.avail_out = static_cast<uInt>(kIoChunk);
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) return false;
      size_t produced = kIoChunk - z.avail_out;
      written += produced;
      // Checked before writing, so no entry puts more on disk than its declared size. The limits
      // in Extract add up declared sizes and hold only because of this.
      if (written > e.size) return false;  // more than the directory promised
      crc = crc32(crc, buf.get(), static_cast<uInt>(produced));
      if (produced > 0 && !out->Write(buf.get(), produced).ok()) return false;
      if (rc == Z_STREAM_END) finished = true;
      else if (produced == 0 && z.avail_in > 0) return false;
    }
  }
  // A deflated stream may still hold output after its last input byte.
  while (!finished) {
    z.next_in = in.get();
    z.avail_in = 0;
    z.next_out = buf.get();
    z.avail_out = static_cast<uInt>(kIoChunk);
    int rc = inflate(&z, Z_FINISH);
    size_t produced = kIoChunk - z.avail_out;
    // Z_BUF_ERROR with output only means that the buffer was filled, so the loop goes on. Without
    // output the stream is cut short: a deflated entry with no packed bytes fails here.
    if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) ||
        (rc != Z_STREAM_END && produced == 0))
      return false;
    written += produced;
    if (written > e.size) return false;
    crc = crc32(crc, buf.get(), static_cast<uInt>(produced));
    if (produced > 0 && !out->Write(buf.get(), produced).ok()) return false;
    finished = rc == Z_STREAM_END;
  }
  // An empty stored entry passes with size 0 and a CRC of 0, the starting value.
  return written == e.size && static_cast<uint32_t>(crc) == e.crc;
}

bool SameName(const std::u16string& a, const std::u16string& b) { return EqualsNoCase(a, b); }

}  // namespace

// Splits an entry name into path parts that stay below the destination. "a/./b//c.txt" gives a, b,
// c.txt and "dir/" gives the folder dir, while "/x", "C:x" and "../x" are refused. On false the
// components may be partly filled and must not be used.
bool SplitEntryName(const std::string& raw, bool utf8, std::vector<std::u16string>* components,
                    bool* is_folder) {
  components->clear();
  std::u16string name;
  if (utf8) {
    name = FromUtf8(raw);
  } else {
    // Names without the UTF-8 flag are read as code page 437: bytes below 0x80 stand for
    // themselves, the table covers 0x80 to 0xFF.
    for (unsigned char c : raw) name += c < 0x80 ? static_cast<char16_t>(c) : kCp437High[c - 0x80];
  }
  if (name.empty()) return false;
  // Done before the checks, so both kinds of slash are caught by the same tests.
  for (char16_t& c : name)
    if (c == u'/') c = u'\\';
  *is_folder = name.back() == u'\\';
  // Absolute, UNC, drive-relative or a stream name.
  if (name[0] == u'\\' || name.find(u':') != std::u16string::npos) return false;
  size_t start = 0;
  // After the last part start is size + 1, which ends the loop. A trailing separator yields one
  // more, empty part, which is skipped.
  while (start <= name.size()) {
    size_t end = name.find(u'\\', start);
    if (end == std::u16string::npos) end = name.size();
    std::u16string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    bool dots_only = true;
    for (char16_t c : part) {
      if (c < 0x20) return false;
      if (c != u'.' && c != u' ') dots_only = false;
    }
    // "..", and names Windows trims down to it ("... ", ".. ").
    if (dots_only) return false;
    components->push_back(part);
  }
  // "./" has no parts but is a folder, namely the destination itself; Extract passes over it. A
  // lone "." is refused.
  return !components->empty() || *is_folder;
}

namespace {

// Returns 1 with *error 0, or 0 with the reason in *error: 2 for a damaged or refused archive or a
// failed write, 4 for too few items afterwards, 5 for exceeded limits.
uint32_t Extract(const std::u16string& zip, const std::u16string& destination,
                 const ZipLimits* limits, std::vector<std::u16string>* created, int* error) {
  *error = 0;
  uint32_t attrs = 0;
  std::unique_ptr<File> file;
  // As with the shell's folder view: an archive or destination that cannot
  // be opened copies nothing, and that is not an error.
  if (!Sys().files->GetAttributes(destination, &attrs) || (attrs & kAttrDirectory) == 0) return 1;
  if (!Sys()
           .files
           ->OpenFile(zip, FileAccess::kRead, FileDisposition::kOpenExisting, kShareRead, &file)
           .ok())
    return 1;
  // PrepareTarget adds its own separators. A destination made only of slashes becomes empty here,
  // which is why the listing below falls back to the original text.
  std::u16string root = destination;
  while (!root.empty() && (root.back() == u'\\' || root.back() == u'/')) root.pop_back();

  std::vector<Entry> entries;
  uint64_t size = 0;
  uint64_t dir_offset = 0;
  bool ok = file->GetSize(&size).ok() && ReadDirectory(file.get(), size, &entries, &dir_offset);
  if (ok && limits != nullptr) {
    uint64_t total = 0;
    // The sum stops at UINT64_MAX instead of wrapping, so huge declared sizes cannot add up to a
    // small total that passes the limit.
    for (const Entry& e : entries)
      total += e.size < UINT64_MAX - total ? e.size : UINT64_MAX - total;
    if (entries.size() > limits->max_entries || total > limits->max_total_bytes) {
      Dbg_Print("Archive refused: %u entries, %llu bytes (at most %u, %llu)\n",
                static_cast<unsigned>(entries.size()), static_cast<unsigned long long>(total),
                static_cast<unsigned>(limits->max_entries),
                static_cast<unsigned long long>(limits->max_total_bytes));
      *error = 5;
      return 0;
    }
  }
  if (ok) {
    for (const Entry& e : entries) {
      std::u16string path;
      if (e.components.empty()) continue;
      if (!PrepareTarget(root, e, &path, created)) {
        ok = false;
        break;
      }
      // Noted before the data is written, so that a half-written file is in the list too. A file
      // that was there before and is overwritten is listed as well, and RemoveCreated would delete
      // it.
      if (!e.is_folder && created != nullptr) created->push_back(path);
      if (!e.is_folder && !ExtractEntry(file.get(), dir_offset, e, path)) {
        Dbg_PrintW(u"Can't extract archive entry \"%s\"\n", e.display.c_str());
        ok = false;
        break;
      }
      // ExtractEntry has closed the file by now, so the attribute is set on the finished file.
      if (!e.is_folder && e.runnable) {
        uint32_t attributes = 0;
        if (Sys().files->GetAttributes(path, &attributes))
          Sys().files->SetAttributes(path, attributes | kAttrRunnable);
      }
    }
  }
  if (!ok) {
    *error = 2;
    return 0;
  }
  // The root's items: each top-level name once.
  std::vector<std::u16string> top;
  for (const Entry& e : entries) {
    if (e.components.empty()) continue;
    bool seen = false;
    // Compared without regard to case: "Docs/a" and "docs/b" share one folder and must count once.
    for (const auto& t : top) seen = seen || SameName(t, e.components[0]);
    if (!seen) top.push_back(e.components[0]);
  }
  std::vector<DirEntry> present;
  if (!Sys().files->ListDirectory(root.empty() ? destination : root, &present).ok()) return 1;
  // A count only, not a comparison of names: three top-level names but two items present is an
  // error, while other files in the destination can hide a missing one.
  if (present.size() < top.size()) {
    *error = 4;
    return 0;
  }
  return 1;
}

// UnZipFolder's worker thread around Extract.
uint32_t RunExtraction(const char16_t* zip, const char16_t* destination, const ZipLimits* limits,
                       std::vector<std::u16string>* created) {
  // The worker uses these copies and the other locals by reference. That holds because the join
  // below comes before the function returns.
  std::u16string z = zip != nullptr ? zip : u"";
  std::u16string d = destination != nullptr ? destination : u"";
  uint32_t result = 0;
  try {
    std::thread worker([&] {
      Dbg_PrintW(u"_UnZipFolder thread - zip file \"%s\", wcslen=%d", z.c_str(),
                 static_cast<int>(z.size()));
      Dbg_PrintW(u"_UnZipFolder thread - destination \"%s\", wcslen=%d", d.c_str(),
                 static_cast<int>(d.size()));
      int error = 0;
      // An exception leaving a thread's function would end the process, so it is caught here and
      // turned into an error number.
      try {
        result = Extract(z, d, limits, created, &error);
      } catch (...) {
        error = 2;  // out of memory
      }
      if (error != 0) {
        Dbg_Print("UpZipFolder failed : %d\n", error);
        result = 0;
      }
    });
    worker.join();
  } catch (const std::system_error&) {
    // Reached when the thread could not be started; nothing has been unpacked then.
    Dbg_Print("Failed to create a thread to unzip folder!\n");
    return 0;
  }
  return result;
}

}  // namespace

// Runs on the calling thread, without limits and without a list of created paths. The caller gets
// the error number itself, and exceptions such as running out of memory reach it too.
uint32_t ExtractZipArchive(const std::u16string& zip, const std::u16string& destination,
                           int* error) {
  return Extract(zip, destination, nullptr, nullptr, error);
}

uint32_t UnZipFolder(const char16_t* zip, const char16_t* destination) {
  return RunExtraction(zip, destination, nullptr, nullptr);
}

uint32_t UnZipFolderBounded(const char16_t* zip, const char16_t* destination,
                            const ZipLimits& limits, std::vector<std::u16string>* created) {
  return RunExtraction(zip, destination, &limits, created);
}

void RemoveCreated(const std::vector<std::u16string>& created) {
  // Backwards, so that a folder's contents go before the folder, which has to be empty to be
  // removed.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    uint32_t attrs = 0;
    // Paths that were listed but never came into being are passed over.
    if (!Sys().files->GetAttributes(*it, &attrs)) continue;
    // A link is deleted as an item in itself, even when it points to a folder.
    if ((attrs & kAttrDirectory) != 0 && (attrs & kAttrReparsePoint) == 0)
      Sys().files->RemoveDirectory(*it);
    else Sys().files->DeleteFile(*it);
  }
}

}  // namespace kfp
