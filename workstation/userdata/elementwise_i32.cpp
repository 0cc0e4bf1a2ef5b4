// The element-wise loops of i32 arrays.
#include "workstation/userdata/elementwise_kernels.h"

template const ud::ew::KernelTable &ud::ew::kernels_for<int32_t>();
