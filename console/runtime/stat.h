// stat: the machine's status readings for carts.
#pragma once

#include "console/runtime/api.h"

ApiFunction kq_stat;
