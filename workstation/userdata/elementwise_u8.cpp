// The element-wise loops of u8 arrays.
#include "workstation/userdata/elementwise_kernels.h"

template const ud::ew::KernelTable &ud::ew::kernels_for<uint8_t>();
