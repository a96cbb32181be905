// The join's records: the table's layout, each record filled and written (see licence_join.h).
#include <cstring>
#include <iterator>

#include "licences/licence_join.h"

namespace kv::tools::licences {

using table::DbfWriter;

// Lays out the table's fields and turns the join's assignments into records. set_layout must come
// before write or next, since both go through fill, which finds its fields by the slots set there.
// write puts the whole list into a table, while next hands out one record a call from a cursor
// kept in the join. fill also adds to the join's tallies, so what they count is records filled;
// each_key passes on keys alone and leaves them untouched.
std::vector<FieldDesc> Join::fields() const {
  // Matched to freq_layout() by position, so the order here must be the same and that layout may
  // have no more than these six fields.
  const int widths[] = {o_.freq_width, o_.licensee, o_.service, o_.callsign, o_.city, o_.county};
  std::vector<FieldDesc> out = table::freq_layout();
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].length = widths[i];
    out[i].decimals = out[i].type == 'N' ? o_.freq_decimals : 0;
  }
  if (!o_.six) {
    for (const table::FreqField& f : table::kLicenceFields)
      out.push_back({f.name, f.type, f.length, f.decimals, 0});
    for (const table::FreqField& f : {table::kStateField, table::kClassField})
      out.push_back({f.name, f.type, f.length, f.decimals, 0});
    for (const table::FreqField& f : table::kSourceFields)
      out.push_back({f.name, f.type, f.length, f.decimals, 0});
  }
  return out;
}

void Join::set_layout(const std::vector<FieldDesc>& laid, const SourceFields* source,
                      std::string date) {
  // Only the address is kept, and slot_ points at the elements: the vector must outlive the
  // filling and not be changed meanwhile. The same lifetime rule holds for source.
  laid_ = &laid;
  source_ = source;
  date_ = std::move(date);
  const char* names[] = {
      table::kFrequencyField.name, table::kLicenseeField.name, table::kServiceField.name,
      table::kCallsignField.name,  table::kCityField.name,     table::kCountyField.name,
      table::kModeField.name,      table::kLatitudeField.name, table::kLongitudeField.name,
      table::kStateField.name,     table::kClassField.name};
  // The order of names fixes the slot numbers that fill uses, from 0 for the frequency to 10 for
  // the class. A name the layout lacks leaves a null slot.
  for (size_t i = 0; i < std::size(names); ++i) {
    slot_[i] = nullptr;
    for (const FieldDesc& d : laid)
      if (d.name == names[i]) slot_[i] = &d;
  }
  // With six fields asked for, the others are left alone even where the laid table has them.
  if (o_.six) slot_[6] = slot_[7] = slot_[8] = slot_[9] = slot_[10] = nullptr;
  // With two decimals more than the prompt's this is 100, so fill counts a frequency whose last
  // two digits are not 00. With equal decimals it is 1 and none is counted.
  beyond_prompt_unit_ = power_of_ten(o_.freq_decimals - table::kFreqPromptDecimals);
}

void Join::write(platform::FileSystem& fs, Console& console, const std::string& path,
                 PlaceReach& reach) {
  DbfWriter w(fs, path, *laid_);
  // One buffer serves all records: bytes that fill does not set keep their blank value.
  std::string rec = w.blank_record();
  Progress progress(console, fs.clock(), "writing", assignments_.size());
  uint64_t done = 0;
  SourceKey key;
  for (const Assignment& a : assignments_) {
    fill(a, rec, key, reach);
    w.add(rec);
    ++done;
    progress.update(done, done);
  }
  progress.draw(assignments_.size(), done);
  w.finish();
}

// The cursor moves on before the test, so a skipped assignment is not offered again; it is neither
// filled nor tallied. An empty skip passes over none.
bool Join::next(std::string& rec, SourceKey& key, PlaceReach& reach,
                const std::function<bool(uint64_t usi)>& skip) {
  while (cursor_ < assignments_.size()) {
    const Assignment& a = assignments_[cursor_++];
    if (skip && skip(licences_[a.licence].usi)) continue;
    fill(a, rec, key, reach);
    return true;
  }
  return false;
}

void Join::each_key(const std::function<void(const SourceKey&)>& fn,
                    const std::function<bool(uint64_t usi)>& skip) const {
  for (const Assignment& a : assignments_) {
    uint64_t usi = licences_[a.licence].usi;
    if (!skip || !skip(usi)) fn({usi, locations_[a.location].number, a.filed});
  }
}

// Text comparison finds the earliest because the dates are put in year, month, day order first.
// Dates that give no such text are passed over, and the result is empty if none does.
std::string Join::data_date() const {
  std::string earliest;
  for (const std::string& d : dates_) {
    std::string ymd = data_date_of(d);
    if (!ymd.empty() && (earliest.empty() || ymd < earliest)) earliest = ymd;
  }
  return earliest;
}

void Join::fill(const Assignment& a, std::string& rec, SourceKey& key, PlaceReach& reach) {
  const Location& l = locations_[a.location];
  const Place& p = places_[l.place];
  Licence& lic = licences_[l.licence];
  // Blanks the field before copying, or "ERIE" after "PITTSBURGH" would keep the old tail. Longer
  // values are cut to the field's length, and a null slot does nothing.
  auto put = [&](const FieldDesc* d, std::string_view v) {
    if (!d) return;
    char* out = rec.data() + d->offset;
    std::memset(out, ' ', static_cast<size_t>(d->length));
    std::memcpy(out, v.data(), std::min(v.size(), static_cast<size_t>(d->length)));
  };
  // Slot 0 is used without a null test, so the layout must have the frequency field.
  put_fixed(rec.data() + slot_[0]->offset, slot_[0]->length, a.frequency, o_.freq_decimals);
  put(slot_[1], name(lic));
  put(slot_[2], service(lic));
  put(slot_[3], callsign(lic));
  put(slot_[4], p.city);
  put(slot_[5], p.county);
  if (slot_[6]) {
    bool cut = false;
    mode_ = mode_text(a.modes, static_cast<size_t>(slot_[6]->length), &cut);
    put(slot_[6], mode_);
    modes_cut_ += cut;
  }
  if (slot_[7]) put_coordinate(rec.data() + slot_[7]->offset, slot_[7]->length, l.latitude);
  if (slot_[8]) put_coordinate(rec.data() + slot_[8]->offset, slot_[8]->length, l.longitude);
  put(slot_[9], state_letters(static_cast<uint16_t>(l.state + 1)));
  if (slot_[10]) {
    put(slot_[10], class_text(a.station_class));
    class_cut_ += a.class_cut;
  }
  key = {lic.usi, l.number, a.filed};
  if (source_) source_->stamp(rec, key, date_);
  lic.written = true;
  // Counted per record, not per licence: a cut name on a licence with three records adds three.
  cut_[0] += lic.name_cut;
  cut_[1] += lic.service_cut;
  cut_[2] += lic.callsign_cut;
  cut_[3] += p.city_cut;
  cut_[4] += p.county_cut;
  freq_cut_ += a.cut;
  beyond_prompt_ += a.frequency % beyond_prompt_unit_ != 0;
  // Each set bit of modes counts for its own mode, so modes 5 adds to entries 0 and 2 and the sum
  // can exceed the number of records.
  for (size_t m = 0; m < kModes; ++m) per_mode_[m] += (a.modes >> m) & 1;
  no_mode_ += a.modes == 0;
  from_control_point_ += l.kind == Location::kControlPoint;
  reach.note(l.line, p.city, p.county);
}

}  // namespace kv::tools::licences
