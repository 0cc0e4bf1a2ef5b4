// The element-wise loops of i16 arrays.
#include "workstation/userdata/elementwise_kernels.h"

template const ud::ew::KernelTable &ud::ew::kernels_for<int16_t>();
