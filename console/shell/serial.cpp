// The serial channels. GPIO streams collect in a packet buffer during a cart frame and land on
// their pins at the frame's end; the serial-audio ring is filled by the main thread and drained
// by the mixer's post-mix hook on the audio thread.
#include "console/shell/serial.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "console/lua/lruntime.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/gfx.h"

namespace {

std::unique_ptr<SerialChannel> channels[KQ_SERIAL_CHANNELS];
bool serial_system;

// GPIO packets: channel (16-bit LE), length in bits (16-bit LE), data bits LSB first.
std::vector<uint8_t> packets;
int packet_data_pos;  // where the current packet's data goes
int packet_bits;      // bits in the current packet
int packet_len_pos;   // the current packet's length field
int packet_channel = -1;
constexpr int kPacketLimit = KQ_GPIO_PACKET_BUFFER - 6;

std::vector<uint8_t> spi_scratch;

struct DroppedBuffer {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  int remaining() const { return (int)(bytes.size() - pos); }
};
DroppedBuffer dropped_file, dropped_image;

// The serial-audio ring: one producer (main thread), one consumer (audio thread). The indices
// only grow; head - tail is the queued count, never above the ring's size (a full ring drops
// the newest bytes). A reset moves tail to head; the consumer advances tail by compare-exchange
// so that it never undoes a reset.
uint8_t audio_ring[KQ_SERIAL_AUDIO_RING];
std::atomic<uint32_t> audio_head, audio_tail;
std::atomic<bool> audio_reset;
// Consumer-only state.
int audio_phase;
int audio_byte = 128;
int32_t audio_previous;

SerialChannel *channel_record(int c) {
  if (c < 0 || c >= KQ_SERIAL_CHANNELS) return nullptr;
  if (!channels[c]) {
    channels[c] = std::make_unique<SerialChannel>();
    *channels[c] = SerialChannel{c, c / 256, c & 255, 10, 800000, 0x100800, 55, 0, 0, 0};
  }
  return channels[c].get();
}

void reset_packets() {
  std::fill(packets.begin(), packets.end(), 0);
  packet_data_pos = packet_bits = packet_len_pos = 0;
  packet_channel = -1;
  std::fill(spi_scratch.begin(), spi_scratch.end(), 0);
}

void start_serial_system() {
  if (serial_system) return;
  serial_system = true;
  packets.assign(KQ_GPIO_PACKET_BUFFER, 0);
  for (auto &c : channels) c.reset();
  reset_packets();
}

void put16(int pos, int v) {
  packets[(size_t)pos] = (uint8_t)(v & 0xFF);
  packets[(size_t)pos + 1] = (uint8_t)((v >> 8) & 0xFF);
}
int get16(int pos) { return packets[(size_t)pos] | packets[(size_t)pos + 1] << 8; }

// Writes the current packet's length and moves past its data.
void close_packet() {
  if (packet_channel < 0) return;
  put16(packet_len_pos, packet_bits);
  packet_data_pos += (packet_bits + 7) / 8;
  packet_bits = 0;
  packet_channel = -1;
}

bool start_packet(int c) {
  close_packet();
  if (packet_data_pos + 4 > kPacketLimit) return false;
  put16(packet_data_pos, c);
  packet_len_pos = packet_data_pos + 2;
  put16(packet_len_pos, 0);
  packet_data_pos += 4;
  packet_channel = c;
  return true;
}

int peek(int a) { return zandev_peek(&pstate, pstate.ram_cart, a & 0xFFFF); }
void poke(int a, int v) { zandev_poke(&pstate, pstate.ram_cart, a & 0xFFFF, v); }

void overflow() {
  zandev_shell().show_message("serial buffer overflow", 1000);
  packet_bits = 0;
}

int gpio_stream(int c, int a, int n) {
  if (c != packet_channel && !start_packet(c)) {
    overflow();
    return 0;
  }
  if (packet_data_pos + (packet_bits + n + 7) / 8 > kPacketLimit) {
    overflow();
    return 0;
  }
  for (int i = 0; i < n; i++) {
    const int bit = (peek(a + i / 8) >> (i % 8)) & 1;
    const int at = packet_bits + i;
    uint8_t &byte = packets[(size_t)(packet_data_pos + at / 8)];
    if (bit)
      byte = (uint8_t)(byte | 1 << (at % 8));
    else
      byte = (uint8_t)(byte & ~(1 << (at % 8)));
  }
  packet_bits += n;
  return n;
}

int length_packet(int n) {
  if (!start_packet(255) || packet_data_pos + 2 > kPacketLimit) {
    overflow();
    return 0;
  }
  put16(packet_data_pos, (n / 8) & 0xFFFF);
  packet_bits = 16;
  close_packet();
  return n;
}

int read_dropped(DroppedBuffer &b, int a, int bytes) {
  int k = 0;
  for (; k < bytes && b.pos < b.bytes.size(); k++) poke(a + k, b.bytes[b.pos++]);
  return 8 * k;
}

// One read of what is there: a pipe that has delivered a few bytes hands them over now
// instead of keeping the cart waiting for the whole count.
int read_stream(FILE *f, int a, int bytes) {
  if (!f || bytes <= 0) return 0;
  uint8_t buffer[32768];
  ssize_t got;
  do {
    got = read(fileno(f), buffer, (size_t)std::min(bytes, (int)sizeof buffer));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;
  for (ssize_t k = 0; k < got; k++) poke(a + (int)k, buffer[k]);
  return 8 * (int)got;
}

int write_stream(FILE *f, int a, int n) {
  const int bytes = n / 8;
  std::vector<uint8_t> out((size_t)std::max(bytes, 0));
  for (int k = 0; k < bytes; k++) out[(size_t)k] = (uint8_t)peek(a + k);
  if (f && bytes > 0) fwrite(out.data(), 1, out.size(), f);
  return n;
}

int queue_audio(int a, int bytes) {
  uint32_t head = audio_head.load(std::memory_order_relaxed);
  const uint32_t tail = audio_tail.load(std::memory_order_acquire);
  for (int k = 0; k < bytes; k++) {
    if (head - tail >= KQ_SERIAL_AUDIO_RING) break;  // full: the newest bytes are dropped
    audio_ring[head % KQ_SERIAL_AUDIO_RING] = (uint8_t)peek(a + k);
    head++;
  }
  audio_head.store(head, std::memory_order_release);
  return 8 * bytes;
}

// The next queued byte for the mixer, or -1 when the ring is empty.
int take_audio_byte() {
  for (;;) {
    uint32_t tail = audio_tail.load(std::memory_order_acquire);
    const uint32_t head = audio_head.load(std::memory_order_acquire);
    if (head == tail) return -1;
    const int v = audio_ring[tail % KQ_SERIAL_AUDIO_RING];
    if (audio_tail.compare_exchange_strong(tail, tail + 1, std::memory_order_acq_rel)) return v;
  }
}

// The stream channels (dropped files, standard input and output, the -i and -o files): the
// bits moved, or nothing for any other channel. A library cart gets no host stream.
std::optional<int> stream_transfer(int c, int a, int n, bool sandboxed) {
  const int bytes = n / 8;
  switch (c) {
    case 2048:
      return read_dropped(dropped_file, a, bytes);
    case 2050:
      return read_dropped(dropped_image, a, bytes);
    case 2052:
      return sandboxed ? 0 : read_stream(stdin, a, bytes);
    case 2053:
      return write_stream(stdout, a, n);
    case 2054:
      return sandboxed || !shell.serial_in_file ? 0 : read_stream(shell.serial_in_file, a, bytes);
    case 2055:
      return sandboxed || !shell.serial_out_file ? 0 : write_stream(shell.serial_out_file, a, n);
    default:
      return std::nullopt;
  }
}

}  // namespace

int write_to_serial_channel(int c, int a, int n) {
  if (n <= 0) return 0;
  start_serial_system();
  SerialChannel *record = channel_record(c);
  const bool sandboxed = zandev_library_cart_running();
  const int bytes = n / 8;
  if (const std::optional<int> moved = stream_transfer(c, a, n, sandboxed)) {
    if (c == 2052 || c == 2054 || c == 2055)
      if (sandboxed && record) record->written = 1;
    if (*moved > 0) kqlua::spend_cpu(2 * *moved);  // 4 cycles a bit
    return *moved;
  }
  if (record) record->written = 1;
  if (c >= 0 && c <= 254) return gpio_stream(c, a, n);
  if (c == 255) return length_packet(n);
  if (c == 256 || c == 257) {
    const int k = (n + 7) / 8;
    if (spi_scratch.empty()) spi_scratch.assign(32768, 0);
    for (int i = 0; i < k; i++) spi_scratch[(size_t)(i % 32768)] = (uint8_t)peek(a + i);
    for (int i = 0; i < k; i++) poke(a + i, spi_scratch[(size_t)(i % 32768)]);
    return n;
  }
  if (c == 2056) {
    queue_audio(a, bytes);
    return n;
  }
  return 0;
}

void set_serial_parameters(int c, const char *text) {
  start_serial_system();
  SerialChannel *r = channel_record(c);
  if (!r || r->written || !text) return;
  while (*text == ' ') text++;
  if (text[0] >= '0' && text[1] <= '9') {
    r->freq = atoi(text);
    return;
  }
  static constexpr struct {
    const char *key;
    int32_t SerialChannel::*field;
  } keys[] = {{"freq", &SerialChannel::freq},     {"dma", &SerialChannel::dma},
              {"type", &SerialChannel::type},     {"brightness", &SerialChannel::brightness},
              {"invert", &SerialChannel::invert}, {"leds", &SerialChannel::leds}};
  const char *p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (!*p) return;
    const char *end = p;
    while (*end && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') end++;
    const char *colon = static_cast<const char *>(memchr(p, ':', (size_t)(end - p)));
    if (!colon) return;
    for (const auto &k : keys)
      if ((size_t)(colon - p) == strlen(k.key) && !strncmp(p, k.key, strlen(k.key)))
        r->*k.field = atoi(colon + 1);
    p = end;
  }
}

void serial_end_frame() {
  if (!serial_system) return;
  close_packet();
  int pos = 0;
  while (pos + 4 <= packet_data_pos) {
    const int c = get16(pos), bits = get16(pos + 2);
    // A stream of more than 65,535 bits to one channel wraps its 16-bit length, and the walk
    // then takes its data for heads: whatever a head says, no byte past the packets is read.
    const int bytes = std::min((bits + 7) / 8, packet_data_pos - pos - 4);
    if (c != 255)
      for (int k = 0; k < bytes; k++) poke(REG_GPIO + c, packets[(size_t)(pos + 4 + k)]);
    pos += 4 + bytes;
  }
  reset_packets();
}

void serial_init_runtime() {
  audio_tail.store(audio_head.load(std::memory_order_acquire), std::memory_order_release);
  audio_reset.store(true, std::memory_order_release);
  if (!serial_system) return;
  for (auto &c : channels)
    if (c) *c = SerialChannel{};
  reset_packets();
}

void serial_set_dropped_file(const uint8_t *data, int size) {
  dropped_file.bytes.assign(data, data + std::max(size, 0));
  dropped_file.pos = 0;
}

void serial_set_dropped_image_file(const KelmBitmap *image) {
  dropped_image.bytes.clear();
  dropped_image.pos = 0;
  if (!image) return;
  const int w = image->w, h = image->h;
  dropped_image.bytes = {(uint8_t)(w & 0xFF), (uint8_t)(w >> 8 & 0xFF), (uint8_t)(h & 0xFF),
                         (uint8_t)(h >> 8 & 0xFF)};
  for (int y = 0; y < h; y++)
    dropped_image.bytes.insert(dropped_image.bytes.end(), image->rows[y], image->rows[y] + w);
}

int get_serial_file_remaining() { return dropped_file.remaining(); }
int get_serial_image_file_remaining() { return dropped_image.remaining(); }

void reset_serial_file_buffers() {
  dropped_file = DroppedBuffer{};
  dropped_image = DroppedBuffer{};
}

int serial_sound_buffer_len() {
  return (int)(audio_head.load(std::memory_order_acquire) - audio_tail.load(std::memory_order_acquire));
}

void mix_serial_sound_buffer(int16_t *s, int k) {
  if (audio_reset.exchange(false, std::memory_order_acq_rel)) {
    audio_phase = 0;
    audio_byte = 128;
    audio_previous = 0;
  }
  if (k < 1 || serial_sound_buffer_len() == 0 || zandev_sound_state.audio_paused) return;
  const int v = std::clamp(cconfig.sound_volume, 0, 256);
  const bool raw =
      (std::atomic_ref<uint8_t>(pstate.ram_image[REG_DRAW_OPTIONS]).load(std::memory_order_relaxed) &
       DRAW_SERIAL_AUDIO) != 0;
  for (int i = 0; i < k; i++) {
    if (audio_phase == 0) {
      const int b = take_audio_byte();
      audio_byte = b < 0 ? 128 : b;
    }
    audio_phase = (audio_phase + 1) & 3;
    const int32_t value = v * (audio_byte - 128);
    const int32_t sample = raw ? value : (audio_previous + value) / 2;
    audio_previous = value;
    s[i] = (int16_t)std::clamp((int32_t)s[i] + sample, -32767, 32767);
  }
}

const SerialChannel *serial_channel_record(int c) {
  return c >= 0 && c < KQ_SERIAL_CHANNELS ? channels[c].get() : nullptr;
}

void serial_exit() {
  for (auto &c : channels) c.reset();
  packets = {};
  spi_scratch = {};
  serial_system = false;
  reset_serial_file_buffers();
}

void zandev_install_device_services() {
  static const DeviceServices services = {
      .gpio_read = gpio_read,
      .gpio_write = gpio_write,
      .gpio_open = [] {},
      .gpio_close = [] {},
      .serial_init_runtime =
          [] {
            serial_init_runtime();
            reset_serial_file_buffers();
          },
      .serial_end_frame = serial_end_frame,
      .set_serial_parameters = set_serial_parameters,
      .write_to_serial_channel = write_to_serial_channel,
      .serial_sound_buffer_len = serial_sound_buffer_len,
      .get_serial_file_remaining = get_serial_file_remaining,
      .get_serial_image_file_remaining = get_serial_image_file_remaining,
      .mix_serial_sound_buffer = mix_serial_sound_buffer,
  };
  zandev_devices.install(&services);
}
