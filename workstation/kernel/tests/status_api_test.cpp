// Status values of the user session through recorded services: what they return and charge.
#include <string>

#include "workstation/kernel/services.h"
#include "workstation/kernel/tests/process_fixture.h"

namespace {

class SessionStatus : public ProcessFixture {
 protected:
  void SetUp() override {
    ProcessFixture::SetUp();
    KernelTables k;
    k.net.active_session_field = [](int field) -> const char * {
      static const char *const fields[] = {"u1", "ann", "QQ==", "tok", "https://ep", "Ann", "UA=="};
      return field >= 0 && field < 7 ? fields[field] : nullptr;
    };
    k.net.loaded_session_user_id = [](int index) -> const char * {
      static const char *const ids[] = {"u0", "u1", "u2"};
      return index >= 0 && index < 3 ? ids[index] : nullptr;
    };
    // the object text read back as the plain string, to see what was handed over
    k.files.destringify_object = [](tvlua::lua_State *L, const char *text, size_t len) {
      tvlua::lua_pushlstring(L, text, len);
      tvlua::lua_pushstring(L, "metadata");
      return 2;
    };
    k.install();
  }
  void TearDown() override {
    kernel_reset_services();
    ProcessFixture::TearDown();
  }
};

TEST_F(SessionStatus, DataIsReadAsBase64ObjectTextForThirtyTwoCycles) {
  EXPECT_EQ(run("return stat(66)"), "b64:QQ==");  // one value, without the metadata
  EXPECT_EQ(charge("stat", "66"), 32);
  EXPECT_EQ(charge("stat", "64"), 0);
  EXPECT_EQ(run("return stat(64), stat(65)"), "u1\tann");
}

// A sandboxed program reads nothing of the session (login token, endpoint) and learns of no
// user but the signed-in one: the list of loaded sessions holds that user's id alone, and its
// name and icon are those the service publishes, not those given for the account here.
TEST_F(SessionStatus, TheLoginTokenAndOtherUsersStayOutOfSandboxedCode) {
  const char *users = "local t = stat(70) return #t, table.concat(t, ' ')";
  EXPECT_EQ(run("return _kstat(800), _kstat(805), select('#', _kstat(801))"), "tok\thttps://ep\t0");
  EXPECT_EQ(run(users), "3\tu0 u1 u2");
  EXPECT_EQ(run("return stat(65), stat(66)"), "ann\tb64:QQ==");
  proc->sandboxed = 1;
  EXPECT_EQ(run("return _kstat(800), _kstat(805), stat(64)"), "nil\tnil\tu1");
  EXPECT_EQ(run(users), "1\tu1");
  EXPECT_EQ(run("return stat(65), stat(66)"), "Ann\tb64:UA==");
}

}  // namespace
