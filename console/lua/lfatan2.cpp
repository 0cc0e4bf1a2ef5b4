// The console's angle of a vector, taken from the engine's table-driven routine. Kept in
// its own object so that programs which never ask for it need not link the engine.
#include "console/lua/lfix.h"
#include "engine/kmath.h"

namespace kqlua {

lua_Number fatan2(lua_Number dx, lua_Number dy) { return ::ftan2(dx, dy); }

}  // namespace kqlua
