#include "catalogue/device_index.h"

#include <algorithm>

#include "base/text.h"

namespace kfp {
namespace {

constexpr size_t kPiece = 3;

uint64_t PieceAt(const char16_t* p) {
  return (static_cast<uint64_t>(p[0]) << 32) | (static_cast<uint64_t>(p[1]) << 16) | p[2];
}

bool HasAmpersand(const char16_t* p) { return p[0] == u'&' || p[1] == u'&' || p[2] == u'&'; }

uint64_t Hash(uint64_t piece) { return (piece * 0x9E3779B97F4A7C15ull) >> 17; }

}  // namespace

DeviceIndex::DeviceIndex(const std::vector<SYSTEM_HWID>& devices) {
  folded_.reserve(devices.size());
  for (const SYSTEM_HWID& d : devices) {
    u16string id(d.HardwareID, StrLen(d.HardwareID));
    for (char16_t& c : id) c = FoldCase(c);
    folded_.push_back(std::move(id));
  }
  // (piece, device), sorted and without repeats: a device is listed once
  // per distinct piece, in device order.
  std::vector<std::pair<uint64_t, uint32_t>> postings;
  for (uint32_t d = 0; d < folded_.size(); ++d) {
    const u16string& id = folded_[d];
    // Tokens never hold "&", so pieces across one are never asked for.
    for (size_t at = 0; at + kPiece <= id.size(); ++at) {
      if (!HasAmpersand(&id[at])) postings.emplace_back(PieceAt(&id[at]), d);
    }
  }
  std::sort(postings.begin(), postings.end());
  postings.erase(std::unique(postings.begin(), postings.end()), postings.end());

  size_t distinct = 0;
  for (size_t k = 0; k < postings.size(); ++k)
    distinct += k == 0 || postings[k].first != postings[k - 1].first;
  size_t capacity = 16;
  while (capacity < distinct * 2) capacity *= 2;
  slots_.assign(capacity, Slot());
  mask_ = capacity - 1;
  devices_.reserve(postings.size());
  for (size_t k = 0; k < postings.size();) {
    const uint64_t piece = postings[k].first;
    const uint32_t first = static_cast<uint32_t>(devices_.size());
    for (; k < postings.size() && postings[k].first == piece; ++k)
      devices_.push_back(postings[k].second);
    uint64_t s = Hash(piece) & mask_;
    while (slots_[s].first != slots_[s].last) s = (s + 1) & mask_;
    slots_[s] = Slot{piece, first, static_cast<uint32_t>(devices_.size())};
  }
}

void DeviceIndex::Lookup(uint64_t piece, uint32_t* first, uint32_t* last) const {
  for (uint64_t s = Hash(piece) & mask_;; s = (s + 1) & mask_) {
    const Slot& slot = slots_[s];
    if (slot.first == slot.last || slot.piece == piece) {
      *first = slot.first;
      *last = slot.last;
      return;
    }
  }
}

bool DeviceIndex::Prepare(const char16_t* catalogue_id) const {
  tokens_.clear();
  scratch_.clear();
  if (catalogue_id == nullptr || *catalogue_id == 0) return false;
  scratch_.resize(StrLen(catalogue_id));
  for (size_t i = 0; i < scratch_.size(); ++i) scratch_[i] = FoldCase(catalogue_id[i]);
  size_t begin = 0;
  for (size_t i = 0; i <= scratch_.size(); ++i) {
    if (i == scratch_.size() || scratch_[i] == u'&') {
      if (i > begin) tokens_.emplace_back(begin, i);
      begin = i + 1;
    }
  }
  return true;
}

void DeviceIndex::Candidates(uint32_t* first, uint32_t* last, bool* all) const {
  *all = true;
  *first = *last = 0;
  // From the end: the last pieces of an ID (subsystem, revision) tell
  // devices apart best, so the search for the rarest piece ends soonest.
  for (size_t t = tokens_.size(); t-- > 0;) {
    const Token& token = tokens_[t];
    for (size_t end = token.second; end >= token.first + kPiece; --end) {
      uint32_t lo = 0, hi = 0;
      Lookup(PieceAt(&scratch_[end - kPiece]), &lo, &hi);
      if (*all || hi - lo < *last - *first) {
        *all = false;
        *first = lo;
        *last = hi;
      }
      // None holds it (no match), or one candidate: no piece does better.
      if (hi - lo <= 1) return;
    }
  }
}

bool DeviceIndex::Holds(uint32_t device) const {
  const std::u16string_view id(folded_[device]);
  if (id.empty()) return false;
  for (const Token& t : tokens_) {
    if (id.find(std::u16string_view(scratch_.data() + t.first, t.second - t.first)) ==
        std::u16string_view::npos)
      return false;
  }
  return true;
}

void DeviceIndex::Matches(const char16_t* catalogue_id, std::vector<uint32_t>* found) const {
  found->clear();
  if (!Prepare(catalogue_id)) return;
  uint32_t first = 0, last = 0;
  bool all = false;
  Candidates(&first, &last, &all);
  if (all) {
    for (uint32_t d = 0; d < folded_.size(); ++d) {
      if (Holds(d)) found->push_back(d);
    }
    return;
  }
  for (uint32_t k = first; k < last; ++k) {
    if (Holds(devices_[k])) found->push_back(devices_[k]);
  }
}

bool DeviceIndex::AnyMatch(const char16_t* catalogue_id) const {
  if (!Prepare(catalogue_id)) return false;
  uint32_t first = 0, last = 0;
  bool all = false;
  Candidates(&first, &last, &all);
  if (all) {
    for (uint32_t d = 0; d < folded_.size(); ++d) {
      if (Holds(d)) return true;
    }
    return false;
  }
  for (uint32_t k = first; k < last; ++k) {
    if (Holds(devices_[k])) return true;
  }
  return false;
}

}  // namespace kfp
