// Get: the field editor behind every input field of a form.
//
// A Get is bound to a value through a block (called without an argument it
// reads the value, with one it stores it), knows where it stands on the
// screen, how its value is shown (a picture) and, while it has the input
// focus, keeps an edit buffer: the text the user sees and edits, one byte
// per screen cell.  The form reader (forms/readmodal.h) decides which field
// has the focus and sends it the messages below; the field itself knows how
// to edit its buffer and how to turn it back into a value.
//
// Values of every kind a table field can hold are edited:
//   character  the buffer is the text, as wide as the value (or the template)
//   number     the buffer is the number as the picture's template shows it,
//              or its default text form (STR) without a picture
//   date       the buffer is the date in the date format in force (SET 4);
//              BadDate() tells when it holds an impossible date
//   logical    one cell: "T"/"F", or "Y"/"N" with the template "Y"
// Any other kind (or nothing) gives an empty buffer that cannot be edited.
//
// Pictures: "@<functions> <template>", either part optional.  Functions:
//   !  letters become capitals as they are typed
//   K  the first character typed at the start of the field clears it
//   R  template characters that are not masks are shown but not stored
//   S<n>  the field takes n cells on the screen; a longer buffer scrolls
//      within them so that the cursor is always shown
// Template masks: 9 digit (and sign in a number), # digit, blank or sign,
// X any character, ! any character in capitals, A letter, N letter or digit,
// L T/F/Y/N, Y Y/N; in a number "." is the decimal point and "," a
// thousands separator shown only between digits.  Any other template
// character is shown as itself and skipped by the cursor.
//
// Editing as users of such forms expect: a number field clears itself when
// the first character is typed at its first position after it got the focus
// (so typing replaces the shown value); ToDecPos right-aligns the integer
// part typed so far before the decimal point and moves to the decimals (in
// a number without decimals it changes nothing).  TypeOut() turns true when
// the cursor is moved or typed past the last editable cell, and always for
// a field with nothing editable; a character typed while it is true has no
// cell to go into and is ignored.  Changed()
// is true exactly when the buffer differs from the variable's current value,
// both as shown and as a value: typing the same number again, or "155.745"
// where "155.7450" is shown, is not a change.  A two-digit year keeps the
// century of the date the variable held, so editing the day of a date in the
// 2000s does not move it back a hundred years; a date with its day, month or
// year left blank (but not all three) is impossible.
//
// Colours: the field shows in the unselected colour (pair 5) without the
// focus and in the enhanced colour (pair 2) with it, taken from the colour
// setting in force when the field is made, or from the colour spec
// given to GETNEW, read as a colour setting over the one in force.  With the
// intensity setting (31) off both states use the standard colour.  A focused
// field puts the screen cursor at its edit position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/runtime.h"
#include "value/value.h"

namespace kv {

class Get : public Object {
 public:
  Get(Runtime& rt, int row, int col, Value block, std::string name, std::string picture,
      const ColorSetting& colors);
  const char* class_name() const override { return "GET"; }

  // Values.
  const std::string& Name() const { return name_; }
  const Value& PreBlock() const { return pre_; }    // entry condition, or nothing
  const Value& PostBlock() const { return post_; }  // validation, or nothing
  void PreBlock(Value b) { pre_ = std::move(b); }
  void PostBlock(Value b) { post_ = std::move(b); }
  const Value& Block() const { return block_; }
  const std::string& Picture() const { return picture_; }
  int Row() const { return row_; }
  int Col() const { return col_; }
  char Type() const;     // "C", "N", "D", "L" or "U", as VALTYPE of the value being edited
  bool TypeOut() const;  // the cursor went past the last editable cell, or there is none
  bool Changed() const;  // the buffer differs from the variable (false without the focus)
  bool BadDate() const;  // a date buffer that holds an impossible date
  bool HasFocus() const { return focus_; }
  const std::string& Buffer() const { return buffer_; }  // empty without the focus
  int Pos() const { return pos_ + 1; }                   // cursor cell in the buffer, from 1

  // Messages.
  void Display();       // shows the field (the buffer when focused, else the value)
  void SetFocus();      // loads the buffer from the variable and shows it focused
  void KillFocus();     // drops the buffer and shows the value unfocused
  void Assign();        // stores the buffer's value into the variable (focused only)
  void UpdateBuffer();  // reloads the buffer from the variable and shows it
  void Reset();         // reloads the buffer, cursor to the first editable cell
  void Undo();          // buffer back to the value the field had when it got the focus
  Value VarGet() const;
  void VarPut(const Value& v);
  void Home();
  void End();  // just after the last non-blank cell
  void Right();
  void Left();
  void WordRight();
  void WordLeft();
  void BackSpace();
  void Delete();
  void DelWordRight();
  void DelEnd();
  void ToDecPos();
  void Insert(char c);
  void Overstrike(char c);

 private:
  struct Shape {
    char type = 'U';
    std::string tmpl;  // one character per buffer cell
  };
  Shape shape_of(const Value& v) const;
  std::string format(const Value& v, const Shape& s) const;
  Value value_of_buffer() const;
  bool editable(int i) const;
  int first_editable() const;
  int last_editable() const;
  int next_editable(int i) const;  // -1 when none
  int prev_editable(int i) const;  // -1 when none
  int run_end(int i) const;        // last cell of the run of editable cells holding i
  bool accept(char& c, int i) const;
  void load(const Value& v);
  void clear_buffer();
  void put(char c, bool insert);
  void delete_at(int i);
  void moved();
  std::string date_format() const;

  Runtime* rt_;
  int row_, col_;
  Value block_;
  std::string name_, picture_;
  std::string functions_;  // the picture's function letters, in capitals
  std::string template_;   // the picture's template part
  uint8_t standard_, unselected_, enhanced_;
  Value pre_, post_;

  bool focus_ = false;
  Value original_;  // the variable's value when the field got the focus
  Shape shape_;
  std::string buffer_;
  int pos_ = 0;
  int scroll_ = 0;  // cells shown of a longer buffer ("@S"), 0: the whole buffer
  int offset_ = 0;  // first buffer cell shown while focused
  bool type_out_ = false;
  bool clear_ = false;  // the next character typed at the first cell clears the buffer
};

// A field placed at the cursor (ROW(), COL()), bound to the variable of that
// name through MEMVARBLOCK when block is nothing.  valid and when are the
// validation and entry condition (blocks or nothing).  Returns the GET object.
Value GET_(Runtime& rt, const Value& block, std::string_view name, std::string_view picture = {},
           const Value& valid = {}, const Value& when = {});
// A field at row, col over block (read without, store with an argument); an
// empty colour spec takes the colour setting in force.
Value GETNEW(Runtime& rt, int row, int col, const Value& block, std::string_view name,
             std::string_view picture = {}, std::string_view colorspec = {});

}  // namespace kv
