// The import table reader; see imports.h.
#include "imports.h"

namespace testkit {

// A module handle is the address the image is loaded at, and each offset in its headers counts
// from there. The module must be a loaded 32-bit image, since the headers and thunks are read in
// their 32-bit layout.
std::vector<Import> ModuleImports(HMODULE module) {
  std::vector<Import> imports;
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return imports;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       d->Name != 0; ++d) {
    // The lookup table keeps the names and ordinals after the loader bound the calls.
    if (d->OriginalFirstThunk == 0) continue;
    const auto* lookup = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
    auto* bound = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    // The two tables run side by side, entry for entry. Only the lookup table can tell the end and
    // the names, as the bound one holds addresses by now.
    for (; lookup->u1.AddressOfData != 0; ++lookup, ++bound) {
      Import import;
      import.dll = reinterpret_cast<const char*>(base + d->Name);
      import.slot = reinterpret_cast<ULONG_PTR*>(&bound->u1.Function);
      // The top bit marks an import by ordinal, whose number is in the low 16 bits: 0x80000010 is
      // ordinal 16. Otherwise the value is the offset of the name's record.
      if (IMAGE_SNAP_BY_ORDINAL32(lookup->u1.Ordinal)) {
        import.ordinal = IMAGE_ORDINAL32(lookup->u1.Ordinal);
      } else {
        import.name = reinterpret_cast<const char*>(
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + lookup->u1.AddressOfData)->Name);
      }
      imports.push_back(import);
    }
  }
  return imports;
}

std::vector<Import> ImportsFrom(HMODULE module, const char* dll) {
  std::vector<Import> from;
  for (const Import& import : ModuleImports(module)) {
    if (lstrcmpiA(import.dll.c_str(), dll) == 0) from.push_back(import);
  }
  return from;
}

ImportNames ImportNamesFrom(HMODULE module, const char* dll) {
  ImportNames from;
  for (const Import& import : ImportsFrom(module, dll)) {
    from.found = true;
    // An empty name is how ModuleImports marks an import by ordinal.
    if (import.name.empty()) {
      from.ordinals.insert(import.ordinal);
    } else {
      from.names.insert(import.name);
    }
  }
  return from;
}

}  // namespace testkit
