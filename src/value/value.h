// Value: the one data type of the run-time.
//
// Every variable, field, setting, argument and result that the procedures
// exchange is a Value.  The kinds are the ones the program meets: nothing,
// logical, number, character, date, array, block and object.  A number keeps
// the display width and decimals it came with (a table field, an input
// picture), so STR of a field value writes it in the field's own width.
// Character values are code page 437 byte strings: one byte is one screen
// cell.  Arrays, blocks and objects are shared by reference, as in the
// language the procedures are written in; ACLONE makes the deep copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv {

class Value;
using Array = std::vector<Value>;
using ArrayPtr = std::shared_ptr<Array>;
using Args = std::vector<Value>;
using BlockFn = std::function<Value(const Args&)>;

// Objects the procedures pass around as values (GET, TBROWSE, TBCOLUMN ...).
class Object {
 public:
  virtual ~Object() = default;
  virtual const char* class_name() const = 0;
};
using ObjectPtr = std::shared_ptr<Object>;

struct Number {
  double v = 0;
  int width = -1;     // display width; -1: the default form
  int decimals = -1;  // decimals; -1: as many as the value needs (0 for integers)
};

// A calendar date as a day number (days since 4713 BC, as the classic
// julian day); 0 is the empty date.
struct Date {
  int32_t jd = 0;
};

enum class Kind { Nil, Logical, Number, Character, Date, Array, Block, Object };

class Value {
 public:
  Value() = default;
  Value(bool b) : v_(b) {}  // NOLINT: implicit by design, as literals in the procedures
  Value(int n) : v_(Number{static_cast<double>(n), -1, 0}) {}        // NOLINT
  Value(long n) : v_(Number{static_cast<double>(n), -1, 0}) {}       // NOLINT
  Value(long long n) : v_(Number{static_cast<double>(n), -1, 0}) {}  // NOLINT
  Value(double d) : v_(Number{d, -1, -1}) {}                         // NOLINT
  Value(Number n) : v_(n) {}                                         // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                         // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                       // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}                  // NOLINT
  Value(Date d) : v_(d) {}                                           // NOLINT
  Value(ArrayPtr a) : v_(std::move(a)) {}                            // NOLINT
  Value(ObjectPtr o) : v_(std::move(o)) {}                           // NOLINT
  static Value block(BlockFn fn) {
    Value v;
    v.v_ = std::make_shared<BlockFn>(std::move(fn));
    return v;
  }
  static Value array(Array items = {}) { return Value(std::make_shared<Array>(std::move(items))); }
  static Value number(double d, int width, int decimals) {
    return Value(Number{d, width, decimals});
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_nil() const { return kind() == Kind::Nil; }
  bool is_logical() const { return kind() == Kind::Logical; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::Character; }
  bool is_date() const { return kind() == Kind::Date; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_block() const { return kind() == Kind::Block; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors answer a neutral value for another kind (false, 0, "", empty
  // date), so that a caller reading a setting or an argument never faults.
  bool logical() const { return is_logical() ? std::get<bool>(v_) : false; }
  double num() const { return is_number() ? std::get<Number>(v_).v : 0.0; }
  long long integer() const;  // num() truncated towards zero
  const Number& number_info() const;
  const std::string& str() const;
  Date date() const { return is_date() ? std::get<Date>(v_) : Date{}; }
  const ArrayPtr& arr() const;
  ObjectPtr obj() const { return is_object() ? std::get<ObjectPtr>(v_) : nullptr; }
  template <class T>
  std::shared_ptr<T> as() const {
    return std::dynamic_pointer_cast<T>(obj());
  }

  // Calls a block with the arguments; calling anything else gives nothing.
  Value call(const Args& args = {}) const;

  // One-letter type, as VALTYPE: "U" "L" "N" "C" "D" "A" "B" "O".
  char type_letter() const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Date, ArrayPtr, std::shared_ptr<BlockFn>,
               ObjectPtr>
      v_;
};

// Dates.
Date make_date(int year, int month, int day);              // empty date when impossible
bool split_date(Date d, int& year, int& month, int& day);  // false for the empty date
bool valid_date(int year, int month, int day);

// Equality as the "=" of the procedures: texts under the exact-comparison
// rule given (exact: same text once trailing blanks are ignored; not exact:
// the right-hand text may be a prefix of the left), numbers by value, dates
// by day, logicals by truth, other kinds by identity.
bool values_equal(const Value& a, const Value& b, bool exact);
// The same rule for two texts.
bool texts_equal(std::string_view left, std::string_view right, bool exact);

}  // namespace kv
