// The manual page, docs/korvante-table.1, held to the tool's registry: the
// commands it lists, each command's options and find's formats, so that
// an entry added to one and not to the other fails here with its name.
//
// What the page lists, as it is written: the commands are the entries of
// SYNOPSIS (but help and --version) and the .SS sections of COMMANDS; a
// command's options are those its SYNOPSIS entry names, those in the tag
// of a .TP in its section and those a line ".BI --NAME ..." defines there;
// find's formats are the tags of the list (.RS ... .RE) in --format's entry.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/registry.h"

namespace kv::tools::test {
namespace {

struct Manual {
  std::vector<std::string> synopsis, sections;  // the commands, in order
  std::map<std::string, std::set<std::string>> options;
  std::vector<std::string> formats;
};

// The options named on a line of the page ("\-\-no\-index" is --no-index).
void add_options(const std::string& line, std::set<std::string>& to) {
  static const std::regex option(R"(\\-\\-[a-z0-9]+(\\-[a-z0-9]+)*)");
  for (std::sregex_iterator m(line.begin(), line.end(), option), end; m != end; ++m)
    to.insert(std::regex_replace(m->str(), std::regex(R"(\\-)"), "-"));
}

Manual read_manual(std::istream& in) {
  Manual m;
  std::string line, part, command, previous;
  bool in_formats = false, format_tag = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      part = line.substr(4);
      command.clear();
    } else if (part == "SYNOPSIS" && line.rfind(".B korvante-table ", 0) == 0) {
      command = line.substr(18);
      if (command == "help" || command == "\\-\\-version")
        command.clear();
      else
        m.synopsis.push_back(command);
    } else if (part == "COMMANDS" && line.rfind(".SS ", 0) == 0) {
      command = line.substr(4);
      m.sections.push_back(command);
    } else if (!command.empty() && part == "SYNOPSIS") {
      add_options(line, m.options[command]);
    } else if (!command.empty() && part == "COMMANDS") {
      if (previous == ".TP" || line.rfind(".BI \\-\\-", 0) == 0)
        add_options(line, m.options[command]);
      if (command == "find" && previous == ".TP" && line.find("\\-\\-format") != std::string::npos)
        in_formats = true;
      else if (in_formats && line == ".RE")
        in_formats = false;
      else if (in_formats && format_tag && line.rfind(".B ", 0) == 0)
        m.formats.push_back(line.substr(3));
      format_tag = line == ".TP";
    }
    previous = line;
  }
  return m;
}

// "NAME: in the registry, not in the manual page" and the other way round,
// for each of a and b that the other lacks.
void differ(const std::string& what, const std::set<std::string>& registry,
            const std::set<std::string>& manual, std::vector<std::string>& out) {
  for (const std::string& r : registry)
    if (!manual.count(r)) out.push_back(what + r + ": in the registry, not in the manual page");
  for (const std::string& p : manual)
    if (!registry.count(p)) out.push_back(what + p + ": in the manual page, not in the registry");
}

// Every difference between the page and the registry, one line each.
std::vector<std::string> differences(const Manual& m) {
  std::vector<std::string> out, names, formats;
  for (const CommandSpec& c : commands()) names.emplace_back(c.name);
  for (const FormatSpec& f : find_formats()) formats.emplace_back(f.name);
  auto as_set = [](const std::vector<std::string>& v) { return std::set(v.begin(), v.end()); };
  differ("SYNOPSIS: command ", as_set(names), as_set(m.synopsis), out);
  differ("COMMANDS: command ", as_set(names), as_set(m.sections), out);
  if (out.empty() && (m.synopsis != names || m.sections != names))
    out.push_back("the commands are not in the registry's order");
  for (const CommandSpec& c : commands()) {
    std::set<std::string> options;
    for (const OptionSpec& o : c.options) options.emplace(o.name);
    auto at = m.options.find(std::string(c.name));
    differ(std::string(c.name) + " option ", options,
           at == m.options.end() ? std::set<std::string>() : at->second, out);
  }
  differ("find --format ", as_set(formats), as_set(m.formats), out);
  return out;
}

std::string page_text() {
  std::ifstream in(KV_SOURCE_DIR "/docs/korvante-table.1");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(Manual, ListsTheRegistrysCommandsOptionsAndFormats) {
  std::string page = page_text();
  ASSERT_FALSE(page.empty()) << "docs/korvante-table.1 cannot be read";
  std::istringstream in(page);
  Manual m = read_manual(in);
  EXPECT_EQ(joined(differences(m)), "") << "docs/korvante-table.1 and tools/cli/registry.cpp";
  // What the reading found, so that a page it no longer understands fails
  // rather than passing empty.
  EXPECT_FALSE(m.formats.empty());
  EXPECT_GE(m.options["find"].size(), 20u);
}

// The page with a format the registry lacks and without an option of
// export: both are named.
TEST(Manual, NamesWhatOneSideLacks) {
  std::string page = page_text();
  size_t chirp = page.find("\n.TP\n.B chirp\n");
  size_t salvage = page.find("\n.TP\n.B \\-\\-salvage\n");
  ASSERT_NE(chirp, std::string::npos);
  ASSERT_NE(salvage, std::string::npos);
  ASSERT_LT(salvage, chirp);
  page.insert(chirp, "\n.TP\n.B morse\nA tape.");
  page.erase(salvage + 1, 4);  // the .TP: the tag is a line of text now
  std::istringstream in(page);
  EXPECT_EQ(joined(differences(read_manual(in))),
            "export option --salvage: in the registry, not in the manual page\n"
            "find --format morse: in the manual page, not in the registry\n");
}

}  // namespace
}  // namespace kv::tools::test
