// The GPIO pins. No device is attached on this platform: a pin is the memory byte at
// 0x5F80 + pin, which the cart and the serial channels' GPIO streams read and write.
#include "console/runtime/machine.h"
#include "console/shell/serial.h"

int gpio_read(int pin) { return pstate.ram_image[0x5F80 + (pin & 127)]; }
void gpio_write(int pin, int value) { pstate.ram_image[0x5F80 + (pin & 127)] = (uint8_t)value; }
