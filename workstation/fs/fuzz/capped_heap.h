// The capped Lua heap of the fuzz targets: one allocator, shared with the dialect's own tests.
#pragma once

#include "workstation/lua/tests/capped_heap.h"
