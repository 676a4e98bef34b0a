// The desk's side of the plug-in boundary: loading a command plug-in, finding its
// fourteen exports by their decorated names, and building the command parameter record.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Owners.h"

// The fourteen exports, called by the desk.
struct PluginExports {
  int(WINAPI* canFinalize)(int) = nullptr;
  int(WINAPI* canSetProfile)(int) = nullptr;
  int(WINAPI* enumerateCommands)(char* buffer, int bufferSize, int* requiredSize) = nullptr;
  int(WINAPI* executable)(int, int) = nullptr;
  int(WINAPI* executeCommand)(const void* record) = nullptr;
  int(WINAPI* finalize)(int) = nullptr;
  HICON(WINAPI* getCommandIcon)(int, int large) = nullptr;
  int(WINAPI* getNewClone)(int, int) = nullptr;
  int(WINAPI* initialize)(int) = nullptr;
  int(WINAPI* isCloningCommand)(int) = nullptr;
  int(WINAPI* isParallel)(int) = nullptr;
  int(WINAPI* releaseClone)(int) = nullptr;
  int(WINAPI* requireFiles)(int) = nullptr;
  int(WINAPI* setProfile)(int) = nullptr;
};

// A loaded plug-in library; frees it when destroyed. Not copyable.
class PluginLibrary {
 public:
  PluginLibrary() = default;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads the library and resolves every export. Prints a line for a library that
  // cannot be loaded and one for each missing export; false then, and nothing is kept.
  bool Load(const std::wstring& path);

  // Frees the library now (the host letting go of it); the exports are gone then.
  void Unload();

  const PluginExports& Exports() const { return m_exports; }
  bool IsLoaded() const { return static_cast<bool>(m_module); }
  HMODULE Module() const { return m_module.get(); }

 private:
  UniqueModule m_module;
  PluginExports m_exports;
};

// The command's name as the plug-in gives it: one call with a too-small buffer for the
// size, then one with a buffer of that size. Empty when either call fails.
std::string EnumerateCommandName(const PluginExports& exports);

// The 32-byte command parameter record and the narrow strings it points to.
class CommandRecord {
 public:
  // `items` and `folder` are converted to the calling thread's ANSI code page.
  CommandRecord(const std::vector<std::wstring>& items, const std::wstring& folder,
                HWND deskWindow);
  CommandRecord(const CommandRecord&) = delete;
  CommandRecord& operator=(const CommandRecord&) = delete;

  const void* Get() const { return m_fields; }

 private:
  std::vector<std::string> m_items;
  std::vector<const char*> m_itemPointers;
  std::string m_folder;
  // Eight 32-bit fields: count at 12, items at 16, folder at 24, window at 28.
  UINT32 m_fields[8] = {};
};

// Wide to narrow in the calling thread's ANSI code page, the one the plug-in reads the
// record's strings in.
std::string ToThreadCodePage(const std::wstring& text);
std::wstring WideFromCodePage(const std::string& text, UINT codePage);
