// The licence files' values as the join reads them: the keys' maps, the
// field positions of each file, the radio services' words, the modes of an
// emission designator, exact frequencies and coordinates, and the fixed
// numbers they are written as.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "table/dbf_file.h"
#include "table/table_error.h"

namespace kv::tools::licences {

// uint64 -> uint32, open addressing with linear probing; keys are never 0
// (USIs and location keys are offset by one).
class FlatMap {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t find(uint64_t key) const {
    if (slots_.empty()) return kNone;
    for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      if (slots_[i].key == 0) return kNone;
    }
  }
  // The value for key, made by make() when key is new.
  template <class Make>
  uint32_t find_or_add(uint64_t key, Make make) {
    if ((used_ + 1) * 10 > slots_.size() * 7) grow();
    for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      if (slots_[i].key == 0) {
        slots_[i] = {key, make()};
        ++used_;
        return slots_[i].value;
      }
    }
  }

 private:
  // Twelve bytes, not sixteen: the tables of locations and licences are
  // among the largest things the join holds.
  struct [[gnu::packed, gnu::aligned(4)]] Slot {
    uint64_t key;
    uint32_t value;
  };
  static_assert(sizeof(Slot) == 12);
  static size_t hash(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<size_t>(k);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, 0});
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Slot& s : old)
      if (s.key) find_or_add(s.key, [&] { return s.value; });
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0, used_ = 0;
};

// A growing array of plain records kept in one block from malloc, grown
// with realloc: for the large blocks these arrays become, the C library
// moves the pages rather than copying them, so growing never holds the old
// block and the new one at once, and the room grown into but not yet
// written costs no memory.  (A std::vector copies into each new block and
// writes its whole capacity's worth at the peak.)
template <class T>
class FlatArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  FlatArray() = default;
  FlatArray(FlatArray&& b) noexcept : p_(b.p_), size_(b.size_), cap_(b.cap_) {
    b.p_ = nullptr, b.size_ = b.cap_ = 0;
  }
  FlatArray& operator=(FlatArray&& b) noexcept {
    if (this != &b) {
      std::free(p_);
      p_ = b.p_, size_ = b.size_, cap_ = b.cap_;
      b.p_ = nullptr, b.size_ = b.cap_ = 0;
    }
    return *this;
  }
  FlatArray(const FlatArray&) = delete;
  FlatArray& operator=(const FlatArray&) = delete;
  ~FlatArray() { std::free(p_); }

  void push_back(const T& v) {
    if (size_ == cap_) grow(cap_ < 1024 ? 1024 : cap_ * 2);
    std::memcpy(static_cast<void*>(p_ + size_), &v, sizeof(T));
    ++size_;
  }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  // Drops the records from n on (n no larger than size()).
  void truncate(size_t n) { size_ = std::min(n, size_); }
  // Gives the block back, or the room past size().
  void release() { *this = FlatArray(); }
  void shrink() {
    if (size_ > 0 && size_ < cap_) grow(size_);
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return p_; }
  T* end() { return p_ + size_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + size_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T& back() { return p_[size_ - 1]; }

 private:
  void grow(size_t n) {
    void* q = std::realloc(static_cast<void*>(p_), n * sizeof(T));
    if (!q) throw std::bad_alloc();
    p_ = static_cast<T*>(q);
    cap_ = n;
  }
  T* p_ = nullptr;
  size_t size_ = 0, cap_ = 0;
};

// Distinct identifiers counted: a bitmap for those up to kBitmapIds (the
// authority's run to a few million), a FlatMap for any beyond.
class DistinctIds {
 public:
  void add(uint64_t id) {
    if (id >= kBitmapIds) {
      large_.find_or_add(id + 1, [&] { return ++count_, 0u; });
      return;
    }
    size_t word = static_cast<size_t>(id >> 6);
    if (word >= bits_.size()) bits_.resize(std::max(word + 1, bits_.size() * 2), 0);
    uint64_t bit = uint64_t{1} << (id & 63);
    count_ += (bits_[word] & bit) == 0;
    bits_[word] |= bit;
  }
  uint64_t size() const { return count_; }
  bool has(uint64_t id) const {
    if (id >= kBitmapIds) return large_.find(id + 1) != FlatMap::kNone;
    size_t word = static_cast<size_t>(id >> 6);
    return word < bits_.size() && (bits_[word] >> (id & 63) & 1) != 0;
  }

 private:
  static constexpr uint64_t kBitmapIds = uint64_t{1} << 28;
  std::vector<uint64_t> bits_;
  FlatMap large_;
  uint64_t count_ = 0;
};

// Field positions (0-based) in the files.
constexpr size_t kUsi = 1;
// Keys fit one 64-bit word: USI + 1 above, the location number below.
constexpr uint64_t kMaxUsi = (uint64_t{1} << 43) - 1, kMaxLocation = (uint64_t{1} << 20) - 1;
constexpr size_t kHdCallsign = 4, kHdStatus = 5, kHdService = 6, kHdNeeded = 7;
constexpr size_t kEnType = 5, kEnName = 7, kEnFirst = 8, kEnLast = 10, kEnNeeded = 11;
constexpr size_t kLoNumber = 8, kLoCity = 12, kLoCounty = 13, kLoState = 14, kLoLatitude = 19,
                 kLoLongitude = 23, kLoStatus = 48, kLoNeeded = 49;
constexpr size_t kFrLocation = 6, kFrAntenna = 7, kFrClass = 8, kFrFrequency = 10, kFrUpper = 11,
                 kFrStatus = 27, kFrNeeded = 28;
constexpr size_t kEmLocation = 5, kEmAntenna = 6, kEmFrequency = 7, kEmDesignator = 9,
                 kEmStatus = 13, kEmNeeded = 14;
constexpr size_t kCpCity = 8, kCpState = 9, kCpCounty = 11, kCpStatus = 12, kCpNeeded = 13;

constexpr uint32_t kNoPlace = UINT32_MAX;  // a location without a city, or no longer kept
constexpr uint16_t kNoState = 26 * 26;     // a location whose state is blank or not two letters
constexpr int32_t kNoCoordinate = INT32_MIN;
// Frequencies are joined exactly, in units of 10^-8 MHz (the files write
// 8 decimals); a whole part of more digits than this is no frequency.
constexpr int kExactDecimals = 8;
constexpr size_t kMaxWholeDigits = 10;
// FREQUENCY's digits are held in an int64 (18 decimal digits exactly).
constexpr int kMaxFreqDigits = 18;

// Words for the radio service codes of land mobile licences (at most 8
// characters: SERVICE's width), from the authority's list.
struct ServiceWord {
  const char* code;
  const char* word;
};
constexpr ServiceWord kServices[] = {
    {"IG", "BUSINESS"}, {"YG", "BUS TRNK"}, {"IK", "BUS COMM"}, {"YK", "COMMTRNK"},
    {"PW", "PUB SAFE"}, {"YW", "PS TRUNK"}, {"GE", "PS 800"},   {"YE", "PS800TRK"},
    {"GF", "NPSPAC"},   {"YF", "NPSPCTRK"}, {"GP", "PS 800"},   {"YP", "PS800TRK"},
    {"SG", "PS 700"},   {"SY", "PS700TRK"}, {"SL", "PS700 ST"}, {"SP", "PS700 BB"},
    {"PA", "PS 4.9G"},  {"PB", "PS4.9 BM"}, {"QM", "PS 220"},   {"GB", "BUS 800"},
    {"YB", "BUS800TK"}, {"GU", "BUS 900"},  {"YU", "BUS900TK"}, {"GJ", "BILT 800"},
    {"YJ", "BILT800T"}, {"GO", "IND 800"},  {"YO", "IND800TK"}, {"GI", "IND 900"},
    {"YI", "IND900TK"}, {"GX", "SMR 800"},  {"YX", "SMR800TK"}, {"GM", "SMR 800"},
    {"YM", "SMR800TK"}, {"GL", "SMR 900"},  {"YL", "SMR900TK"}, {"GR", "SMR 900"},
    {"YS", "SMR900TK"}, {"YC", "SMR800AU"}, {"YD", "SMR900AU"}, {"YH", "SMR800AU"},
    {"GS", "PAGING"},   {"RS", "RADIOLOC"}, {"IQ", "ITS PS"},   {"QQ", "ITS"},
    {"QA", "220 AUCT"}, {"QD", "220 DATA"}, {"QO", "220 MHZ"},  {"QT", "220 TRNK"},
    {"NC", "220 NATL"}, {"ZA", "GMRS"},
};

// The modes of MODE, in the order they are joined: analog first.
constexpr const char* kModeWords[] = {"NFM", "FM", "AM", "SSB", "P25", "DMR", "NXDN", "DATA"};
enum Mode : uint8_t {
  kNfm = 1,
  kFm = 2,
  kAm = 4,
  kSsb = 8,
  kP25 = 16,
  kDmr = 32,
  kNxdn = 64,
  kData = 128
};
constexpr size_t kModes = std::size(kModeWords);

std::string_view trim(std::string_view s);

bool parse_id(std::string_view s, uint64_t& v, uint64_t max);

// A frequency in MHz as the files write it, exactly, in units of 10^-8.
enum class Freq { Ok, Cut, TooLarge, Bad };
Freq parse_frequency(std::string_view s, int64_t& out);

int64_t power_of_ten(int n);

// A plain decimal number ("45", "28.5"; "" is 0) as v; false when it is
// none.  Read by hand: strtod costs more than the rest of a location.
bool plain_number(std::string_view t, double& v);

// The mode an emission designator names, 0 when none does.  The first four
// characters are the bandwidth (the letter standing for the point and the
// unit: 11K2 is 11.2 kHz), the next three the class of emission.
uint8_t mode_of(std::string_view raw);

// A station class code (FR's, up to 4 characters) held in a word: its
// bytes from the lowest up, 0 for a blank one.
using ClassCode = uint32_t;
constexpr size_t kClassWidth = 4;
std::string class_text(ClassCode code);
// Where the class stands when one frequency at one place is filed with
// several: the classes a listener hears first (a repeater's output, a
// trunked site, a base) from 0 in kClassOrder's order, a code with a
// suffix (FB2C interconnected, MOI itinerant, FBT temporary) as its code;
// then any other; a blank class last.
constexpr const char* kClassOrder[] = {"FB2", "FB8", "FB4", "FB6", "FB7", "FB",
                                       "FX1", "FX2", "FXO", "MO3", "MO"};
int class_rank(ClassCode code);

// The modes joined by "/" in their order, as many whole words as fit width.
std::string mode_text(uint8_t modes, size_t width, bool* cut);

// Degrees, minutes, seconds and direction as 10^-5 degrees, signed; ok
// false when they are there but do not read.
int32_t coordinate(const std::vector<std::string_view>& f, size_t at, char plus, char minus,
                   int max_degrees, bool& ok);

// v in units of 10^-decimals as a number right-aligned in width (the
// caller has made sure it fits).
void put_fixed(char* out, int width, int64_t v, int decimals);

// A coordinate field: blanks for kNoCoordinate.
void put_coordinate(char* out, int width, int32_t v);

}  // namespace kv::tools::licences
