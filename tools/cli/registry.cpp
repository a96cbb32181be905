// The registry's entries (registry.h): every command of korvante-table with
// its usage and options, and find's formats; and the texts made from them.
//
// An option's help is kept as its usage prints it, wrapped by hand; only
// find's --format line is made from the formats, wrapped to kFormatWidth.
#include "cli/registry.h"

#include <algorithm>

#include "cli/table_tool.h"
#include "find/format_writer.h"

namespace kv::tools {

namespace {

// A row is an option's name, the value shown after it in the usage, the kind of that value, the
// choices of a Words option and the help text. Row order is the order in both the usage and the
// completion's answer. A line break inside a help text is enough by itself: append_option puts the
// blanks before the next line, so none are written here.
constexpr OptionSpec kSampleOptions[] = {
    {"--records", "N", ValueKind::Text, "", "number of records (default 5000)"},
    {"--fields", "six", ValueKind::Words, "six",
     "only the six fields the program needs, without MODE, LATITUDE,\n"
     "LONGITUDE, STATE and CLASS"},
    {"--seed", "S", ValueKind::Text, "",
     "seed of the generator (default 1); the same seed gives the same records"},
    {"--out", "PATH", ValueKind::File, "", "table to write (default ./frequenc.dbf)"},
    {"--index", "", ValueKind::Flag, "",
     "build city.ntx, county.ntx and freq.ntx beside it (frequenc.dbf only)"},
    {"--force", "", ValueKind::Flag, "",
     "replace PATH (and the index files, built anew) when it exists"},
    {"--no-index", "", ValueKind::Flag, "",
     "with --force, remove the index files beside it instead"},
};

constexpr std::string_view kSampleHead =
    "usage: korvante-table sample [--records N] [--seed S] [--fields six] [--out PATH]\n"
    "                             [--index | --no-index] [--force]\n";

// --deleted is Text here, as it names a column of the CSV; in export and find it is a Words option
// with fixed choices. --map and --width are Field options, which the completion is told as
// "field".
constexpr OptionSpec kImportOptions[] = {
    {"--out", "PATH", ValueKind::File, "", "table to write (default ./frequenc.dbf)"},
    {"--force", "", ValueKind::Flag, "",
     "replace PATH when it exists (the new table is written beside it\n"
     "and renamed over it)"},
    {"--map", "FIELD=COLUMN", ValueKind::Field, "",
     "fill FIELD from the column headed COLUMN (or #N, the Nth column);\n"
     "a FIELD other than the six adds a further character field"},
    {"--extra", "", ValueKind::Flag, "",
     "every other column becomes a further character field named after\n"
     "its header"},
    {"--width", "FIELD=N", ValueKind::Field, "",
     "width of a character field, FREQUENCY=W.D for the frequency\n"
     "(default: the longest value, but at least 12 for CITY, 20 for\n"
     "COUNTY and 12.4 for FREQUENCY, what the program's prompts take)"},
    {"--upper", "", ValueKind::Flag, "",
     "store the letters of CITY and COUNTY in upper case (accented ones\n"
     "too, where code page 437 has their capitals: é -> É, ñ -> Ñ)"},
    {"--ascii", "", ValueKind::Flag, "",
     "store the accented letters of CITY and COUNTY as plain capitals\n"
     "(é -> E, Ñ -> N), which the program's prompts can type"},
    {"--deleted", "COLUMN", ValueKind::Text, "",
     "mark a record deleted where COLUMN holds Y, YES, T, TRUE, 1 or *\n"
     "(N, NO, F, FALSE, 0 or nothing leave it unmarked)"},
    {"--separator", "C", ValueKind::Text, "", "field separator (default \",\"; \"tab\" for a tab)"},
    {"--index", "", ValueKind::Flag, "",
     "build city.ntx, county.ntx and freq.ntx beside the table (only\n"
     "for a table named frequenc.dbf; index files there are replaced\n"
     "only with --force, which builds them anew without --index)"},
    {"--no-index", "", ValueKind::Flag, "",
     "with --force, remove the index files beside the table instead"},
    {"--raw-cells", "", ValueKind::Flag, "",
     "keep a leading \"'\" of a text: without it, one \"'\" before =, +,\n"
     "-, @, a tab, a CR or ' (as export guards cells that spreadsheets\n"
     "run) is taken away"},
    {"--dry-run", "", ValueKind::Flag, "",
     "check the whole file and print what would be written; write\n"
     "nothing"},
};

// The usage comes in three parts: this head, the options with their help starting at column 22,
// then the tail. Head and tail are printed as they stand, so a changed line has to be wrapped
// again by hand.
constexpr std::string_view kImportHead =
    "usage: korvante-table import [OPTIONS] CSV\n"
    "Makes a new table from CSV (a file, or - for standard input): UTF-8 with or without a\n"
    "byte-order mark, a header row, fields quoted as RFC 4180 has it, CRLF or LF line ends.\n"
    "The columns headed FREQUENCY, LICENSEE, SERVICE, CALLSIGN, CITY and COUNTY (in any\n"
    "case) fill those fields; all six are needed.\n";
// The figures in this text (12, 20 and 4 for the prompts, 128 fields, 4,000 bytes) are typed in,
// not taken from constants, so a change to a limit has to be carried over by hand.
constexpr std::string_view kImportTail =
    "Text is kept as given, in code page 437 (the table's header says so).  The program's\n"
    "prompts turn what the user types into upper case, so a CITY or COUNTY holding\n"
    "lower-case letters is never found: give --upper unless the file has them in upper case\n"
    "already.  CITY and COUNTY values the prompts can never reach (a character above ASCII,\n"
    "longer than the 12 or 20 characters of the prompt) are counted in a warning, and so are\n"
    "frequencies with more decimals than the 4 the FREQUENCY? prompt types.\n"
    "Bad input (a value too wide for its field, a frequency that is not a number or is\n"
    "below 0, a character code page 437 does not have, a missing column, a row with the\n"
    "wrong number of columns, broken quoting) is reported with its line and column, and\n"
    "nothing is written.  So is a file of no records (a header row alone, which would\n"
    "leave an empty table), a header row without a line end (the file was cut short), and\n"
    "a table beyond dBASE III's limits, which other programs could not open: more than\n"
    "128 fields, a record of more than 4,000 bytes.\n"
    "Exit status: 0 done, 1 input refused or a file error, 2 bad usage.\n";

// --no-control-points takes 21 columns with its indent, one short of the help column, so its help
// begins with a line break and stands wholly on the lines below; append_option then leaves out the
// padding that would trail the name. --fields shows only "six" in the usage, while its choices
// "six|all" offer the completion both words.
constexpr OptionSpec kLicencesOptions[] = {
    {"--state", "XX[,YY...]", ValueKind::State, "",
     "only the locations in these states (two letters each)"},
    {"--county", "NAME", ValueKind::Text, "",
     "only this county (as stored, any case; may be given again)"},
    {"--status", "LETTERS", ValueKind::Text, "",
     "licence statuses kept (default A, active; e.g. AE)"},
    {"--out", "PATH", ValueKind::File, "", "table to write (default ./frequenc.dbf)"},
    {"--force", "", ValueKind::Flag, "",
     "replace PATH (and, with --index, the index files) when there"},
    {"--index", "", ValueKind::Flag, "",
     "build city.ntx, county.ntx and freq.ntx beside the table (only\n"
     "for a table named frequenc.dbf; a table replaced beside index\n"
     "files gets new ones without it)"},
    {"--no-index", "", ValueKind::Flag, "",
     "remove the index files beside a table replaced instead"},
    {"--width", "FIELD=N", ValueKind::Field, "",
     "width of LICENSEE (24), SERVICE (8), CALLSIGN (8), CITY (12 or\n"
     "more) or COUNTY (20 or more); FREQUENCY=W.D (11.4; 13.5 keeps\n"
     "five decimals, which the FREQUENCY? prompt cannot type)"},
    {"--fields", "six", ValueKind::Words, "six|all",
     "write only the six fields FREQUENCY to COUNTY (such a table\n"
     "cannot be updated)"},
    {"--no-control-points", "", ValueKind::Flag, "",
     "\n"
     "leave out the mobile units of a licence without a city in the\n"
     "state instead of placing them at its control point"},
    {"--ascii", "", ValueKind::Flag, "",
     "store accented letters of CITY and COUNTY as plain capitals"},
    {"--update", "", ValueKind::Flag, "",
     "bring the table at PATH up to date from newer data: records of\n"
     "the data inside the filters (without --state and --county, the\n"
     "table's own states and counties) take its new values or go with\n"
     "their source; records outside them, and records you changed,\n"
     "marked deleted or added, are kept as they are and reported; new\n"
     "assignments are added; an archive older than the table's data\n"
     "is refused"},
    {"--daily", "", ValueKind::Flag, "",
     "with --update: the SOURCEs are daily archives (as their counts\n"
     "files say), applied in date order"},
    {"--allow-removal", "", ValueKind::Flag, "",
     "with --update: go ahead when more than half of the table's\n"
     "records of the data would go"},
    {"--from-daily", "", ValueKind::Flag, "",
     "make the table from a daily archive (a day's changed licences)"},
    {"--dry-run", "", ValueKind::Flag, "", "print the report, write nothing"},
};

constexpr std::string_view kLicencesHead =
    "usage: korvante-table licences [OPTIONS] SOURCE...\n"
    "Makes frequenc.dbf from the licence database: each SOURCE is a zip archive as published\n"
    "(read in place) or a folder holding HD.dat, EN.dat, LO.dat and FR.dat, with EM.dat and\n"
    "CP.dat where there; several (the private and the commercial land mobile archives) are\n"
    "read as one.  One record per licence, place and frequency: FREQUENCY from FR, LICENSEE\n"
    "(the licensee's name), CALLSIGN and SERVICE (a word for the radio service) from HD,\n"
    "CITY and COUNTY of the location in capitals, MODE the emissions of the frequency as\n"
    "words (NFM, FM, P25, DMR, NXDN, AM, SSB, DATA; \"NFM/P25\"), LATITUDE and LONGITUDE of\n"
    "the location in decimal degrees, STATE of the location, CLASS the station class as\n"
    "filed (FB base, FB2 a repeater's output, MO mobile ...: the one heard first when the\n"
    "frequency is filed with several); then where each record came from, for --update:\n"
    "LICENSE_ID, LOCATION, FILED_MHZ, DATA_DATE and DATA_CHECK (leave these as they are).\n"
    "Records are ordered by COUNTY, CITY and FREQUENCY, so listings come out in frequency\n"
    "order.\n";
// In the example, 151.80625 cut to four decimals is 151.8062, where rounding half up would give
// 151.8063.
constexpr std::string_view kLicencesTail =
    "The defaults keep each listed line within 80 columns.  Values longer than their field\n"
    "are cut and counted; frequencies with more decimals than FREQUENCY keeps are cut to\n"
    "them (never rounded: the FREQUENCY? prompt finds 151.80625 as 151.8062) and counted.\n"
    "Terminated locations, frequencies, emissions and control points, frequency bands and\n"
    "locations without a city are left out and counted; so are records with more fields\n"
    "than their file's (a \"|\" inside a name) and lines that are not records.  A missing or\n"
    "doubtful file, a result of no records, a width the numbers cannot hold and a failed\n"
    "write (the report's included) are errors and write nothing.\n"
    "Exit status: 0 done, 1 a file error or a refused source, 2 bad usage.\n";

// The choices of a Words option are joined by "|" and go to the completion as they are, so a new
// mode has to be added there as well as in the help. The default is told only in the help's words.
constexpr OptionSpec kExportOptions[] = {
    {"--out", "FILE", ValueKind::File, "",
     "write FILE instead of standard output (written beside it, then\n"
     "renamed into place)"},
    {"--force", "", ValueKind::Flag, "", "replace FILE when it exists"},
    {"--deleted", "MODE", ValueKind::Words, "omit|flag|include",
     "records marked as deleted: omit (the default) leaves them out,\n"
     "flag adds a column DELETED holding Y or N, include keeps them\n"
     "without a mark"},
    {"--lf", "", ValueKind::Flag, "", "end rows with LF instead of CRLF"},
    {"--separator", "C", ValueKind::Text, "", "field separator (default \",\"; \"tab\" for a tab)"},
    {"--raw-cells", "", ValueKind::Flag, "",
     "write text as it is: no \"'\" before a text beginning with =, +,\n"
     "-, @, a tab, a CR or ', which a spreadsheet would otherwise run"},
    {"--salvage", "", ValueKind::Flag, "",
     "of a table cut short (its file holds fewer records than its\n"
     "header counts, which is otherwise refused), export the records\n"
     "that are there and say how many are missing"},
};

constexpr std::string_view kExportHead =
    "usage: korvante-table export [OPTIONS] [TABLE]\n"
    "Writes TABLE (default ./frequenc.dbf; a folder means its frequenc.dbf) as CSV: UTF-8,\n"
    "a header row of the field names, fields quoted as RFC 4180 has it.\n";
constexpr std::string_view kExportTail =
    "\"korvante-table import --deleted DELETED\" reads a flagged export back, and import\n"
    "takes the \"'\" away again.\n"
    "Exit status: 0 done, 1 a file error (or a table cut short), 2 bad usage.\n";

// check has no options and no tail, so this head is its whole usage, the exit status included.
constexpr std::string_view kCheckHead =
    "usage: korvante-table check [FOLDER]\n"
    "Checks the frequenc.dbf of FOLDER (default the current folder) and its index files:\n"
    "  the table: its header against the file's size, the end-of-file byte after the last\n"
    "  record, the six fields the program needs, every deletion mark and every numeric,\n"
    "  date and logical value; text that looks like UTF-8 or another code page than 437,\n"
    "  and a code-page mark in the header other than 437 or none;\n"
    "  city.ntx, county.ntx, freq.ntx and any other .ntx there: that each belongs to the\n"
    "  table (its key suits the table's fields, with the right key size and type), walks\n"
    "  cleanly, and holds exactly the table's current keys, one per record (deleted ones\n"
    "  included), in key order.\n"
    "A FREQUENCY field with more decimals than the 4 of the FREQUENCY? prompt is noted with\n"
    "the records the lookup cannot find.\n"
    "Prints one line per problem.  Indexes go stale when records are changed or added in\n"
    "the record browser; menu item E (RECREATE INDEXES) in KORVANTE rebuilds them.\n"
    "Nothing is changed.  Exit status: 0 all sound, 1 a problem found, 2 bad usage.\n";

// The --format row leaves its choices and help empty because both are made from kFormats:
// formats_help builds the help and completion_kind the list of words. --deleted and --order list
// their choices and tell them again in the help, so the two have to be kept in step.
constexpr OptionSpec kFindOptions[] = {
    {"--city", "NAME", ValueKind::Text, "", "CITY as stored, any case; NAME* for a prefix"},
    {"--county", "NAME", ValueKind::Text, "", "COUNTY likewise"},
    {"--freq", "MHZ", ValueKind::Text, "",
     "the channel (FREQUENCY equal to MHZ at the field's decimals)"},
    {"--within", "KHZ", ValueKind::Text, "", "with --freq: any frequency within KHZ of it"},
    {"--band", "LOW-HIGH", ValueKind::Text, "", "FREQUENCY from LOW to HIGH MHz, both included"},
    {"--service", "WORD", ValueKind::Text, "",
     "SERVICE equal to WORD, any case, or to the word of a radio\n"
     "service code (PW is PUB SAFE)"},
    {"--licensee", "TEXT", ValueKind::Text, "", "LICENSEE contains TEXT, any case"},
    {"--callsign", "TEXT", ValueKind::Text, "", "CALLSIGN contains TEXT, any case"},
    {"--mode", "M[,M...]", ValueKind::Text, "",
     "MODE holds one of the words (NFM, FM, AM, SSB, P25, DMR, NXDN,\n"
     "DATA)"},
    {"--class", "CODE", ValueKind::Text, "",
     "CLASS begins with CODE, any case (FB is FB, FB2, FB8 ...)"},
    {"--state", "XX[,YY...]", ValueKind::State, "",
     "STATE is one of these states (a blank one none)"},
    {"--near", "LAT,LON", ValueKind::Text, "",
     "LATITUDE and LONGITUDE within --radius of the point, or of the\n"
     "mean of a city's locations: CITY or CITY,COUNTY; adds the\n"
     "distance (DISTANCE_KM in CSV)"},
    {"--radius", "KM", ValueKind::Text, "",
     "with --near: great-circle km (default 25); records without\n"
     "coordinates left out"},
    {"--deleted", "MODE", ValueKind::Words, "exclude|include|only",
     "records marked as deleted: exclude (default), include, only"},
    {"--order", "KEY", ValueKind::Words, "freq|city|county|record|distance",
     "freq (default), city, county, record or distance (with --near:\n"
     "nearest first)"},
    {"--format", "F", ValueKind::Format, "", ""},
    {"--ascii", "", ValueKind::Flag, "",
     "lines: plain ASCII, each character beyond it (and each control\n"
     "byte) as the stand-in the program's ASCII screen shows"},
    {"--raw-cells", "", ValueKind::Flag, "",
     "csv: text as it is, without the \"'\" export puts before a text\n"
     "beginning with =, +, -, @, a tab, a CR or '"},
    {"--first", "N", ValueKind::Text, "", "chirp: the first channel's Location (default 1)"},
    {"--name-width", "N", ValueKind::Text, "",
     "chirp, gqrx, sdrpp, sdrsharp: the longest name (default 8 for\n"
     "chirp, 16 for the others)"},
    {"--analog", "", ValueKind::Flag, "", "chirp: leave out channels with digital modes only"},
    {"--out", "PATH", ValueKind::File, "",
     "write PATH (beside it, then renamed into place) instead of\n"
     "standard output"},
    {"--force", "", ValueKind::Flag, "", "replace PATH when it exists"},
};

constexpr std::string_view kFindHead =
    "usage: korvante-table find [FOLDER|TABLE] [FILTERS] [--format F] [--out PATH]\n"
    "Lists the records of TABLE (default ./frequenc.dbf; a folder means its frequenc.dbf)\n"
    "that match every filter; a filter given twice matches either value.\n";
constexpr std::string_view kFindTail =
    "Frequencies of 0 or below are left out of a CHIRP or receiver list and counted;\n"
    "a receiver list has one entry per frequency.\n"
    "Exit status: 0 done, 1 a file error, a table cut short (or a CHIRP or receiver list\n"
    "with no channel, a map with no site), 2 bad usage.\n";

constexpr OptionSpec kPlacesOptions[] = {
    {"--county", "NAME", ValueKind::Text, "",
     "only that county (any case; NAME* for a prefix); may be repeated"},
};

constexpr std::string_view kPlacesHead =
    "usage: korvante-table places [FOLDER|TABLE] [--county NAME]\n"
    "Lists every county of TABLE (default ./frequenc.dbf; a folder means its frequenc.dbf)\n"
    "with its cities and their counts of records, as the CITY? and COUNTY? prompts take\n"
    "them; a name they cannot reach is marked with the reason.\n";
constexpr std::string_view kPlacesTail =
    "Exit status: 0 done, 1 a file error or a table cut short, 2 bad usage.\n";
// A row makes a command known: main finds it here, and the overview, the usage, the completion and
// the "which command?" error are made from these rows in this order. After name, summary and head
// come the column where option help starts, the options, the tail, the kind of the operand and the
// function main calls. Flag as the operand's kind means that there is none, as for sample. The
// column has to exceed the longest option with its value and two blanks of indent, or that
// option's help moves to the right.
constexpr CommandSpec kCommands[] = {
    {"sample", "write a deterministic sample frequency table", kSampleHead, 15, kSampleOptions, "",
     ValueKind::Flag, run_sample},
    {"import", "make frequenc.dbf from a CSV file", kImportHead, 22, kImportOptions, kImportTail,
     ValueKind::File, run_import},
    {"licences", "make frequenc.dbf from the public licence database", kLicencesHead, 22,
     kLicencesOptions, kLicencesTail, ValueKind::Source, run_licences},
    {"export", "write a table as CSV", kExportHead, 22, kExportOptions, kExportTail,
     ValueKind::Table, run_export},
    {"check",
     "check a folder's frequenc.dbf and index files",
     kCheckHead,
     0,
     {},
     "",
     ValueKind::Dir,
     run_check},
    {"find", "the records that match filters, as lines, CSV, radio lists or maps", kFindHead, 22,
     kFindOptions, kFindTail, ValueKind::Table, run_find},
    {"places", "the table's counties and cities as the prompts take them", kPlacesHead, 18,
     kPlacesOptions, kPlacesTail, ValueKind::Table, run_places},
};

// Name, help and writer of each format. formats_help marks the first row as the default, so a row
// put before "lines" would change what the usage says. The names are joined with "|" for the
// completion and must not hold that character.
constexpr FormatSpec kFormats[] = {
    {"lines", "the frequency and the listing line", find::lines_writer},
    {"csv", "as export writes it", find::csv_writer},
    {"chirp", "a CHIRP channel list", find::chirp_writer},
    {"gqrx", "gqrx's bookmarks.csv", find::gqrx_writer},
    {"sdrpp", "an SDR++ frequency manager list (JSON)", find::sdrpp_writer},
    {"sdrsharp", "SDR#'s Frequencies.xml", find::sdrsharp_writer},
    {"kml", "a KML map, one placemark per site", find::kml_writer},
    {"geojson", "a GeoJSON map, one point per site", find::geojson_writer},
    {"gpx", "GPX waypoints, one per site", find::gpx_writer},
};

// The right edge of the --format help: the width its lines had when it was
// written by hand, so the usage stays as it was.
constexpr size_t kFormatWidth = 78;

// The help of a Format option: each format and its words, the default
// marked, wrapped from column.
std::string formats_help(size_t column) {
  // First one long text, "lines (default): the frequency and the listing line; csv: as export
  // writes it; ...", which the loop below breaks into lines.
  std::string words;
  // By reference, as the test for the default compares the row's address with the array's start; a
  // copy would not match.
  for (const FormatSpec& f : kFormats) {
    if (!words.empty()) words += "; ";
    words.append(f.name).append(&f == kFormats ? " (default): " : ": ").append(f.help);
  }
  std::string out;
  // The column reached on the current line. It equals column only when nothing is on the line yet,
  // so it also tells whether a blank is due before a word.
  size_t at = column;
  for (size_t b = 0; b < words.size();) {
    // No blank follows the last word, where find gives npos; min turns that into the end of the
    // text.
    size_t e = std::min(words.find(' ', b), words.size());
    size_t n = e - b;
    // The 1 is the blank before the word. From column 22 the first line reaches 74 after "line;",
    // and "csv:" would end at 74 + 1 + 4 = 79, past 78, so it opens the next line. A word too long
    // for a line still goes out, on a line of its own, because a break needs something on the line
    // already.
    if (at > column && at + 1 + n > kFormatWidth) {
      // Only the break is written, not the indent: append_option adds column blanks after it,
      // which setting at to column allows for.
      out.append("\n");
      at = column;
    } else if (at > column) {
      out += ' ';
      ++at;
    }
    out.append(words, b, n);
    at += n;
    // Steps over the blank; after the last word this is past the size and ends the loop. Words
    // have to be one blank apart.
    b = e + 1;
  }
  return out;
}

// Adds one option to out: two blanks, the name, its value, then the help from column on. A help
// text must not end with a line break, since the last one is added here and a second would leave a
// line of blanks.
void append_option(const OptionSpec& o, size_t column, std::string& out) {
  // out already holds the head and the options before this one, so the width used is measured from
  // here.
  size_t start = out.size();
  out.append("  ").append(o.name);
  if (!o.value.empty()) out.append(" ").append(o.value);
  std::string help = o.kind == ValueKind::Format ? formats_help(column) : std::string(o.help);
  size_t used = out.size() - start;
  // "  --records N" takes 13 columns, so sample's column 15 gives two blanks. A name that reaches
  // or passes the column gets one blank; the comparison also keeps the unsigned subtraction from
  // wrapping. A help that opens with a line break gets no padding.
  if (help.empty() || help[0] != '\n') out.append(used < column ? column - used : 1, ' ');
  // Going byte by byte leaves UTF-8 letters whole, as none of their bytes equals a line break.
  for (char c : help) {
    out += c;
    if (c == '\n') out.append(column, ' ');
  }
  out += '\n';
}

// The word the completion gets for a kind of value. Words and Format options are answered by
// completion_kind and do not come here; Text does, through the default. An operand is passed here
// directly, so one of those two kinds would come out as "text".
const char* kind_word(ValueKind v) {
  switch (v) {
    case ValueKind::File:
      return "file";
    case ValueKind::Dir:
      return "dir";
    case ValueKind::Table:
      return "table";
    case ValueKind::Source:
      return "source";
    case ValueKind::State:
      return "state";
    case ValueKind::Field:
      return "field";
    default:
      return "text";
  }
}

// What completion_spec puts after the "=" of an option: its choices, the format names, or a
// kind_word. The format names are joined as a Words option's choices are, "lines|csv|chirp|...",
// so whoever reads the answer meets one form for both.
std::string completion_kind(const OptionSpec& o) {
  if (o.kind == ValueKind::Words) return std::string(o.words);
  if (o.kind != ValueKind::Format) return kind_word(o.kind);
  std::string words;
  for (const FormatSpec& f : kFormats) words.append(words.empty() ? "" : "|").append(f.name);
  return words;
}

}  // namespace

// A view of the constant table, valid as long as the program runs.
std::span<const CommandSpec> commands() { return kCommands; }

// Compares the whole name, case included, so "Find" or "exp" gives null; main and complete_spec
// test for that before they use the result. The first match wins, so a second row of the same name
// would not be reached.
const CommandSpec* command_named(std::string_view name) {
  for (const CommandSpec& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

std::span<const FormatSpec> find_formats() { return kFormats; }

const FormatSpec* find_format_named(std::string_view name) {
  for (const FormatSpec& f : kFormats)
    if (f.name == name) return &f;
  return nullptr;
}

// Joins words as a sentence does: none give "", one "a", two "a or b", three "a, b or c".
std::string or_list(const std::vector<std::string_view>& words) {
  std::string out;
  // The first word is tested before the last, since a single word is both and takes nothing before
  // it.
  for (size_t i = 0; i < words.size(); ++i)
    out.append(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ").append(words[i]);
  return out;
}

// Gives "sample, import, licences, export, check, find or places", which main prints when no
// command is given.
std::string command_names() {
  std::vector<std::string_view> names;
  for (const CommandSpec& c : kCommands) names.push_back(c.name);
  return or_list(names);
}

std::string overview_text() {
  std::string out = "usage: korvante-table COMMAND [OPTIONS]\n\ncommands:\n";
  for (const CommandSpec& c : kCommands) {
    out.append("  ").append(c.name);
    // Names are padded to 10 and one more blank follows, so the summaries start after 13 columns.
    // The comparison comes first because 10 - size() is unsigned and would wrap for a name longer
    // than 10.
    out.append(c.name.size() < 10 ? 10 - c.name.size() : 0, ' ');
    out.append(" ").append(c.summary).append("\n");
  }
  out.append(
      "\n\"korvante-table help COMMAND\" shows the options of one;\n"
      "\"korvante-table --version\" the version.\n");
  return out;
}

// Nothing is put between head, options and tail, so a head has to end with a line break or the
// first option would run on from it. For check the loop has nothing to do and the head comes back
// alone.
std::string usage_text(const CommandSpec& c) {
  std::string out(c.head);
  for (const OptionSpec& o : c.options) append_option(o, c.column, out);
  out.append(c.tail);
  return out;
}

// One line of words for the completion, without the line break, which complete_spec adds. places
// gives "--county=text operand=table", check "operand=dir".
std::string completion_spec(const CommandSpec& c) {
  std::string out;
  for (const OptionSpec& o : c.options) {
    out.append(out.empty() ? "" : " ").append(o.name);
    if (o.kind != ValueKind::Flag) out.append("=").append(completion_kind(o));
  }
  // Flag as the operand's kind stands for no operand, so sample's answer ends with its last
  // option. For check, out is still empty here and no blank is put in front.
  if (c.operand != ValueKind::Flag)
    out.append(out.empty() ? "" : " ").append("operand=").append(kind_word(c.operand));
  return out;
}

}  // namespace kv::tools
