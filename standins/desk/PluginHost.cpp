// Loading a plug-in and speaking to it.
#include "PluginHost.h"

#include "Output.h"

#include <cstddef>
#include <utility>

namespace {

// Binds a plug-in library's exports to a table of function pointers and converts text between
// UTF-16 and the code pages used with the plug-in. Load fills a local table by name and offset and
// keeps it only when complete; calls then go through that table until Unload. A CommandRecord
// packs one run's items, folder and window into 32-bit fields pointing into its own strings, so
// they are valid only while the record lives.
struct ExportName {
  const char* symbol;
  std::size_t offset;  // of the function pointer in PluginExports
};

// Names carry 32-bit stdcall decoration: the number after @ is the argument bytes, so @8 means two
// 4-byte arguments.
const ExportName kExportNames[] = {
    {"_PLG_CanFinalize@4", offsetof(PluginExports, canFinalize)},
    {"_PLG_CanSetProfile@4", offsetof(PluginExports, canSetProfile)},
    {"_PLG_EnumerateCommands@12", offsetof(PluginExports, enumerateCommands)},
    {"_PLG_Executable@8", offsetof(PluginExports, executable)},
    {"_PLG_ExecuteCommand@4", offsetof(PluginExports, executeCommand)},
    {"_PLG_Finalize@4", offsetof(PluginExports, finalize)},
    {"_PLG_GetCommandIcon@8", offsetof(PluginExports, getCommandIcon)},
    {"_PLG_GetNewClone@8", offsetof(PluginExports, getNewClone)},
    {"_PLG_Initialize@4", offsetof(PluginExports, initialize)},
    {"_PLG_IsCloningCommand@4", offsetof(PluginExports, isCloningCommand)},
    {"_PLG_IsParallel@4", offsetof(PluginExports, isParallel)},
    {"_PLG_ReleaseClone@4", offsetof(PluginExports, releaseClone)},
    {"_PLG_RequireFiles@4", offsetof(PluginExports, requireFiles)},
    {"_PLG_SetProfile@4", offsetof(PluginExports, setProfile)},
};

}  // namespace

void PluginLibrary::Unload() {
  m_module.reset();
  m_exports = PluginExports();
}

bool PluginLibrary::Load(const std::wstring& path) {
  UniqueModule module(LoadLibraryW(path.c_str()));
  if (!module) {
    PrintLine(L"cannot load plug-in: " + path + L" (error " +
              std::to_wstring(GetLastError()) + L")");
    return false;
  }
  PluginExports exports;
  bool complete = true;
  // A missing export does not end the loop, so one failed load reports them all.
  for (const ExportName& name : kExportNames) {
    FARPROC proc = GetProcAddress(module.get(), name.symbol);
    if (proc == nullptr) {
      PrintLine(L"missing export: " + WideFromCodePage(name.symbol, CP_ACP));
      complete = false;
      continue;
    }
    *reinterpret_cast<FARPROC*>(reinterpret_cast<char*>(&exports) + name.offset) = proc;
  }
  // Failing here leaves the members as they were before the call.
  if (!complete) return false;
  m_module = std::move(module);
  m_exports = exports;
  return true;
}

// Asks twice: size 0 must return 0 and set the length needed, then the filling call must return 1.
// Any other answer gives an empty name.
std::string EnumerateCommandName(const PluginExports& exports) {
  char probe[1] = {};
  int required = 0;
  if (exports.enumerateCommands(probe, 0, &required) != 0 || required <= 0) return {};
  std::string name(required, '\0');
  int again = 0;
  if (exports.enumerateCommands(name.data(), required, &again) != 1) return {};
  // Cuts at the first NUL: 9 bytes holding 8 characters' bytes and a NUL become 8.
  name.resize(strnlen(name.data(), name.size()));
  return name;
}

std::string ToThreadCodePage(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr,
                                       nullptr);
  if (size <= 0) return {};
  std::string narrow(size, '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, narrow.data(), size, nullptr,
                      nullptr);
  // Length -1 made the size count the terminator: "abc" gives 4, cut to 3.
  narrow.resize(size - 1);
  return narrow;
}

std::wstring WideFromCodePage(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(size - 1);
  return wide;
}

CommandRecord::CommandRecord(const std::vector<std::wstring>& items,
                             const std::wstring& folder, HWND deskWindow) {
  for (const std::wstring& item : items) m_items.push_back(ToThreadCodePage(item));
  // Pointers are taken only once m_items is full, as growth could move the strings and leave
  // earlier pointers dangling.
  for (const std::string& item : m_items) m_itemPointers.push_back(item.c_str());
  m_folder = ToThreadCodePage(folder);
  m_fields[3] = static_cast<UINT32>(m_items.size());
  // The cast keeps the whole address only in a 32-bit process.
  m_fields[4] = static_cast<UINT32>(reinterpret_cast<UINT_PTR>(m_itemPointers.data()));
  m_fields[6] = static_cast<UINT32>(reinterpret_cast<UINT_PTR>(m_folder.c_str()));
  m_fields[7] = static_cast<UINT32>(reinterpret_cast<UINT_PTR>(deskWindow));
}
