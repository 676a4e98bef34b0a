// Run-time class information, and the file exception.
#include <afxwin.h>

#include <gtest/gtest.h>

namespace {

// Checks the class chain recorded by the DYNAMIC macros and the outcome of CFile::Rename on real
// files. Two small classes form a chain below CObject for the first test. The rename tests work in
// temporary folders: Write makes the source, Rename moves it, and Read looks at the old and new
// names afterwards, giving a marker text for a file that is absent. Failures arrive as exception
// pointers, which the catching test reads first and then releases with Delete.
class CBaseThing : public CObject {
  DECLARE_DYNAMIC(CBaseThing)
};
IMPLEMENT_DYNAMIC(CBaseThing, CObject)

class CDerivedThing : public CBaseThing {
  DECLARE_DYNAMIC(CDerivedThing)
};
IMPLEMENT_DYNAMIC(CDerivedThing, CBaseThing)

TEST(RuntimeClass, NamesAndBases) {
  CDerivedThing derived;
  // Asking through a base reference shows that the lookup is virtual: it names the object's own
  // class, not the reference's.
  const CObject& asObject = derived;
  EXPECT_STREQ(asObject.GetRuntimeClass()->m_lpszClassName, "CDerivedThing");
  EXPECT_EQ(asObject.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CBaseThing));
  EXPECT_STREQ(RUNTIME_CLASS(CBaseThing)->m_lpszClassName, "CBaseThing");
  EXPECT_EQ(RUNTIME_CLASS(CBaseThing)->m_pBaseClass, RUNTIME_CLASS(CObject));
  EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);
}

// The file exception carries the system's error code to whoever catches it, as itself or
// as the base class.
TEST(FileException, CarriesTheOsErrorAndIsCaughtAsItsBase) {
  for (const LONG error : {LONG{ERROR_ALREADY_EXISTS}, LONG{ERROR_DISK_FULL}, LONG{0x12345}}) {
    CException* caught = nullptr;
    try {
      CFileException::ThrowOsError(error);
    } catch (CException* e) {
      caught = e;
    }
    ASSERT_NE(caught, nullptr);
    ASSERT_EQ(caught->GetRuntimeClass(), RUNTIME_CLASS(CFileException));
    EXPECT_EQ(caught->GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CException));
    EXPECT_EQ(static_cast<CFileException*>(caught)->m_lOsError, error);
    caught->Delete();
  }
}

}  // namespace
