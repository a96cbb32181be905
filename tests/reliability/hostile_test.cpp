// Hostile files through the whole program: damaged tables and index files
// met at start-up and by every menu item; bytes in table fields that a
// terminal or a printer would take as commands; an index whose stored key
// text is not in the allow-list.  Each damage gives the standard alert or a
// notice, or is read as far as it is sound: never a crash, a hang, a
// sanitizer report or a write to a file that was not asked to change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "codepage/cp437.h"
#include "rel_util.h"
#include "table/bytes.h"

namespace kv::test::rel {
namespace {

using namespace kv::test::keys;

// The sample table's layout: six fields, a 225-byte header, 89-byte records.
constexpr size_t kHeader = 32 + 6 * 32 + 1;
size_t field_at(int i) { return 32 + 32 * static_cast<size_t>(i); }
using table::get16;
using table::get32;
using table::put16;
using table::put32;

struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
};

const std::vector<Damage>& table_damages() {
  static const std::vector<Damage> d = {
      {"empty file", [](std::string& b) { b.clear(); }},
      {"truncated header", [](std::string& b) { b.resize(20); }},
      {"header without field list", [](std::string& b) { b.resize(32); }},
      {"version byte 00h", [](std::string& b) { b[0] = 0; }},
      {"another table format", [](std::string& b) { b[0] = 0x30; }},
      {"header length past the file", [](std::string& b) { put16(b, 8, 0xFFF0); }},
      {"header length too small", [](std::string& b) { put16(b, 8, 20); }},
      {"record length zero", [](std::string& b) { put16(b, 10, 0); }},
      {"record length shorter than the fields", [](std::string& b) { put16(b, 10, 20); }},
      {"record length longer than the fields", [](std::string& b) { put16(b, 10, 106); }},
      {"no fields", [](std::string& b) { b[32] = 0x0D; }},
      {"unknown field type", [](std::string& b) { b[field_at(1) + 11] = 'X'; }},
      {"field past the record",
       [](std::string& b) { b[field_at(0) + 16] = static_cast<char>(200); }},
      {"numeric decimals beyond the width", [](std::string& b) { b[field_at(0) + 17] = 30; }},
      {"field without a name", [](std::string& b) { b[field_at(1)] = 0; }},
      {"control byte in a field name", [](std::string& b) { b[field_at(1) + 1] = 0x1B; }},
      {"terminator missing", [](std::string& b) { b[kHeader - 1] = 'A'; }},
      {"terminator early: only FREQUENCY", [](std::string& b) { b[field_at(1)] = 0x0D; }},
      {"CITY renamed", [](std::string& b) { b.replace(field_at(4), 4, "TOWN"); }},
      {"CITY numeric", [](std::string& b) { b[field_at(4) + 11] = 'N'; }},
      {"record count far past the file", [](std::string& b) { put32(b, 4, 0xFFFFFFFF); }},
      {"record count smaller than the file", [](std::string& b) { put32(b, 4, 7); }},
      {"record count zero", [](std::string& b) { put32(b, 4, 0); }},
      {"last record cut short", [](std::string& b) { b.resize(b.size() - 40); }},
      {"no end-of-file byte", [](std::string& b) { b.pop_back(); }},
      {"text in numeric fields",
       [](std::string& b) {
         for (size_t r = 0; r < 300; r += 3) b.replace(kHeader + r * 89 + 1, 12, "ABC 12.3 x99");
       }},
      {"deletion marks of every byte",
       [](std::string& b) {
         for (size_t r = 0; r < 256; ++r) b[kHeader + r * 89] = static_cast<char>(r);
       }},
  };
  return d;
}

// Index damages: on the index file of the item that reads it.
const std::vector<Damage>& index_damages() {
  static const std::vector<Damage> d = {
      {"empty index", [](std::string& b) { b.clear(); }},
      {"index cut in its header", [](std::string& b) { b.resize(100); }},
      {"index cut after its header", [](std::string& b) { b.resize(1024 + 10); }},
      {"wrong signature", [](std::string& b) { put16(b, 0, 0x4242); }},
      {"key size 0", [](std::string& b) { put16(b, 14, 0); }},
      {"key size larger than a page", [](std::string& b) { put16(b, 14, 2000); }},
      {"root past the file", [](std::string& b) { put32(b, 4, 1024u * 100000u); }},
      {"root inside a page", [](std::string& b) { put32(b, 4, 1030); }},
      {"root is the header", [](std::string& b) { put32(b, 4, 0); }},
      {"root page claims 65535 items", [](std::string& b) { put16(b, get32(b, 4), 0xFFFF); }},
      {"root page points at itself",
       [](std::string& b) {
         size_t root = get32(b, 4);
         size_t item = root + get16(b, root + 2);
         put32(b, item, static_cast<uint32_t>(root));
       }},
      {"item offset outside the page", [](std::string& b) { put16(b, get32(b, 4) + 2, 5000); }},
      {"key text not in the allow-list",
       [](std::string& b) {
         std::string evil = "CITY+SYSTEM(\"rm -rf ~\")";
         std::string field(256, '\0');
         field.replace(0, evil.size(), evil);
         b.replace(22, 256, field);
       }},
      {"key text of a field the table lacks",
       [](std::string& b) {
         std::string field(256, '\0');
         field.replace(0, 7, "NOSUCHF");
         b.replace(22, 256, field);
       }},
  };
  return d;
}

// The folder every case starts from: the table and its three indexes.
std::string good_folder() {
  static std::string dir = [] {
    std::string d = ProcessFolders::make("hostile");
    sample_into(d, 300);
    SanitizerLogs logs(d + "/.san");
    auto s = start(d, logs);
    if (!wait_menu(*s)) throw std::runtime_error("no menu on the sample folder");
    s->send("q");
    s->wait_exit(20000);
    std::filesystem::remove_all(d + "/.san");
    return d;
  }();
  return dir;
}

// One run: the program started on the folder, item chosen (S: only the
// start-up, with the index files removed), driven back to the menu or out
// through the alert.  Answers what the user met.
std::string run_item(const std::string& dir, char item) {
  SanitizerLogs logs(dir + "/.san");
  auto s = start(dir, logs);
  std::string met;
  auto note_alert = [&] {
    s->wait_quiet(40);
    std::string text;
    for (int r = 0; r < 25; ++r)
      if (s->row(r).find("│") != std::string::npos) text += s->row_trimmed(r).substr(0, 200) + " ";
    met = "alert: " + text;
    s->send("q");
  };
  bool ready =
      s->wait_for([&] { return menu_shown(*s) || alert_shown(*s) || !s->running(); }, 30000);
  EXPECT_TRUE(ready) << "no menu and no alert at start\n" << s->dump();
  if (!ready) return "hang at start";
  if (alert_shown(*s)) note_alert();
  if (s->running() && item != 'S' && met.empty()) {
    s->wait_quiet(40);
    s->send(std::string(1, item));
    // Answer the form of the item, if it shows one.
    bool asked = s->wait_for(
        [&] {
          return s->contains(" CITY?") || s->contains("COUNTY?") || s->contains("FREQUENCY?") ||
                 s->contains("CONTINUE?") || s->contains("Record ") || alert_shown(*s) ||
                 s->contains("PRESS ANY KEY") || !s->running();
        },
        20000);
    EXPECT_TRUE(asked) << "item " << item << " shows nothing\n" << s->dump();
    if (!asked) return "hang";
    if (s->contains(" CITY?"))
      s->send("philadelphia\rn\r");
    else if (s->contains("COUNTY?"))
      s->send("ALLEGHENY\rn\r");
    else if (s->contains("FREQUENCY?"))
      s->send("154.98\rn\r");
    else if (s->contains("CONTINUE?"))
      s->send("\r");
  }
  for (int i = 0; i < 40 && s->running(); ++i) {
    if (!s->wait_quiet(40, 30000)) {
      ADD_FAILURE() << "output never rests\n" << s->dump();
      return "spin";
    }
    if (!s->running()) break;
    if (alert_shown(*s)) {
      note_alert();
      continue;
    }
    if (menu_shown(*s)) {
      s->send("q");
      continue;
    }
    if (met.empty())
      met = s->contains("PRESS ANY KEY") ? "notice or listing" : "screen: " + s->row_trimmed(1);
    s->send_lone_esc();
  }
  ExitStatus st = s->wait_exit(20000);
  EXPECT_TRUE(st.exited) << "did not end\n" << s->dump();
  EXPECT_EQ(st.signal, 0) << s->dump();
  EXPECT_TRUE(st.code == 0 || st.code == 1) << st.code << "\n" << s->dump();
  std::string why;
  EXPECT_TRUE(s->terminal_restored(&why)) << why;
  EXPECT_EQ(logs.reports(), "");
  std::filesystem::remove_all(dir + "/.san");
  return met.empty() ? "menu" : met;
}

// Runs one damage through the items; the table is never written, and the
// index files only by the rebuild.
void through_items(const Damage& d, const std::string& file, const std::string& items,
                   std::map<std::string, std::string>* outcomes) {
  for (char item : items) {
    SCOPED_TRACE(std::string(d.name) + " in " + file + ", item " + item);
    TempDir dir;
    for (const auto& e : std::filesystem::directory_iterator(good_folder()))
      if (e.is_regular_file())
        std::filesystem::copy_file(e.path(), dir.path() + "/" + e.path().filename().string());
    std::string bytes = read_all(dir.file(file));
    d.apply(bytes);
    write_all(dir.file(file), bytes);
    if (item == 'S')
      for (const char* ix : {"city.ntx", "county.ntx", "freq.ntx"})
        if (file != ix) std::filesystem::remove(dir.file(ix));
    auto before = snapshot(dir.path());
    std::string met = run_item(dir.path(), item);
    if (outcomes) (*outcomes)[std::string(d.name) + " / " + item] = met;
    for (const auto& [name, content] : before) {
      bool may_change =
          name == "printer.out" || (name.size() > 4 && name.substr(name.size() - 4) == ".ntx" &&
                                    (item == 'E' || item == 'S'));
      if (!may_change) {
        EXPECT_EQ(read_all(dir.file(name)), content) << name << " was written";
      }
    }
  }
}

void print_outcomes(const std::map<std::string, std::string>& outcomes) {
  for (const auto& [k, v] : outcomes)
    std::printf("%-60s %s\n", k.c_str(), v.substr(0, 110).c_str());
}

// Short form: each damaged table through one item in turn (start-up with
// missing indexes, A to E); each damaged index through the item that reads it.
TEST(Hostile, DamagedFilesThroughTheProgram) {
  std::map<std::string, std::string> outcomes;
  const std::string items = "SABCDE";
  const auto& td = table_damages();
  for (size_t i = 0; i < td.size() && !::testing::Test::HasFatalFailure(); ++i)
    through_items(td[i], "frequenc.dbf", std::string(1, items[i % items.size()]), &outcomes);
  const std::pair<const char*, char> index_items[] = {
      {"city.ntx", 'A'}, {"county.ntx", 'B'}, {"freq.ntx", 'D'}};
  const auto& id = index_damages();
  for (size_t i = 0; i < id.size(); ++i) {
    const auto& [file, item] = index_items[i % 3];
    through_items(id[i], file, std::string(1, item), &outcomes);
  }
  print_outcomes(outcomes);
}

TEST(HostileLong, EveryDamageThroughEveryItem) {
  std::map<std::string, std::string> outcomes;
  for (const Damage& d : table_damages()) through_items(d, "frequenc.dbf", "SABCDE", &outcomes);
  for (const Damage& d : index_damages())
    for (const auto& [file, item] : std::vector<std::pair<std::string, char>>{
             {"city.ntx", 'A'}, {"county.ntx", 'B'}, {"freq.ntx", 'D'}}) {
      through_items(d, file, std::string(1, item), &outcomes);
      through_items(d, file, "E", &outcomes);
    }
  print_outcomes(outcomes);
}

TEST(Hostile, KeyTextOutsideTheAllowListIsRefusedClearly) {
  TempDir dir;
  for (const auto& e : std::filesystem::directory_iterator(good_folder()))
    if (e.is_regular_file())
      std::filesystem::copy_file(e.path(), dir.path() + "/" + e.path().filename().string());
  std::string bytes = read_all(dir.file("city.ntx"));
  index_damages()[12].apply(bytes);
  write_all(dir.file("city.ntx"), bytes);
  SanitizerLogs logs(dir.path() + "/.san");
  auto s = start(dir.path(), logs);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("a");
  ASSERT_TRUE(s->wait_for([&] { return alert_shown(*s); })) << s->dump();
  EXPECT_TRUE(s->contains("city.ntx")) << s->dump();
  EXPECT_TRUE(s->contains("key expression not allowed")) << s->dump();
  s->send("q");
  ExitStatus st = s->wait_exit(20000);
  EXPECT_EQ(st.code, 1);
  EXPECT_EQ(read_all(dir.file("city.ntx")), bytes);
  EXPECT_EQ(logs.reports(), "");
}

// Every byte value, escape sequences included, stored in the fields of one
// city's records: the screen shows each as its glyph and the printer file
// holds no control byte but CR, LF and FF.
TEST(Hostile, FieldBytesReachScreenAndPrinterOnlyAsGlyphs) {
  TempDir dir;
  sample_into(dir.path(), 300);
  std::string b = read_all(dir.file("frequenc.dbf"));
  // Records 1 to 10 become the city "HOSTILE"; their licensee and service
  // fields carry every byte value but the blank, 28 + 8 to a record.
  std::vector<std::string> licensees, services;
  int next = 0;
  for (size_t r = 0; r < 10; ++r) {
    size_t at = kHeader + r * 89;
    std::string lic, svc;
    for (int i = 0; i < 28; ++i, ++next)
      lic += static_cast<char>(next % 256 == 0x20 ? 0x1B : next % 256);
    for (int i = 0; i < 8; ++i, ++next)
      svc += static_cast<char>(next % 256 == 0x20 ? 0x07 : next % 256);
    if (r == 0) lic.replace(0, 8, "\x1b[2J\x1b[H\x0c");  // clear screen, home, form feed
    b.replace(at + 13, 28, lic);
    b.replace(at + 41, 8, svc);
    b.replace(at + 57, 12, "HOSTILE     ");
    licensees.push_back(lic);
    services.push_back(svc);
  }
  write_all(dir.file("frequenc.dbf"), b);
  SanitizerLogs logs(dir.path() + "/.san");
  auto s = start(dir.path(), logs);
  ASSERT_TRUE(wait_menu(*s)) << s->dump();

  // The screen: the browser shows the records' cells as glyphs.
  s->send("c");
  ASSERT_TRUE(s->wait_for("Record 1/300")) << s->dump();
  s->wait_quiet(60);
  EXPECT_EQ(s->row(0).substr(0, 3), "╒");
  for (int r = 0; r < 10; ++r) {
    std::string want = cp437::to_utf8(licensees[static_cast<size_t>(r)]) + " " +
                       cp437::to_utf8(services[static_cast<size_t>(r)]);
    EXPECT_NE(s->row(4 + r).find(want), std::string::npos) << "row " << 4 + r << "\n" << s->dump();
  }
  s->send_lone_esc();
  ASSERT_TRUE(wait_menu(*s)) << s->dump();

  // The printer: a listing of the city.
  s->send("a");
  ASSERT_TRUE(s->wait_for(" CITY?")) << s->dump();
  s->send("hostile\ry\r");
  ASSERT_TRUE(wait_menu(*s)) << s->dump();
  s->send("q");
  EXPECT_EQ(s->wait_exit(20000).code, 0);
  std::string printed = read_all(dir.file("printer.out"));
  ASSERT_FALSE(printed.empty());
  for (unsigned char c : printed)
    if (c < 0x20 || c == 0x7F) {
      EXPECT_TRUE(c == '\r' || c == '\n' || c == '\f') << "control byte " << int(c);
    }
  for (size_t r = 0; r < 10; ++r)
    EXPECT_NE(printed.find(cp437::to_utf8(licensees[r]) + "  " + cp437::to_utf8(services[r])),
              std::string::npos)
        << r;
  EXPECT_EQ(logs.reports(), "");
}

}  // namespace
}  // namespace kv::test::rel
