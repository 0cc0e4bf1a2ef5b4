// The GPIO pins. No device is attached on this platform: a pin is the memory byte at
// REG_GPIO + pin, which the cart and the serial channels' GPIO streams read and write.
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/shell/serial.h"

int gpio_read(int pin) { return pstate.ram_image[REG_GPIO + (pin & (GPIO_PINS - 1))]; }
void gpio_write(int pin, int value) { pstate.ram_image[REG_GPIO + (pin & (GPIO_PINS - 1))] = (uint8_t)value; }
