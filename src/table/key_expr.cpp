// KeyExpr: the allow-list evaluator for the key text stored in an index.
//
// The text is parsed once into a small tree: field names, "+" between texts,
// and the functions UPPER, STR, DTOS, LEFT, SUBSTR and TRIM with integer
// literals where they take counts.  Anything else (another function, an
// operator, a literal text, a macro, an alias) is refused when the key is
// compiled, so a key text from a file is never run as code.  Each node
// knows its type and the widest text it can give, which makes the key's
// size: a key is always blank-padded to that size.
//
// Evaluation works on raw record buffers.  A bare field, the common key,
// has a direct path into the key bytes with no allocation; the rest builds
// the text in a scratch buffer.  The values agree with DbfFile::get_field:
// numbers parse as the table reads them (text in a numeric field is zero),
// dates as "YYYYMMDD" digits (anything else the empty date).
#include "table/key_expr.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#include "table/bytes.h"
#include "table/field_text.h"
#include "table/table_error.h"
#include "value/text.h"

namespace kv::table {

namespace {

enum class Op { Field, Upper, Str, Dtos, Left, Substr, Trim, Concat };
enum class Ty { Text, Number, Date, Logical };

struct Node {
  Op op = Op::Field;
  Ty ty = Ty::Text;
  int width = 0;     // the widest text (texts), the width (numbers)
  int decimals = 0;  // numbers
  // Field: where it lies in the record.
  int off = 0;
  int len = 0;
  char ftype = 'C';
  // Integer arguments: STR width and decimals, LEFT count, SUBSTR start and
  // count (-1: not given).
  long long a = -1, b = -1;
  std::vector<Node> kids;
};

// Thrown inside the compiler; turned into a TableError by the callers, which
// know the file to name.
struct Refusal {
  bool unknown_field;
};

Date parse_date(const char* p) {
  for (int i = 0; i < 8; ++i)
    if (p[i] < '0' || p[i] > '9') return Date{};
  auto num = [&](int at, int n) {
    int v = 0;
    for (int i = at; i < at + n; ++i) v = v * 10 + (p[i] - '0');
    return v;
  };
  return make_date(num(0, 4), num(4, 2), num(6, 2));
}

bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

class Parser {
 public:
  Parser(std::string_view text, const std::vector<FieldDesc>& fields) : s_(text), fields_(fields) {}

  Node parse() {
    Node n = expr();
    skip();
    if (p_ != s_.size()) refuse();
    return n;
  }

 private:
  [[noreturn]] void refuse(bool unknown_field = false) { throw Refusal{unknown_field}; }

  void skip() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  bool accept(char c) {
    skip();
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!accept(c)) refuse();
  }

  long long integer() {
    skip();
    bool neg = accept('-');
    skip();
    size_t start = p_;
    long long v = 0;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9' && p_ - start < 6)
      v = v * 10 + (s_[p_++] - '0');
    if (p_ == start || (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9')) refuse();
    return neg ? -v : v;
  }

  Node expr() {
    Node first = term();
    if (!accept('+')) return first;
    Node cat;
    cat.op = Op::Concat;
    cat.ty = Ty::Text;
    if (first.ty != Ty::Text) refuse();
    cat.width = first.width;
    cat.kids.push_back(std::move(first));
    do {
      Node t = term();
      if (t.ty != Ty::Text) refuse();
      cat.width += t.width;
      cat.kids.push_back(std::move(t));
    } while (accept('+'));
    return cat;
  }

  Node term() {
    skip();
    size_t start = p_;
    if (p_ >= s_.size() || !is_ident_start(s_[p_])) refuse();
    while (p_ < s_.size() && is_ident(s_[p_])) ++p_;
    std::string name = UPPER(s_.substr(start, p_ - start));
    if (accept('(')) {
      Node n = call(name);
      expect(')');
      return n;
    }
    return field(name);
  }

  Node field(const std::string& name) {
    for (const FieldDesc& f : fields_) {
      if (UPPER(f.name) != name) continue;
      Node n;
      n.op = Op::Field;
      n.off = f.offset;
      n.len = f.length;
      n.ftype = f.type;
      switch (f.type) {
        case 'C':
          n.ty = Ty::Text;
          n.width = f.length;
          break;
        case 'N':
        case 'F':
          n.ty = Ty::Number;
          n.width = f.length;
          n.decimals = f.decimals;
          break;
        case 'D':
          if (f.length != 8) refuse();
          n.ty = Ty::Date;
          n.width = 8;
          break;
        case 'L':
          n.ty = Ty::Logical;
          n.width = 1;
          break;
        default:
          refuse();  // memo text is no key
      }
      return n;
    }
    refuse(true);
  }

  Node call(const std::string& name) {
    Node n;
    n.ty = Ty::Text;
    Node arg = expr();
    if (name == "UPPER" || name == "TRIM") {
      if (arg.ty != Ty::Text) refuse();
      n.op = name == "UPPER" ? Op::Upper : Op::Trim;
      n.width = arg.width;
    } else if (name == "DTOS") {
      if (arg.ty != Ty::Date) refuse();
      n.op = Op::Dtos;
      n.width = 8;
    } else if (name == "STR") {
      if (arg.ty != Ty::Number) refuse();
      n.op = Op::Str;
      n.a = arg.width;
      n.b = arg.decimals;
      if (accept(',')) {
        n.a = integer();
        n.b = accept(',') ? integer() : 0;
      }
      if (n.a < 1 || n.a > 255 || n.b < 0 || n.b > 15) refuse();
      n.width = static_cast<int>(n.a);
    } else if (name == "LEFT") {
      if (arg.ty != Ty::Text) refuse();
      expect(',');
      n.op = Op::Left;
      n.a = integer();
      n.width = static_cast<int>(std::clamp<long long>(n.a, 0, arg.width));
    } else if (name == "SUBSTR") {
      if (arg.ty != Ty::Text) refuse();
      expect(',');
      n.op = Op::Substr;
      n.a = integer();
      n.b = accept(',') ? integer() : -1;
      if (n.a == 0) refuse();
      n.width = static_cast<int>(
          SUBSTR(std::string(static_cast<size_t>(arg.width), ' '), n.a, n.b).size());
    } else {
      refuse();
    }
    n.kids.push_back(std::move(arg));
    return n;
  }

  std::string_view s_;
  size_t p_ = 0;
  const std::vector<FieldDesc>& fields_;
};

double number_of(const Node& n, const char* rec) {
  return parse_number(std::string_view(rec + n.off, static_cast<size_t>(n.len)));
}

void text_of(const Node& n, const char* rec, std::string& out) {
  switch (n.op) {
    case Op::Field:
      out.append(rec + n.off, static_cast<size_t>(n.len));
      return;
    case Op::Concat:
      for (const Node& k : n.kids) text_of(k, rec, out);
      return;
    case Op::Upper: {
      size_t from = out.size();
      text_of(n.kids[0], rec, out);
      for (size_t i = from; i < out.size(); ++i)
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
      return;
    }
    case Op::Trim: {
      text_of(n.kids[0], rec, out);
      while (!out.empty() && out.back() == ' ') out.pop_back();
      return;
    }
    case Op::Dtos: {
      const Node& d = n.kids[0];
      if (parse_date(rec + d.off).jd == 0)
        out.append(8, ' ');
      else
        out.append(rec + d.off, 8);
      return;
    }
    case Op::Str:
      out += format_number(number_of(n.kids[0], rec), static_cast<int>(n.a), static_cast<int>(n.b));
      return;
    case Op::Left:
    case Op::Substr: {
      std::string inner;
      text_of(n.kids[0], rec, inner);
      out += n.op == Op::Left ? SUBSTR(inner, 1, n.a < 0 ? 0 : n.a) : SUBSTR(inner, n.a, n.b);
      return;
    }
  }
}

// The key of a numeric field whose text is in the form STR writes (blanks,
// a "-" at most, then digits with the point in its place and a digit before
// it), straight from the text; false for any other text, which then takes
// the general path.  The result is what encode_numeric_text gives for that
// text.
bool numeric_field_key_bytes(const char* p, int w, int d, char* out) {
  int dot = d > 0 ? w - d - 1 : -1;
  int i = 0;
  while (i < w && p[i] == ' ') ++i;
  bool negative = i < w && p[i] == '-';
  int first = i + (negative ? 1 : 0);
  int int_end = dot >= 0 ? dot : w;
  if (first >= int_end || (dot >= 0 && p[dot] != '.')) return false;
  for (int j = first; j < w; ++j)
    if (j != dot && static_cast<unsigned char>(p[j] - '0') > 9) return false;
  if (negative) {
    encode_numeric_text(std::string_view(p, static_cast<size_t>(w)), out);
  } else {
    std::memcpy(out, p, static_cast<size_t>(w));
    std::memset(out, '0', static_cast<size_t>(first));
  }
  return true;
}

// The same for the common widths, eight bytes at a time: the field is read
// as two words, [0, 8) and [w - 8, w), which overlap for w < 16 and never
// reach past the field.  Negative numbers take the byte path.
bool numeric_field_key(const char* p, int w, int d, char* out) {
  if constexpr (std::endian::native != std::endian::little)
    return numeric_field_key_bytes(p, w, d, out);
  if (w < 8 || w > 16) return numeric_field_key_bytes(p, w, d, out);
  constexpr uint64_t kBlanks = 0x2020202020202020ull, kZeros = 0x3030303030303030ull;
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kSix = 0x0606060606060606ull,
                     kCarry = 0x1010101010101010ull;
  const int hi_at = w - 8;
  uint64_t lo, hi;
  std::memcpy(&lo, p, 8);
  std::memcpy(&hi, p + hi_at, 8);
  // The first byte that is not a blank.
  int first;
  if (uint64_t x = lo ^ kBlanks) {
    first = __builtin_ctzll(x) / 8;
  } else if (uint64_t y = hi ^ kBlanks) {
    first = hi_at + __builtin_ctzll(y) / 8;
    if (first < 8) first = 8;  // bytes below 8 are blanks, as lo showed
  } else {
    return false;
  }
  if (p[first] == '-') return numeric_field_key_bytes(p, w, d, out);
  int dot = d > 0 ? w - d - 1 : -1;
  if (dot >= 0 ? (first >= dot || p[dot] != '.') : first >= w) return false;
  // The bytes at or after first, the point's byte aside, must be digits:
  // x ^ '0' is then 0..9 in each byte, which has no high nibble and does not
  // carry into it when 6 is added.
  auto from = [](int k) { return k <= 0 ? ~0ull : k >= 8 ? 0ull : ~0ull << (8 * k); };
  auto byte_at = [](int k) { return k >= 0 && k < 8 ? 0xFFull << (8 * k) : 0ull; };
  uint64_t mlo = from(first) & ~byte_at(dot);
  uint64_t mhi = from(first - hi_at) & ~byte_at(dot - hi_at);
  uint64_t ylo = (lo ^ kZeros) & mlo, yhi = (hi ^ kZeros) & mhi;
  if (((ylo | yhi) & kHigh) != 0 || (((ylo + kSix) | (yhi + kSix)) & kCarry) != 0) return false;
  // Out: the text with the leading blanks as "0".
  uint64_t plo = ~from(first), phi = ~from(first - hi_at);
  lo = (lo & ~plo) | (kZeros & plo);
  hi = (hi & ~phi) | (kZeros & phi);
  std::memcpy(out, &lo, 8);
  std::memcpy(out + hi_at, &hi, 8);
  return true;
}

size_t record_bytes(const Node& n) {
  size_t need = n.op == Op::Field ? static_cast<size_t>(n.off + n.len) : 0;
  for (const Node& k : n.kids) need = std::max(need, record_bytes(k));
  return need;
}

}  // namespace

struct KeyExpr::Impl {
  std::string text;
  Node root;
  KeySpec spec;
  size_t record_bytes = 0;  // the least record length the fields need
  std::string scratch;
};

KeyExpr::KeyExpr() : impl_(std::make_unique<Impl>()) {}
KeyExpr::KeyExpr(KeyExpr&&) noexcept = default;
KeyExpr& KeyExpr::operator=(KeyExpr&&) noexcept = default;
KeyExpr::~KeyExpr() = default;

namespace {

[[noreturn]] void refused(const std::string& file, std::string_view text) {
  throw TableError(TableOp::Index, file, "key expression not allowed: " + std::string(text));
}

}  // namespace

KeyExpr KeyExpr::compile(std::string_view text, const DbfFile& table) {
  KeyExpr k;
  Impl& m = *k.impl_;
  m.text = std::string(text);
  try {
    m.root = Parser(text, table.fields()).parse();
  } catch (const Refusal&) {
    refused(table.path(), text);
  }
  const Node& r = m.root;
  m.spec.expr = m.text;
  m.spec.key_size = r.width;
  switch (r.ty) {
    case Ty::Number:
      m.spec.type = KeyType::Numeric;
      m.spec.decimals = r.decimals;
      break;
    case Ty::Date:
      m.spec.type = KeyType::Date;
      break;
    default:
      m.spec.type = KeyType::Character;
  }
  if (m.spec.key_size < 1 || m.spec.key_size > 256 || m.text.size() >= 256)
    refused(table.path(), text);
  m.record_bytes = record_bytes(r);
  return k;
}

KeySpec KeyExpr::spec() const { return impl_->spec; }

Value KeyExpr::value(const std::string& rec) const {
  const Node& r = impl_->root;
  const char* p = rec.data();
  if (rec.size() < impl_->record_bytes) return Value();
  switch (r.ty) {
    case Ty::Number:
      return Value::number(number_of(r, p), r.width, r.decimals);
    case Ty::Date:
      return Value(parse_date(p + r.off));
    case Ty::Logical: {
      char c = p[r.off];
      return Value(c == 'T' || c == 't' || c == 'Y' || c == 'y');
    }
    case Ty::Text:
      break;
  }
  std::string out;
  text_of(r, p, out);
  return Value(std::move(out));
}

std::string KeyExpr::key(const std::string& rec) const { return key(rec.data()); }

std::string KeyExpr::key(const char* rec) const {
  std::string k(static_cast<size_t>(impl_->spec.key_size), ' ');
  key_into(rec, k.data());
  return k;
}

void KeyExpr::key_into(const char* rec, char* out) const {
  Impl& m = *impl_;
  const Node& r = m.root;
  size_t K = static_cast<size_t>(m.spec.key_size);
  switch (r.ty) {
    case Ty::Number:
      if (!numeric_field_key(rec + r.off, r.len, r.decimals, out)) {
        std::string k = encode_key(Value::number(number_of(r, rec), r.width, r.decimals), m.spec);
        std::memcpy(out, k.data(), K);
      }
      return;
    case Ty::Date:
      if (parse_date(rec + r.off).jd == 0)
        std::memset(out, ' ', K);
      else
        std::memcpy(out, rec + r.off, K);
      return;
    case Ty::Logical: {
      char c = rec[r.off];
      out[0] = c == 'T' || c == 't' || c == 'Y' || c == 'y' ? 'T' : 'F';
      return;
    }
    case Ty::Text:
      break;
  }
  if (r.op == Op::Field) {
    copy_small(out, rec + r.off, K);
    return;
  }
  m.scratch.clear();
  text_of(r, rec, m.scratch);
  size_t n = std::min(K, m.scratch.size());
  std::memcpy(out, m.scratch.data(), n);
  std::memset(out + n, ' ', K - n);
}

void KeyExpr::keys_into(const char* recs, size_t rec_len, size_t count, char* out,
                        size_t stride) const {
  const Node& r = impl_->root;
  size_t K = static_cast<size_t>(impl_->spec.key_size);
  if (r.op == Op::Field && r.ty == Ty::Text) {
    const char* p = recs + r.off;
    for (size_t i = 0; i < count; ++i, p += rec_len, out += stride) copy_small(out, p, K);
    return;
  }
  if (r.ty == Ty::Number) {
    const char* p = recs + r.off;
    for (size_t i = 0; i < count; ++i, p += rec_len, out += stride)
      if (!numeric_field_key(p, r.len, r.decimals, out)) key_into(p - r.off, out);
    return;
  }
  for (size_t i = 0; i < count; ++i) key_into(recs + i * rec_len, out + i * stride);
}

OpenIndex open_index(platform::FileSystem& fs, const std::string& path, const DbfFile& table,
                     bool exclusive) {
  std::unique_ptr<NtxIndex> ix = NtxIndex::open(fs, path, exclusive);
  const KeySpec& have = ix->spec();
  bool unknown_field = false;
  try {
    Parser(have.expr, table.fields()).parse();
  } catch (const Refusal& r) {
    unknown_field = r.unknown_field;
  }
  // Each fault but a missing field is the index's own, which a rebuild mends.
  auto fault = [&](const std::string& reason) {
    TableError e(TableOp::Index, path, reason);
    e.rebuild_mends = true;
    return e;
  };
  if (unknown_field) {
    std::string missing = missing_key_field(have.expr, table);
    if (!missing.empty()) throw TableError(TableOp::Index, path, missing);
    throw fault("index does not belong to the table");
  }
  KeyExpr key = [&] {
    try {
      return KeyExpr::compile(have.expr, table);
    } catch (const TableError& e) {
      throw fault(e.reason);
    }
  }();
  KeySpec want = key.spec();
  if (want.key_size != have.key_size) throw fault("wrong key size");
  if (want.type == KeyType::Numeric && want.decimals != have.decimals)
    throw fault("index does not belong to the table");
  ix->set_key_type(want.type);
  return OpenIndex{std::move(ix), std::move(key)};
}

std::string missing_key_field(std::string_view text, const DbfFile& table) {
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
  if (b == std::string_view::npos) return "";
  std::string_view name = text.substr(b, e - b + 1);
  if (!is_ident_start(name[0]) || !std::all_of(name.begin(), name.end(), is_ident) ||
      table.field_index(name) >= 0)
    return "";
  std::string file = table.path().substr(table.path().rfind('/') + 1);
  return file + " has no field " + UPPER(std::string(name));
}

std::string numeric_key_fault(const FieldDesc& f) {
  if ((f.type != 'N' && f.type != 'F') || f.decimals <= 0 || f.decimals + 2 <= f.length) return "";
  std::string d = std::to_string(f.decimals);
  return f.name + " is " + f.type + " " + std::to_string(f.length) + "." + d +
         ", too narrow for an index: with " + d + " decimals it needs a width of at least " +
         std::to_string(f.decimals + 2);
}

void build_index(platform::FileSystem& fs, const std::string& path, const DbfFile& table,
                 const KeyExpr& key, size_t memory_budget) {
  KeySpec spec = key.spec();
  IndexBuilder b(fs, path, spec, memory_budget);
  // Blocks of records straight from the table, their keys evaluated into the
  // builder's slots a block at a time.
  const size_t rec_len = static_cast<size_t>(table.record_length());
  const uint32_t per = static_cast<uint32_t>(std::max<size_t>(1, (1u << 20) / rec_len));
  const uint32_t count = table.record_count();
  b.expect(count);
  std::string block;
  for (uint32_t first = 1; first <= count;) {
    uint32_t n = table.read_records(first, std::min(per, count - first + 1), block);
    if (n == 0)
      throw TableError(TableOp::Read, table.path(),
                       "record " + std::to_string(first) + " is past the end of the file");
    for (uint32_t done = 0; done < n;) {
      size_t got = 0;
      char* slots = b.add_slots(first + done, n - done, got);
      key.keys_into(block.data() + done * rec_len, rec_len, got, slots, b.stride());
      done += static_cast<uint32_t>(got);
    }
    first += n;
  }
  b.finish();
}

}  // namespace kv::table
