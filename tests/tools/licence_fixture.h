// A small licence database written by the tests, in the layout of the
// published files: one record a line, "|" between fields, fields by
// position, HD and EN with CR LF line ends, LO and FR with LF, LO in
// Latin-1, the names of the files in mixed case.  Two sources: "lm" in
// today's field counts (HD 59, EN 30, LO 51, FR 30, EM 16, CP 14) and
// "lmcomm" in those of 2015 (HD 50, EN 27, FR 29).
//
// What "lm" holds, and what the join must make of it:
//   1001 KQB123  A PW  ALTOONA POLICE DEPT (a contact listed first; a stray
//                      blank at the end of its licensee record); Altoona
//                      (mixed case, with coordinates) and Tyrone, Blair, PA;
//                      460.25 with an analog and a digital emission, 155.745
//                      with one pending termination
//   1002 WPAB456 A IG  a person: JOHN SMITH; Altoona (one frequency on two
//                      antennas; the 6.25 kHz channel 151.80625), a mobile
//                      location without a city, Bedford
//   1003 KA1234  E PW  expired, in Altoona
//   1004 WQZZ999 A ZZ  an unknown service code; a line break inside its
//                      name; Trenton, Mercer, NJ
//   1005 KQB777  A YW  a licensee longer than LICENSEE; Hollidaysburg (longer
//                      than CITY), frequencies with five decimals
//   1006 KNM100  A PW  FÉLIX RADIO (UTF-8); ESPAÑOLA (Latin-1), NM
//   1007 KPS700  A PW  BLAIR COUNTY 911, mobile only in PA: a terminated
//                      control point in Tyrone, then an active one in
//                      Hollidaysburg whose address breaks with CR CR LF
//   1008 WTERM   A IG  TYRONE FUEL: a terminated location in Tyrone; in
//                      Altoona a terminated frequency, one pending
//                      termination, a band, and a terminated emission
//   1009 WPIPE   A IG  a "|" inside the licensee's name; Bedford
//   1010 KNE10   A PW  a line break before "NE|" in a site field; Bedford
// FR.dat also holds a garbage line and a record with too few fields.
//
// What "lmcomm" holds:
//   2001 WCOMM   A YX  KEYSTONE SMR: one frequency at two locations in
//                      Altoona, with an analog and a digital emission
//   2002 KOH1    A GE  COLUMBUS FIRE, Columbus, Franklin, OH; AM, SSB and data
//                      emissions, more modes than MODE holds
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

// Field counts of the two layouts.
struct LicenceLayout {
  int hd, en, lo, fr, em, cp;
};
inline constexpr LicenceLayout kLayoutNow{59, 30, 51, 30, 16, 14};
inline constexpr LicenceLayout kLayout2015{50, 27, 51, 29, 16, 14};

// The records of each type, written as one source's files.
struct LicenceFiles {
  LicenceLayout layout = kLayoutNow;
  std::vector<std::string> hd, en, lo, fr, em, cp;
  void add_hd(const std::string& usi, const std::string& call, const std::string& status,
              const std::string& service) {
    hd.push_back(licence_record("HD", layout.hd, {{2, usi}, {5, call}, {6, status}, {7, service}}));
  }
  void add_en(const std::string& usi, const std::string& type, const std::string& name,
              const std::string& first = "", const std::string& last = "") {
    en.push_back(
        licence_record("EN", layout.en, {{2, usi}, {6, type}, {8, name}, {9, first}, {11, last}}));
  }
  // coords: degrees, minutes, seconds, direction of latitude, then longitude.
  void add_lo(const std::string& usi, const std::string& n, const std::string& city,
              const std::string& county, const std::string& state, const std::string& status = "",
              const std::vector<std::string>& coords = {}) {
    std::map<int, std::string> at{{2, usi},     {9, n},      {13, city},
                                  {14, county}, {15, state}, {49, status}};
    for (size_t i = 0; i < coords.size(); ++i) at[20 + static_cast<int>(i)] = coords[i];
    lo.push_back(licence_record("LO", layout.lo, at));
  }
  void add_fr(const std::string& usi, const std::string& loc, const std::string& antenna,
              const std::string& freq, const std::string& status = "",
              const std::string& upper = "", const std::string& station_class = "") {
    fr.push_back(licence_record("FR", layout.fr,
                                {{2, usi},
                                 {7, loc},
                                 {8, antenna},
                                 {9, station_class},
                                 {11, freq},
                                 {12, upper},
                                 {28, status}}));
  }
  void add_em(const std::string& usi, const std::string& loc, const std::string& antenna,
              const std::string& freq, const std::string& designator,
              const std::string& status = "") {
    em.push_back(licence_record(
        "EM", layout.em,
        {{2, usi}, {6, loc}, {7, antenna}, {8, freq}, {10, designator}, {14, status}}));
  }
  void add_cp(const std::string& usi, const std::string& n, const std::string& address,
              const std::string& city, const std::string& state, const std::string& county,
              const std::string& status = "") {
    cp.push_back(licence_record(
        "CP", layout.cp,
        {{2, usi}, {7, n}, {8, address}, {9, city}, {10, state}, {12, county}, {13, status}}));
  }
  // daily: the counts file names the daily build's folder, as a daily
  // archive's does; counts false: no counts file at all.
  void write(const std::string& folder, const std::string& date, bool daily = false,
             bool counts = true) const {
    std::filesystem::create_directories(folder);
    auto file = [&](const std::string& name, const std::vector<std::string>& lines,
                    const std::string& eol) {
      std::string bytes;
      for (const std::string& l : lines) bytes += l + eol;
      table::test::spit(folder + "/" + name, bytes);
    };
    file("HD.dat", hd, "\r\n");
    file("EN.dat", en, "\r\n");
    file("lo.DAT", lo, "\n");
    file("FR.dat", fr, "\n");
    file("EM.dat", em, "\r\n");
    file("CP.dat", cp, "\r\n");
    if (!counts) return;
    table::test::spit(folder + "/counts",
                      "File Creation Date: " + date + "\r\n" +
                          (daily ? "/home/pubacc/scripts/licdayzipdata" : "/pub/uls/complete") +
                          "/HD.dat\r\n");
  }
};

inline void write_licence_files(const std::string& folder) {
  LicenceFiles f;
  f.add_hd("1001", "KQB123", "A", "PW");
  f.add_hd("1002", "WPAB456", "A", "IG");
  f.add_hd("1003", "KA1234", "E", "PW");
  f.add_hd("1004", "WQZZ999", "A", "ZZ");
  f.add_hd("1005", "KQB777", "A", "YW");
  f.add_hd("1006", "KNM100", "A", "PW");
  f.add_hd("1007", "KPS700", "A", "PW");
  f.add_hd("1008", "WTERM", "A", "IG");
  f.add_hd("1009", "WPIPE", "A", "IG");
  f.add_hd("1010", "KNE10", "A", "PW");
  f.add_hd("1001", "KQB123", "A", "PW");  // repeated: one licence read, not two

  f.add_en("1001", "CE", "JANE DOE CONTACT");
  f.add_en("1001", "L", "ALTOONA POLICE DEPT");
  f.en.back() += " ";
  f.add_en("1002", "L", "", "JOHN", "SMITH");
  f.add_en("1003", "L", "OLD LICENCE CO");
  f.add_en("1004", "L", "GARDEN STATE\r\nUTILITY");
  f.add_en("1005", "L", "ALTOONA AREA SCHOOL DISTRICT TRANSPORTATION");
  f.add_en("1006", "L", "F\xC3\x89LIX RADIO");
  f.add_en("1007", "L", "BLAIR COUNTY 911");
  f.add_en("1008", "L", "TYRONE FUEL");
  f.add_en("1009", "L", "SMITH | SONS");  // line 11
  f.add_en("1010", "L", "NORTH EAST RADIO");

  f.add_lo("1001", "1", "Altoona", "Blair", "PA", "",
           {"40", "30", "45.0", "N", "78", "24", "0", "W"});
  f.add_lo("1001", "2", "TYRONE", "BLAIR", "PA");
  f.add_lo("1002", "1", "ALTOONA", "BLAIR", "PA");
  f.add_lo("1002", "2", "", "", "PA");
  f.add_lo("1002", "3", "BEDFORD", "BEDFORD", "PA");
  f.add_lo("1003", "1", "ALTOONA", "BLAIR", "PA");
  f.add_lo("1004", "1", "TRENTON", "MERCER", "NJ");
  f.add_lo("1005", "1", "HOLLIDAYSBURG", "BLAIR", "pa");
  f.add_lo("1006", "1", "ESPA\xD1OLA", "RIO ARRIBA", "NM");
  f.add_lo("1007", "1", "", "", "PA");
  f.add_lo("1008", "1", "TYRONE", "BLAIR", "PA", "T");
  f.add_lo("1008", "2", "ALTOONA", "BLAIR", "PA", "X");
  f.add_lo("1009", "1", "BEDFORD", "BEDFORD", "PA");
  {
    // A line break inside field 10, before text that looks like a record type.
    std::map<int, std::string> at{{2, "1010"},     {9, "1"},        {10, "TOWER ON RIDGE\nNE"},
                                  {13, "BEDFORD"}, {14, "BEDFORD"}, {15, "PA"}};
    f.lo.push_back(licence_record("LO", f.layout.lo, at));
  }

  f.add_fr("1001", "1", "1", "460.25000000");
  f.add_fr("1001", "1", "1", "155.74500000");
  f.add_fr("1001", "2", "1", "154.38500000");
  f.add_fr("1002", "1", "1", "453.12500000");
  f.add_fr("1002", "1", "2", "453.12500000");
  f.add_fr("1002", "1", "1", "151.80625000");
  f.add_fr("1002", "2", "1", "462.55000000");
  f.add_fr("1002", "3", "1", "151.62500000");
  f.add_fr("1003", "1", "1", "155.74500000");
  f.add_fr("1004", "1", "1", "451.00000000");
  f.fr.push_back("#### not a record ####");  // line 11
  f.add_fr("1005", "1", "1", "460.12345000");
  f.add_fr("1005", "1", "1", "155.74501000");
  f.fr.push_back("FR|1001|short");  // line 14
  f.add_fr("1006", "1", "1", "155.01000000");
  f.add_fr("1007", "1", "1", "155.43000000");
  f.add_fr("1008", "1", "1", "461.00000000");
  f.add_fr("1008", "2", "1", "461.10000000");
  f.add_fr("1008", "2", "1", "461.20000000", "T");
  f.add_fr("1008", "2", "1", "461.30000000", "X");
  f.add_fr("1008", "2", "1", "450.00000000", "", "470.00000000");
  f.add_fr("1009", "1", "1", "152.00000000");
  f.add_fr("1010", "1", "1", "153.00000000");

  f.add_em("1001", "1", "1", "460.25000000", "11K2F3E");
  f.add_em("1001", "1", "1", "460.25000000", "8K10F1D");
  f.add_em("1001", "1", "1", "155.74500000", "20K0F3E", "X");
  f.add_em("1002", "1", "1", "151.80625000", "4K00F1E");
  f.add_em("1002", "1", "1", "453.12500000", "11K2F3E");
  f.add_em("1002", "1", "2", "453.12500000", "7K60FXE");
  f.add_em("1008", "2", "1", "461.10000000", "11K2F3E");
  f.add_em("1008", "2", "1", "461.10000000", "8K10F1E", "T");
  f.add_em("1008", "2", "1", "461.30000000", "3K00Q9Z");

  f.add_cp("1007", "1", "OLD DISPATCH", "TYRONE", "PA", "BLAIR", "T");
  f.add_cp("1007", "2", "423 ALLEGHENY ST\r\r\nSUITE 100\r\r\nATTN RADIO", "HOLLIDAYSBURG", "PA",
           "BLAIR");
  f.add_cp("1002", "1", "1 MAIN ST", "ALTOONA", "PA", "BLAIR");  // has a city of its own
  f.write(folder, "12/14/2025");
}

inline void write_commercial_licence_files(const std::string& folder) {
  LicenceFiles f;
  f.layout = kLayout2015;
  f.add_hd("2001", "WCOMM", "A", "YX");
  f.add_hd("2002", "KOH1", "A", "GE");
  f.add_en("2001", "L", "KEYSTONE SMR");
  f.add_en("2002", "L", "COLUMBUS FIRE");
  f.add_lo("2001", "1", "ALTOONA", "BLAIR", "PA", "",
           {"40", "31", "0", "N", "78", "23", "30", "W"});
  f.add_lo("2001", "2", "altoona", "blair", "PA");
  f.add_lo("2002", "1", "Columbus", "Franklin", "OH");
  f.add_fr("2001", "1", "1", "851.01250000");
  f.add_fr("2001", "2", "1", "851.01250000");
  f.add_fr("2002", "1", "1", "854.18750000");
  f.add_em("2001", "1", "1", "851.01250000", "9K80D7W");
  f.add_em("2001", "2", "1", "851.01250000", "11K2F3E");
  f.add_em("2002", "1", "1", "854.18750000", "6K00A3E");
  f.add_em("2002", "1", "1", "854.18750000", "2k80j3e");
  f.add_em("2002", "1", "1", "854.18750000", "20K0F1D");
  f.write(folder, "12/13/2025");
}

// The folder's files as a zip archive, in another order and under a folder;
// dup: one more entry of that name.
inline bool zip_licence_files(const std::string& folder, const std::string& archive,
                              const std::string& dup = "") {
  std::string cmd = "cd '" + folder +
                    "' && /usr/bin/python3 -W ignore -c \"import zipfile\n"
                    "z = zipfile.ZipFile('" +
                    archive +
                    "', 'w', zipfile.ZIP_DEFLATED)\n"
                    "for n in ['FR.dat', 'EN.dat', 'HD.dat', 'lo.DAT', 'EM.dat', 'CP.dat', "
                    "'counts']: z.write(n, 'l_LMpriv/' + n.lower())\n" +
                    (dup.empty() ? "" : "z.write('" + dup + "', '" + dup + "')\n") + "\"";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace kv::tools::test
