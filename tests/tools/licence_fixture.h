// A small licence database written by the tests, in the layout of the
// published files: one record a line, "|" between fields, fields by
// position, HD and EN with CR LF line ends, LO and FR with LF, LO in
// Latin-1, the names of the files in mixed case.
//
// What it holds, and what the join must make of it:
//   1001 KQB123  A PW  ALTOONA POLICE DEPT (a contact listed first; its
//                      licensee record carries extra trailing fields);
//                      locations Altoona and Tyrone, Blair, PA
//   1002 WPAB456 A IG  a person: JOHN SMITH; Altoona (one frequency on two
//                      antennas), a mobile location without a city, Bedford
//   1003 KA1234  E PW  expired, in Altoona
//   1004 WQZZ999 A ZZ  an unknown service code; a line break inside its
//                      name; Trenton, Mercer, NJ
//   1005 KQB777  A YW  a licensee longer than LICENSEE; Hollidaysburg (longer
//                      than CITY), frequencies with five decimals
//   1006 KNM100  A PW  FÉLIX RADIO (UTF-8); ESPAÑOLA (Latin-1), NM
// FR.dat also holds a garbage line (line 11) and a record with too few
// fields (line 14).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "table/table_test_util.h"

namespace kv::tools::test {

// A record of type with n fields, the given 1-based positions filled.
inline std::string licence_record(const std::string& type, int n,
                                  const std::map<int, std::string>& at) {
  std::string s = type;
  for (int i = 2; i <= n; ++i) {
    auto it = at.find(i);
    s += "|" + (it == at.end() ? std::string() : it->second);
  }
  return s;
}

inline void write_licence_files(const std::string& folder) {
  std::filesystem::create_directories(folder);
  auto hd = [](std::string usi, std::string call, std::string status, std::string service) {
    return licence_record("HD", 12, {{2, usi}, {5, call}, {6, status}, {7, service}});
  };
  auto en = [](std::string usi, std::string type, std::string name, std::string first = "",
               std::string last = "", int extra = 0) {
    return licence_record("EN", 15 + extra,
                          {{2, usi}, {6, type}, {8, name}, {9, first}, {11, last}});
  };
  auto lo = [](std::string usi, std::string n, std::string city, std::string county,
               std::string state) {
    return licence_record("LO", 20, {{2, usi}, {9, n}, {13, city}, {14, county}, {15, state}});
  };
  auto fr = [](std::string usi, std::string loc, std::string antenna, std::string freq) {
    return licence_record("FR", 14, {{2, usi}, {7, loc}, {8, antenna}, {11, freq}});
  };
  auto file = [&](const std::string& name, const std::vector<std::string>& lines,
                  const std::string& eol) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + eol;
    table::test::spit(folder + "/" + name, bytes);
  };
  file("HD.dat",
       {hd("1001", "KQB123", "A", "PW"), hd("1002", "WPAB456", "A", "IG"),
        hd("1003", "KA1234", "E", "PW"), hd("1004", "WQZZ999", "A", "ZZ"),
        hd("1005", "KQB777", "A", "YW"), hd("1006", "KNM100", "A", "PW")},
       "\r\n");
  file("EN.dat",
       {en("1001", "CE", "JANE DOE CONTACT"), en("1001", "L", "ALTOONA POLICE DEPT", "", "", 3),
        en("1002", "L", "", "JOHN", "SMITH"), en("1003", "L", "OLD LICENCE CO"),
        en("1004", "L", "GARDEN STATE\r\nUTILITY"),
        en("1005", "L", "ALTOONA AREA SCHOOL DISTRICT TRANSPORTATION"),
        en("1006", "L", "F\xC3\x89LIX RADIO")},
       "\r\n");
  file("lo.DAT",
       {lo("1001", "1", "Altoona", "Blair", "PA"), lo("1001", "2", "TYRONE", "BLAIR", "PA"),
        lo("1002", "1", "ALTOONA", "BLAIR", "PA"), lo("1002", "2", "", "", "PA"),
        lo("1002", "3", "BEDFORD", "BEDFORD", "PA"), lo("1003", "1", "ALTOONA", "BLAIR", "PA"),
        lo("1004", "1", "TRENTON", "MERCER", "NJ"), lo("1005", "1", "HOLLIDAYSBURG", "BLAIR", "pa"),
        lo("1006", "1", "ESPA\xD1OLA", "RIO ARRIBA", "NM")},
       "\n");
  file("FR.dat",
       {fr("1001", "1", "1", "460.25"), fr("1001", "1", "1", "155.7450"),
        fr("1001", "2", "1", "154.385"), fr("1002", "1", "1", "453.125"),
        fr("1002", "1", "2", "453.12500"), fr("1002", "1", "1", "151.82"),
        fr("1002", "2", "1", "462.55"), fr("1002", "3", "1", "151.625"),
        fr("1003", "1", "1", "155.745"), fr("1004", "1", "1", "451.0"), "#### not a record ####",
        fr("1005", "1", "1", "460.12345"), fr("1005", "1", "1", "155.74501"), "FR|1001|short",
        fr("1006", "1", "1", "155.01")},
       "\n");
}

// The folder's files as a zip archive, in another order and under a folder.
inline bool zip_licence_files(const std::string& folder, const std::string& archive) {
  std::string cmd = "cd '" + folder +
                    "' && /usr/bin/python3 -c \"import zipfile\n"
                    "z = zipfile.ZipFile('" +
                    archive +
                    "', 'w', zipfile.ZIP_DEFLATED)\n"
                    "for n in ['FR.dat', 'EN.dat', 'HD.dat', 'lo.DAT']: z.write(n, 'l_LMpriv/' + "
                    "n.lower())\n\"";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace kv::tools::test
