// korvante-table import: CSV reading, the fields and widths of the new
// table, refused input (with its line and column, and nothing written), and
// the rules for an existing table.
#include <gtest/gtest.h>

#include <map>

#include "table/dbf_file.h"
#include "tool_test_util.h"

namespace kv::tools::test {
namespace {

using table::DbfFile;
using table::FieldDesc;

class Import : public ToolTest {};

// One data row's LICENSEE as the table stores it, for each way of writing
// it in CSV.
TEST_F(Import, ReadsTheQuotingAndLineEndsOfRfc4180) {
  struct Case {
    const char* name;
    std::string csv;
    std::string licensee;  // CP437, trailing blanks trimmed
  };
  const std::string h = "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY";
  const std::vector<Case> cases = {
      {"plain, LF", h + "\n155.745,ACME RADIO,POLICE,KAB123,ALTOONA,BLAIR\n", "ACME RADIO"},
      {"CRLF", h + "\r\n155.745,ACME RADIO,POLICE,KAB123,ALTOONA,BLAIR\r\n", "ACME RADIO"},
      {"lone CR", h + "\r155.745,ACME RADIO,POLICE,KAB123,ALTOONA,BLAIR\r", "ACME RADIO"},
      {"no final line break", h + "\n155.745,ACME RADIO,POLICE,KAB123,ALTOONA,BLAIR", "ACME RADIO"},
      {"byte-order mark", "\xEF\xBB\xBF" + h + "\n155.745,ACME RADIO,POLICE,KAB123,ALTOONA,BLAIR\n",
       "ACME RADIO"},
      {"quoted comma", h + "\n155.745,\"ACME, INC\",POLICE,KAB123,ALTOONA,BLAIR\n", "ACME, INC"},
      {"doubled quotes", h + "\n155.745,\"THE \"\"BIG\"\" ONE\",POLICE,KAB123,ALTOONA,BLAIR\n",
       "THE \"BIG\" ONE"},
      {"quoted LF", h + "\n155.745,\"TWO\nLINES\",POLICE,KAB123,ALTOONA,BLAIR\n", "TWO\nLINES"},
      {"quoted CRLF", h + "\r\n155.745,\"TWO\r\nLINES\",POLICE,KAB123,ALTOONA,BLAIR\r\n",
       "TWO\r\nLINES"},
      {"empty quoted", h + "\n155.745,\"\",POLICE,KAB123,ALTOONA,BLAIR\n", ""},
      {"empty", h + "\n155.745,,POLICE,KAB123,ALTOONA,BLAIR\n", ""},
      {"bare quote in an unquoted field",
       h + "\n155.745,12\" DISH CO,POLICE,KAB123,ALTOONA,BLAIR\n", "12\" DISH CO"},
      {"leading blanks kept", h + "\n155.745,  ACME,POLICE,KAB123,ALTOONA,BLAIR\n", "  ACME"},
      {"blank lines passed over", h + "\n\n155.745,ACME,POLICE,KAB123,ALTOONA,BLAIR\n\n\n", "ACME"},
      {"UTF-8 to CP437", h + "\n155.745,CAFÉ ÅNGSTRÖM ½,POLICE,KAB123,ALTOONA,BLAIR\n",
       "CAF\x90 \x8FNGSTR\x99M \xAB"},
      {"control glyph to its byte", h + "\n155.745,A☺B,POLICE,KAB123,ALTOONA,BLAIR\n",
       "A\x01"
       "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = dir_.file("t.dbf");
    std::filesystem::remove(table);
    write("in.csv", c.csv);
    Result r = run({"import", "in.csv", "--out", "t.dbf"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(column_of(table, "LICENSEE"), std::vector<std::string>{c.licensee});
    EXPECT_EQ(column_of(table, "COUNTY"), std::vector<std::string>{"BLAIR"});
  }
}

TEST_F(Import, MakesTheSixFieldsWideEnoughForTheProgramsPrompts) {
  write("in.csv",
        "callsign,City,COUNTY,licensee,service,Frequency,Notes\n"
        "K1,AB,C,L,S,1.5,x\n"
        "WPXY123,X,Y,A LONGER LICENSEE,HOSPITAL,12.25,y\n");
  Result r = run({"import", "in.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The unused column is named, with the option that keeps it.
  EXPECT_NE(r.err.find("Notes (--extra keeps them)"), std::string::npos) << r.err;
  auto t = DbfFile::open(kv::platform::posix_file_system(), dir_.file("frequenc.dbf"), false, true);
  // The program's order, whatever the CSV's; CITY 12 and COUNTY 20 at the
  // least, FREQUENCY 12.4, the rest as wide as their longest value.
  const std::vector<std::tuple<std::string, char, int, int>> want = {
      {"FREQUENCY", 'N', 12, 4}, {"LICENSEE", 'C', 17, 0}, {"SERVICE", 'C', 8, 0},
      {"CALLSIGN", 'C', 7, 0},   {"CITY", 'C', 12, 0},     {"COUNTY", 'C', 20, 0}};
  ASSERT_EQ(t->fields().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const FieldDesc& f = t->fields()[i];
    EXPECT_EQ(std::tie(f.name, f.type, f.length, f.decimals), want[i]);
  }
  EXPECT_EQ(column_of(dir_.file("frequenc.dbf"), "FREQUENCY"),
            (std::vector<std::string>{"      1.5000", "     12.2500"}));
}

TEST_F(Import, StoresNumbersFromTheirDigitsAndWidensForMorePlaces) {
  write("in.csv", std::string(kHeader) +
                      "462.55625,A,S,C,X,Y\n"  // 6.25 kHz channel: five decimals
                      "  0155.7 ,A,S,C,X,Y\n"  // blanks and a leading zero
                      "+12345678,A,S,C,X,Y\n"  // eight integer places
                      "-0.000,A,S,C,X,Y\n"     // minus zero
                      ".5,A,S,C,X,Y\n");
  Result r = run({"import", "in.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto t = DbfFile::open(kv::platform::posix_file_system(), dir_.file("frequenc.dbf"), false, true);
  EXPECT_EQ(t->fields()[0].length, 14);  // 8 places, the point, 5 decimals
  EXPECT_EQ(t->fields()[0].decimals, 5);
  EXPECT_EQ(column_of(dir_.file("frequenc.dbf"), "FREQUENCY"),
            (std::vector<std::string>{"     462.55625", "     155.70000", "12345678.00000",
                                      "       0.00000", "       0.50000"}));
  // The FREQUENCY? prompt types four decimals: the fifth is out of its reach.
  EXPECT_EQ(r.err,
            "korvante-table import: FREQUENCY N 14.5 keeps 5 decimals, but the FREQUENCY? prompt "
            "takes 4: the lookup never finds the 1 record whose frequency has a digit beyond the "
            "4th decimal\n");
}

TEST_F(Import, MapsColumnsAddsFurtherFieldsAndUpperCasesPlaces) {
  write("in.csv",
        "Freq_MHz,Licensee,Service,Call,City,County,Emission Designator,2nd contact,Deleted\n"
        "155.745,Acme,POLICE,KAB123,altoona,Blair,11K2F3E,bob,\n"
        "460.1,Beta,FIRE,KAB124,Tyrone,blair,,,Y\n");
  Result r = run({"import", "in.csv", "--map", "FREQUENCY=Freq_MHz", "--map=CALLSIGN=#4", "--extra",
                  "--upper", "--deleted", "deleted", "--width", "LICENSEE=30"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string p = dir_.file("frequenc.dbf");
  auto t = DbfFile::open(kv::platform::posix_file_system(), p, false, true);
  std::vector<std::string> names;
  for (const FieldDesc& f : t->fields()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"FREQUENCY", "LICENSEE", "SERVICE", "CALLSIGN", "CITY",
                                             "COUNTY", "EMISSION_D", "F2ND_CONTA"}));
  EXPECT_EQ(t->fields()[1].length, 30);
  EXPECT_EQ(column_of(p, "CITY"), (std::vector<std::string>{"ALTOONA", "TYRONE"}));
  EXPECT_EQ(column_of(p, "COUNTY"), (std::vector<std::string>{"BLAIR", "BLAIR"}));
  EXPECT_EQ(column_of(p, "LICENSEE"), (std::vector<std::string>{"Acme", "Beta"}));  // as given
  EXPECT_EQ(column_of(p, "EMISSION_D"), (std::vector<std::string>{"11K2F3E", ""}));
  std::vector<std::string> recs = records_of(p);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0][0], ' ');
  EXPECT_EQ(recs[1][0], '*');
}

TEST_F(Import, WarnsWhenPlacesHoldLowerCaseThatNoPromptCanType) {
  write("in.csv", std::string(kHeader) + "1,A,S,C,Altoona,BLAIR\n2,A,S,C,X,Y\n");
  Result r = run({"import", "in.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("1 record with lower-case letters in CITY or COUNTY"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--upper"), std::string::npos);
}

// n further columns for a CSV line: ",E1,E2..." when width is 1, else each
// a run of width letters.
std::string extra_columns(int n, size_t width) {
  std::string s;
  for (int i = 1; i <= n; ++i)
    s += "," + (width == 1 ? "E" + std::to_string(i) : std::string(width, 'v'));
  return s;
}

// Each kind of bad input: exit 1, a message naming the file, line and
// column, and nothing written (no table, no temporary file).
TEST_F(Import, RefusesBadInputNamingLineAndColumnAndWritesNothing) {
  struct Case {
    const char* name;
    std::string csv;
    std::vector<std::string> options;
    std::string message;
  };
  const std::string h = kHeader;
  const std::string ok = "155.745,A,S,C,X,Y\n";
  const std::vector<Case> cases = {
      {"too wide for a given width",
       h + ok + "155.745,A,S,WPXY1234,X,Y\n",
       {"--width", "CALLSIGN=7"},
       "in.csv:3: column 4 (CALLSIGN): \"WPXY1234\" is 8 characters, CALLSIGN holds 7"},
      {"too wide for any character field",
       h + "1," + std::string(255, 'L') + ",S,C,X,Y\n",
       {},
       "in.csv:2: column 2 (LICENSEE): \"LLLL"},
      {"frequency not a number",
       h + ok + ok + "15O.745,A,S,C,X,Y\n",
       {},
       "in.csv:4: column 1 (FREQUENCY): \"15O.745\" is not a number"},
      {"frequency empty",
       h + ",A,S,C,X,Y\n",
       {},
       "in.csv:2: column 1 (FREQUENCY): FREQUENCY is empty"},
      {"frequency with a decimal comma",
       h + "\"155,745\",A,S,C,X,Y\n",
       {},
       "in.csv:2: column 1 (FREQUENCY): \"155,745\" is not a number"},
      {"more decimals than a given width",
       h + "155.74501,A,S,C,X,Y\n",
       {"--width", "FREQUENCY=12.4"},
       "in.csv:2: column 1 (FREQUENCY): \"155.74501\" does not fit FREQUENCY (12.4)"},
      {"no CP437 form",
       h + ok + "1,A,S,C,東京,Y\n",
       {},
       "in.csv:3: column 5 (CITY): the character \"東\" (U+6771) has no form in code page 437"},
      {"not UTF-8", h + "1,A,S,C,CAF\xC9,Y\n", {}, "in.csv:2: column 5 (CITY): byte C9h"},
      {"missing column",
       "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,TOWN,COUNTY\n" + ok,
       {},
       "in.csv:1: no column for CITY"},
      {"mapped column missing",
       h + ok,
       {"--map", "CITY=Town"},
       "in.csv:1: no column \"Town\" for CITY"},
      {"two columns of one name",
       "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,city,COUNTY\n",
       {},
       "in.csv:1: columns 5 and 6 are both headed \"CITY\""},
      {"row too short",
       h + ok + "1,A,S,C,X\n",
       {},
       "in.csv:3: column 6 (COUNTY): missing: the row has 5 columns, the header 6"},
      {"row too long",
       h + "1,A,S,C,X,Y,Z\n",
       {},
       "in.csv:2: column 7: the row has 7 columns, the header 6"},
      // The row starts on line 2; its CITY follows a licensee of three lines.
      {"line counted through quoted line breaks",
       h + "1,\"A\nB\r\nC\",S,C,東,Y\n",
       {},
       "in.csv:4: column 5 (CITY)"},
      {"quote not closed",
       h + ok + "1,\"OPEN,S,C,X,Y\n2,A,S,C,X,Y\n",
       {},
       "in.csv:3: column 2 (LICENSEE): the quoted field is not closed"},
      {"text after the closing quote",
       h + "1,\"A\"B,S,C,X,Y\n",
       {},
       "in.csv:2: column 2 (LICENSEE): text after the closing quote"},
      {"bad deletion mark",
       "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY,GONE\n1,A,S,C,X,Y,maybe\n",
       {"--deleted", "GONE"},
       "in.csv:2: column 7 (GONE): \"maybe\" is not a deletion mark"},
      {"empty file", "", {}, "in.csv:1: the file is empty"},
      {"negative frequency",
       h + ok + "-155.1,A,S,C,X,Y\n",
       {},
       "in.csv:3: column 1 (FREQUENCY): \"-155.1\" is below 0"},
      {"a header row alone", h, {"--force"}, "in.csv:1: no records after the header row"},
      {"a header row alone, CRLF and blank lines",
       "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY\r\n\r\n\r\n",
       {},
       "in.csv:1: no records after the header row"},
      // With --extra the cut word would become a field of its own.
      {"header cut short",
       "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY,NOT",
       {"--extra"},
       "in.csv:1: the header row has no line end"},
      {"more fields than dBASE III holds",
       h.substr(0, h.size() - 1) + extra_columns(123, 1) + "\n" + "1,A,S,C,X,Y" +
           std::string(123, ',') + "\n",
       {"--extra"},
       "in.csv: the table would have 129 fields, more than the 128 of a dBASE III table"},
      {"a record longer than dBASE III holds",
       h.substr(0, h.size() - 1) + extra_columns(20, 1) + "\n" + "1,A,S,C,X,Y" +
           extra_columns(20, 200) + "\n",
       {"--extra"},
       "in.csv: a record would be 4,048 bytes, more than the 4,000 of a dBASE III record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.csv", c.csv);
    std::vector<std::string> args = {"import", "in.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"in.csv"});
  }
}

// Every file of the folder, by name.
std::map<std::string, std::string> folder_bytes(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& n : listing(dir)) files[n] = slurp(dir.file(n));
  return files;
}

// An input that would leave an empty table, given with --force over a table
// and its indexes, from a file and from standard input: refused, and every
// file as it was.  A dry run checks and tells, and writes nothing.
TEST_F(Import, NeverEmptiesATableAndADryRunWritesNothing) {
  ASSERT_EQ(run({"sample", "--records", "300", "--index"}).code, 0);
  for (std::string input :
       {"FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY\r\n", "FREQUENCY,LICENSEE,SER"}) {
    SCOPED_TRACE(input);
    write("in.csv", input);
    std::map<std::string, std::string> before = folder_bytes(dir_);
    Result r = run({"import", "in.csv", "--force", "--index"});
    EXPECT_EQ(r.code, 1) << r.err;
    r = tool(dir_, {"import", "-", "--force"}, dir_.file("in.csv"));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(folder_bytes(dir_), before);
  }

  write("in.csv", std::string(kHeader) + "155.745,A,S,C,X,Y\n460.1,B,S,C,X,Y\n");
  std::map<std::string, std::string> before = folder_bytes(dir_);
  const std::string said =
      "(a dry run: nothing written)\n"
      "frequenc.dbf: 2 records (FREQUENCY N 12.4, LICENSEE C 1, SERVICE C 1, CALLSIGN C 1, "
      "CITY C 12, COUNTY C 20)\n";
  Result r = run({"import", "in.csv", "--dry-run", "--force", "--index"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, said);
  r = tool(dir_, {"import", "-", "--dry-run", "--force"}, dir_.file("in.csv"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, said);
  // Refused as the import itself would be.
  r = run({"import", "in.csv", "--dry-run"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists (give --force to replace it)"), std::string::npos) << r.err;
  write("bad.csv", std::string(kHeader) + "-1,A,S,C,X,Y\n");
  r = run({"import", "bad.csv", "--dry-run", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.csv:2: column 1 (FREQUENCY): \"-1\" is below 0"), std::string::npos)
      << r.err;
  std::filesystem::remove(dir_.file("bad.csv"));
  EXPECT_EQ(folder_bytes(dir_), before);
}

TEST_F(Import, ReportsSeveralProblemsAndCountsTheRest) {
  std::string csv = kHeader;
  for (int i = 0; i < 25; ++i) csv += "x,A,S,C,X,Y\n";
  write("in.csv", csv);
  Result r = run({"import", "in.csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("in.csv:2: "), std::string::npos);
  EXPECT_NE(r.err.find("in.csv:11: "), std::string::npos);
  EXPECT_EQ(r.err.find("in.csv:12: "), std::string::npos);
  EXPECT_NE(r.err.find("... and 15 more"), std::string::npos) << r.err;
}

TEST_F(Import, RefusesWidthsNarrowerThanThePromptsAsUsage) {
  write("in.csv", std::string(kHeader) + "1,A,S,C,X,Y\n");
  for (std::string w : {"CITY=11", "COUNTY=19", "FREQUENCY=11.4", "FREQUENCY=12.3", "FREQUENCY=12",
                        "CITY=255", "NOSUCH=5"}) {
    SCOPED_TRACE(w);
    Result r = run({"import", "in.csv", "--width", w});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("Try \"korvante-table import --help\""), std::string::npos) << r.err;
  }
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"in.csv"});
}

TEST_F(Import, NeverReplacesATableWithoutForceAndThenOnlyWhole) {
  write("in.csv", std::string(kHeader) + "155.745,NEW,S,C,X,Y\n");
  write("bad.csv", std::string(kHeader) + "oops,NEW,S,C,X,Y\n");
  std::string old = "not a table, but the user's file";
  std::string target = write("frequenc.dbf", old);

  Result r = run({"import", "in.csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists (give --force to replace it)"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(target), old);

  // Bad input with --force leaves the old file too.
  r = run({"import", "bad.csv", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(slurp(target), old);

  // A table another program holds open (KORVANTE's exclusive lock) is not
  // swapped from under it.
  ASSERT_EQ(run({"import", "in.csv", "--out", "held.dbf"}).code, 0);
  {
    std::string held_before = slurp(dir_.file("held.dbf"));
    auto held =
        DbfFile::open(kv::platform::posix_file_system(), dir_.file("held.dbf"), true, false);
    r = run({"import", "bad.csv", "--out", "held.dbf", "--force"});
    EXPECT_EQ(r.code, 1);
    write("in2.csv", std::string(kHeader) + "1,OTHER,S,C,X,Y\n");
    r = run({"import", "in2.csv", "--out", "held.dbf", "--force"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_.file("held.dbf")), held_before);
  }

  r = run({"import", "in.csv", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(column_of(target, "LICENSEE"), std::vector<std::string>{"NEW"});
  // Nothing is left beside it but the index files a replaced table comes with.
  EXPECT_EQ(listing(dir_),
            (std::vector<std::string>{"bad.csv", "city.ntx", "county.ntx", "freq.ntx",
                                      "frequenc.dbf", "held.dbf", "in.csv", "in2.csv"}));
}

// Index files beside a new table where there was none are warned of; those
// of a table --force replaces are replaced (with or without --index) or
// removed with it (--no-index).
TEST_F(Import, WarnsOfIndexesLeftFromAnotherTableAndReplacesOrRemovesThemWithForce) {
  write("in.csv", std::string(kHeader) + "155.745,A,S,C,ALTOONA,BLAIR\n");
  write("city.ntx", "old");
  Result r = run({"import", "in.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("city.ntx beside the table were not made for it"), std::string::npos)
      << r.err;
  r = run({"import", "in.csv", "--force", "--index"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("not made for it"), std::string::npos) << r.err;
  r = run({"check"});
  EXPECT_EQ(r.code, 0) << r.out;
  r = run({"import", "in.csv", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("city.ntx, county.ntx and freq.ntx built"), std::string::npos) << r.out;
  EXPECT_EQ(run({"check"}).code, 0);
  r = run({"import", "in.csv", "--force", "--no-index"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("city.ntx, county.ntx, freq.ntx removed (--no-index): made for the table "
                       "replaced"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"frequenc.dbf", "in.csv"}));
  EXPECT_EQ(run({"import", "in.csv", "--force", "--index", "--no-index"}).code, 2);
}

// The table says it is code page 437, so that a reader that honours the
// mark (dbfread here, given no encoding) shows the accented text as it is.
TEST_F(Import, MarksTheTableAsCodePage437ForOtherReaders) {
  write("in.csv", std::string(kHeader) + "155.745,CAFÉ ÑANDU,S,C,ESPAÑOLA,RIO ARRIBA\n");
  ASSERT_EQ(run({"import", "in.csv"}).code, 0);
  EXPECT_EQ(static_cast<uint8_t>(slurp(dir_.file("frequenc.dbf"))[29]), 0x01);
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbfread is not installed";
  write("read.py",
        "import dbfread\n"
        "t = dbfread.DBF('frequenc.dbf')\n"
        "print(t.encoding)\n"
        "for r in t: print(r['LICENSEE'] + '|' + r['CITY'])\n");
  std::string cmd =
      "cd " + shell_quote(dir_.path()) + " && /usr/bin/python3 read.py > out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_.file("out.txt"));
  EXPECT_EQ(slurp(dir_.file("out.txt")), "cp437\nCAFÉ ÑANDU|ESPAÑOLA\n");
}

// --upper raises the accented letters that have capitals in code page 437;
// --ascii folds accented letters to plain capitals.  Places the prompts can
// never reach (a character above 127, longer than the prompt's field) are
// warned of with their count and first lines.
TEST_F(Import, RaisesAndFoldsAccentedPlacesAndWarnsOfUnreachableOnes) {
  write("in.csv", std::string(kHeader) +
                      "1,A,S,C,español,peñasco\n"                 // line 2
                      "2,A,S,C,çéüåæöä,X\n"                       // line 3
                      "3,A,S,C,SAN ANTONIO DE LAS VEGAS,BEXAR\n"  // line 4: a long city
                      "4,A,S,C,Guánica,X\n");                     // line 5: CP437 has no capital Á
  Result r = run({"import", "in.csv", "--upper", "--out", "up.dbf"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(column_of(dir_.file("up.dbf"), "CITY"),
            (std::vector<std::string>{"ESPA\xA5OL", "\x80\x90\x9A\x8F\x92\x99\x8E",
                                      "SAN ANTONIO DE LAS VEGAS", "GU\xA0NICA"}));
  EXPECT_EQ(column_of(dir_.file("up.dbf"), "COUNTY")[0],
            "PE\xA5"
            "ASCO");
  EXPECT_NE(r.err.find("3 records with CITY or COUNTY values that hold characters the program's "
                       "prompts cannot type (lines 2, 3, 5)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 record with a CITY longer than the 12 characters of the CITY? prompt "
                       "(line 4)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--ascii"), std::string::npos) << r.err;

  r = run({"import", "in.csv", "--upper", "--ascii", "--out", "plain.dbf"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      column_of(dir_.file("plain.dbf"), "CITY"),
      (std::vector<std::string>{"ESPANOL", "CEUAAEOA", "SAN ANTONIO DE LAS VEGAS", "GUANICA"}));
  EXPECT_EQ(r.err.find("cannot type"), std::string::npos) << r.err;
}

// Index files belong to frequenc.dbf: --index with another table is refused,
// and index files already there are replaced only with --force.
TEST_F(Import, BuildsIndexFilesOnlyForFrequencDbfAndReplacesThemOnlyWithForce) {
  write("in.csv", std::string(kHeader) + "155.745,A,S,C,ALTOONA,BLAIR\n");
  Result r = run({"import", "in.csv", "--out", "other.dbf", "--index"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--index builds the index files of frequenc.dbf only"), std::string::npos)
      << r.err;
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"in.csv"});

  write("county.ntx", "the user's old index");
  r = run({"import", "in.csv", "--out", "FREQUENC.DBF", "--index"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("county.ntx exists (give --force to replace it)"), std::string::npos)
      << r.err;
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"county.ntx", "in.csv"}));
  EXPECT_EQ(slurp(dir_.file("county.ntx")), "the user's old index");

  r = run({"import", "in.csv", "--out", "FREQUENC.DBF", "--index", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"FREQUENC.DBF", "city.ntx", "county.ntx",
                                                     "freq.ntx", "in.csv"}));
  EXPECT_EQ(run({"check"}).code, 0);
}

TEST_F(Import, ReadsStandardInputAndOtherSeparators) {
  write("in.csv", "FREQUENCY;LICENSEE;SERVICE;CALLSIGN;CITY;COUNTY\n155,745;\"A;B\";S;C;X;Y\n");
  // A decimal comma does not parse as a number: the separator must be given.
  Result r = tool(dir_, {"import", "-", "--separator", ";"}, dir_.file("in.csv"));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("stdin:2: column 1 (FREQUENCY): \"155,745\" is not a number"),
            std::string::npos)
      << r.err;
  write("in.csv",
        "FREQUENCY\tLICENSEE\tSERVICE\tCALLSIGN\tCITY\tCOUNTY\n155.745\tA,B\tS\tC\tX\tY\n");
  r = tool(dir_, {"import", "-", "--separator", "tab"}, dir_.file("in.csv"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(column_of(dir_.file("frequenc.dbf"), "LICENSEE"), std::vector<std::string>{"A,B"});
}

// The file is read a block (1 MiB) at a time: a record cut by a block's
// end, inside a quoted field with a line break and doubled quotes, comes out
// whole, from a file and from standard input (spooled beside the table)
// alike, and nothing of the spool is left.
TEST_F(Import, RecordsAcrossTheReadersBlocksComeOutWhole) {
  constexpr size_t kBlock = 1u << 20;
  std::string csv = "FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY,NOTES\n";
  std::vector<std::string> licensees, notes;
  auto add = [&](const std::string& note) {
    std::string lic = "LIC " + std::to_string(licensees.size());
    std::string quoted;
    for (char c : note) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    csv += "155.7," + lic + ",S,C,X,Y,\"" + quoted + "\"\r\n";
    licensees.push_back(lic);
    notes.push_back(note);
  };
  while (csv.size() + 240 < kBlock) add(std::string(100 + licensees.size() % 50, 'n'));
  // This one's note (within the 254 characters of a field) begins before
  // the block's end and ends after it.
  size_t left = kBlock - csv.size();
  add(std::string(left - 30, 'a') + "\"Q\"\nB" + std::string(30, 'b'));
  ASSERT_GT(csv.size(), kBlock + 20);
  for (int i = 0; i < 20; ++i) add("after");
  write("in.csv", csv);
  Result r = run({"import", "in.csv", "--out", "file.dbf", "--extra"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = tool(dir_, {"import", "-", "--out", "stdin.dbf", "--extra"}, dir_.file("in.csv"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(column_of(dir_.file("file.dbf"), "LICENSEE"), licensees);
  EXPECT_EQ(column_of(dir_.file("file.dbf"), "NOTES"), notes);
  EXPECT_EQ(slurp(dir_.file("stdin.dbf")), slurp(dir_.file("file.dbf")));
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"file.dbf", "in.csv", "stdin.dbf"}));
}

}  // namespace
}  // namespace kv::tools::test
