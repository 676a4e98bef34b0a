// Module state: a library with its own copy of the layer uses its own resources and
// activation context inside its guard, the executable's outside it, and a thread it
// starts inside the guard shows the library's template although the executable has
// another one under the same id.
#include "toolkit_test.h"
#include "Owners.h"

#include "library/toolkit_testlib.h"

#include <string>

using toolkit_test::kSharedFromExecutable;
using toolkit_test::kSharedFromLibrary;

namespace {

HMODULE Library() { return GetModuleHandleW(L"toolkit_testlib.dll"); }

TEST(ModuleState, GuardSelectsTheLibrarysModuleAndContext) {
  ASSERT_NE(Library(), nullptr);
  struct Case {
    const char* what;
    BOOL guarded;
    HINSTANCE expected;
    BOOL contextActive;
  };
  const Case cases[] = {
      {"inside the library's guard", TRUE, Library(), TRUE},
      {"in the library without a guard", FALSE, GetModuleHandleW(nullptr), FALSE},
  };
  for (const Case& c : cases) {
    ModuleProbe probe{};
    ProbeModuleState(c.guarded, &probe);
    EXPECT_TRUE(probe.libraryHasContext) << c.what;
    EXPECT_EQ(probe.resource, c.expected) << c.what;
    EXPECT_EQ(probe.instance, c.expected) << c.what;
    EXPECT_EQ(probe.libraryContextActive, c.contextActive) << c.what;
  }
  EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleW(nullptr)) << "the executable's own layer";
  EXPECT_EQ(AfxGetStaticModuleState()->m_hActCtx, INVALID_HANDLE_VALUE)
      << "an executable uses the process's context";
}

TEST(ModuleState, GuardIsUndoneWhenAnExceptionLeavesIt) {
  EXPECT_TRUE(GuardRestoredAfterThrow());
}

TEST(ModuleState, ThreadStartedInTheGuardShowsTheLibrarysTemplate) {
  struct Case {
    const char* what;
    bool fromLibrary;
    const wchar_t* expectedCaption;
  };
  const Case cases[] = {
      {"the library's thread", true, kSharedFromLibrary},
      {"the executable's own dialog", false, kSharedFromExecutable},
  };
  for (const Case& c : cases) {
    std::wstring otherVisible;
    auto user = [&](HWND d) {
      const wchar_t* other = c.fromLibrary ? kSharedFromExecutable : kSharedFromLibrary;
      if (uitest::FindTopLevel(other)) otherVisible = other;
      uitest::ClickButton(d, IDOK);
    };
    INT_PTR result;
    if (c.fromLibrary) {
      // The dialog runs on the library's thread; this thread only waits for it.
      result = toolkit_test::RunModalWithUser(
          [] {
            const UniqueHandle thread(StartSharedDialogThread());
            if (!thread) return INT_PTR(-2);
            WaitForSingleObject(thread.get(), INFINITE);
            DWORD code = 0;
            GetExitCodeThread(thread.get(), &code);
            return static_cast<INT_PTR>(code);
          },
          c.expectedCaption, user);
    } else {
      CDialog dialog(IDD_SHARED);
      result = toolkit_test::RunModalWithUser(dialog, c.expectedCaption, user);
    }
    EXPECT_EQ(result, IDOK) << c.what;
    EXPECT_EQ(otherVisible, L"") << c.what;
  }
}

}  // namespace
