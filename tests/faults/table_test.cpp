// The fault sweep's table against the shipped plug-in's import table: each call the
// plug-in imports is either failed by the sweep (a row of the hook) or left out with a
// reason, never both, and neither list names a call the plug-in does not import.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Owners.h"
#include "import_faults.h"
#include "imports.h"
#include "testkit.h"

namespace {

// DLL names are ASCII, compared without case as the loader does.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n  " + line;
  return out;
}

TEST(FaultTable, EveryImportOfThePlugInIsFailedOrLeftOutWithAReason) {
  // Mapped as an image, neither bound nor started: its import table as it ships.
  const UniqueModule plugin(LoadLibraryExW((testkit::ProgramFolder() + L"\\Twinleaf.dll").c_str(),
                                            nullptr, DONT_RESOLVE_DLL_REFERENCES));
  ASSERT_TRUE(plugin) << "Twinleaf.dll not loaded, error " << GetLastError();

  // What names each import, by DLL (any letter case) and name; "*" for the whole DLL.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> named;
  for (const auto& [dll, name] : importfaults::FailedCalls()) {
    named[{Lower(dll), name}].push_back("failed");
  }
  for (const importfaults::LeftOutCall& call : importfaults::LeftOutCalls()) {
    EXPECT_TRUE(call.reason != nullptr && *call.reason != '\0')
        << call.dll << " " << (call.name ? call.name : "*") << ": left out without a reason";
    named[{Lower(call.dll), call.name ? call.name : "*"}].push_back("left out");
  }

  std::vector<std::string> unnamed, twice;
  std::set<std::pair<std::string, std::string>> used;
  for (const testkit::Import& import : testkit::ModuleImports(plugin.get())) {
    const std::string dll = Lower(import.dll);
    const std::string name =
        import.name.empty() ? "#" + std::to_string(import.ordinal) : import.name;
    std::vector<std::string> by;
    for (const std::pair<std::string, std::string>& key :
         {std::make_pair(dll, name), std::make_pair(dll, std::string("*"))}) {
      const auto found = named.find(key);
      if (found == named.end()) continue;
      used.insert(key);
      by.insert(by.end(), found->second.begin(), found->second.end());
    }
    if (by.empty()) unnamed.push_back(import.dll + " " + name);
    if (by.size() > 1) twice.push_back(import.dll + " " + name);
  }
  std::vector<std::string> notImported;
  for (const auto& [key, by] : named) {
    if (!used.count(key)) notImported.push_back(by.front() + ": " + key.first + " " + key.second);
  }

  EXPECT_TRUE(unnamed.empty())
      << "imported, but neither failed by the sweep nor left out with a reason"
         " (tests/faults/import_faults.cpp):"
      << Join(unnamed);
  EXPECT_TRUE(twice.empty()) << "both failed and left out, or named twice:" << Join(twice);
  EXPECT_TRUE(notImported.empty()) << "named in the table, but the plug-in does not import it:"
                                   << Join(notImported);
}

}  // namespace
