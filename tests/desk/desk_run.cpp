// Child-process runs with their stdout read through a pipe.
#include "desk_run.h"

#include "testkit.h"

#include <string>

namespace {

// Follows the rules by which Windows programs split a command line: backslashes are literal unless
// a quote follows them. An empty argument is quoted too, or it would vanish from the line.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  int backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the pending backslashes are doubled and one more escapes the quote, so one
    // backslash and a quote become three and a quote. Before other characters they are copied
    // unchanged.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring FromUtf8(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                                    nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

int DeskRun::Count(const std::wstring& line) const {
  int n = 0;
  for (const std::wstring& l : lines) n += l == line ? 1 : 0;
  return n;
}

std::vector<std::wstring> DeskRun::Starting(const std::wstring& prefix) const {
  std::vector<std::wstring> found;
  for (const std::wstring& l : lines) {
    // Searching backwards from position 0 can match only at the start of the line.
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  }
  return found;
}

std::wstring DeskRun::Text() const {
  std::wstring text = L"exit " + std::to_wstring(exitCode) + L"\n";
  for (const std::wstring& l : lines) text += l + L"\n";
  return text;
}

// Finish resets m_process, so this stops only a child that was never finished.
ChildProcess::~ChildProcess() {
  if (m_process) TerminateProcess(m_process.get(), 0xDEAD);
}

bool ChildProcess::Start(const std::wstring& program, const std::vector<std::wstring>& args,
                         const std::vector<std::string>& environment) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle writeEnd;
  // Room for all a run prints, so the child never waits for the reader.
  if (!CreatePipe(m_output.put(), writeEnd.put(), &inherit, 1 << 16)) return false;
  // The security attributes made both ends inheritable; the read end is taken back so that the
  // child gets only the write end.
  SetHandleInformation(m_output.get(), HANDLE_FLAG_INHERIT, 0);

  std::wstring command = Quote(testkit::ProgramFolder() + L"\\" + program);
  for (const std::wstring& arg : args) command += L" " + Quote(arg);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd.get();
  si.hStdError = writeEnd.get();
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring block = testkit::EnvironmentBlock(environment);
  // CreateProcessW may write into the command line, so it needs a modifiable buffer. Handle
  // inheritance must be on for the pipe to reach the child.
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
  // The child holds the write end now: the pipe ends with the child.
  writeEnd.reset();
  if (!started) return false;
  const UniqueHandle thread(pi.hThread);
  m_process.reset(pi.hProcess);
  m_processId = pi.dwProcessId;
  return true;
}

// Peeking first keeps ReadFile from blocking on an empty pipe while the child still runs.
void ChildProcess::ReadAvailable() {
  char buffer[4096];
  DWORD got = 0, available = 0;
  while (PeekNamedPipe(m_output.get(), nullptr, 0, nullptr, &available, nullptr) &&
         available > 0 && ReadFile(m_output.get(), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    m_text.append(buffer, got);
  }
}

bool ChildProcess::WaitForLine(const std::wstring& prefix, DWORD timeoutMs) {
  if (!m_process) return false;
  const DWORD began = GetTickCount();
  for (;;) {
    ReadAvailable();
    // Only lines already ended by a line feed are tested. The text stays in m_text, so Finish
    // still returns these lines.
    for (size_t at = 0, end; (end = m_text.find('\n', at)) != std::string::npos; at = end + 1) {
      if (FromUtf8(m_text.substr(at, end - at)).rfind(prefix, 0) == 0) return true;
    }
    if (WaitForSingleObject(m_process.get(), 20) == WAIT_OBJECT_0 ||
        GetTickCount() - began > timeoutMs) {
      return false;
    }
  }
}

DeskRun ChildProcess::Finish(DWORD timeoutMs) {
  DeskRun run;
  if (!m_process) return run;
  // Read what is there while waiting for the end, so a full pipe never stalls the
  // program and a program that hangs is stopped at the deadline instead of blocking
  // the read; then drain the rest.
  const DWORD began = GetTickCount();
  for (;;) {
    ReadAvailable();
    if (WaitForSingleObject(m_process.get(), 20) == WAIT_OBJECT_0) break;
    // The unsigned difference stays right when the tick count wraps round to 0.
    if (GetTickCount() - began > timeoutMs) {
      TerminateProcess(m_process.get(), 0xDEAD);
      // TerminateProcess does not wait for the end, and the exit code is read below.
      WaitForSingleObject(m_process.get(), INFINITE);
      m_text += "\n(stopped: still running after the time-out)\n";
      break;
    }
  }
  // Picks up what the child wrote between the last read and its end.
  ReadAvailable();
  GetExitCodeProcess(m_process.get(), &run.exitCode);
  m_process.reset();

  const std::string& output = m_text;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without a line feed still counts, while a final line feed adds no empty line:
    // "a\nb\n" gives two lines.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.lines.push_back(FromUtf8(line));
    start = end + 1;
  }
  return run;
}

// If the program cannot be started, the result is a default DeskRun without lines.
DeskRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                   DWORD timeoutMs) {
  ChildProcess child;
  if (!child.Start(program, args)) return DeskRun();
  return child.Finish(timeoutMs);
}
