// The import table of a loaded module, read the one way the tests and the fault plan's
// hook read it: each call a module imports, by name or by ordinal alone, with the entry
// the loader bound it in.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace testkit {

struct Import {
  std::string dll;       // as the table spells it
  std::string name;      // empty for an import by ordinal alone
  unsigned ordinal = 0;  // set only for an import by ordinal alone
  ULONG_PTR* slot = nullptr;  // the bound address, in the module's import address table
};

// Every call `module` imports, in the order of its table. A DLL's entries whose lookup
// table is gone (bound in place) are left out: their names can no longer be read.
std::vector<Import> ModuleImports(HMODULE module);

// The calls `module` imports from `dll` (compared without case).
std::vector<Import> ImportsFrom(HMODULE module, const char* dll);

// What the table of `module` names of `dll`: whether it is there, and the calls taken by
// name and those taken by ordinal alone.
struct ImportNames {
  bool found = false;
  std::set<std::string> names;
  std::set<unsigned> ordinals;
};
ImportNames ImportNamesFrom(HMODULE module, const char* dll);

}  // namespace testkit
