// The element-wise loops of f64 arrays.
#include "workstation/userdata/elementwise_kernels.h"

template const ud::ew::KernelTable &ud::ew::kernels_for<double>();
