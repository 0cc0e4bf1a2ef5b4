// Serial channels of the running cart: GPIO bit streams, the SPI loop-back, files and pictures
// dropped on the window, standard input and output, the files of the "i" and "o" options, and
// the serial-audio ring that the mixer plays. Also the GPIO pins (0x5F80-0x5FFF).
#pragma once

#include <cstdint>

struct KelmBitmap;

constexpr int KQ_SERIAL_CHANNELS = 4096;
constexpr int KQ_GPIO_PACKET_BUFFER = 524288;
constexpr int KQ_SERIAL_AUDIO_RING = 2048;

// Bits moved to or from channel c, from or to memory at address (bits is a multiple of 8 for
// every channel but the GPIO streams).
int write_to_serial_channel(int channel, int address, int bits);
void set_serial_parameters(int channel, const char *text);
// The GPIO packets of the finished frame land on their pins.
void serial_end_frame();
// Every run starts with empty channels, packets and audio ring.
void serial_init_runtime();

// Dropped data for the running cart (replaced by each drop, emptied at each run).
void serial_set_dropped_file(const uint8_t *data, int size);
void serial_set_dropped_image_file(const KelmBitmap *image);
int get_serial_file_remaining();
int get_serial_image_file_remaining();
void reset_serial_file_buffers();

// The mixer's post-mix hook (audio thread): queued serial-audio bytes added into the mix.
void mix_serial_sound_buffer(int16_t *samples, int count);
int serial_sound_buffer_len();

// A channel's parameters as set by set_serial_parameters (null before first use).
struct SerialChannel {
  int32_t channel, group, index;
  int32_t dma, freq, type, brightness, invert, leds;
  int32_t written;
};
const SerialChannel *serial_channel_record(int channel);

// The GPIO pins: the 128 bytes of memory 0x5F80-0x5FFF, plain memory with no device attached.
int gpio_read(int pin);
void gpio_write(int pin, int value);

void zandev_install_device_services();
// Frees the serial buffers (exit).
void serial_exit();
