// sonq_render: plays a call script against an audio RAM image and writes what the synthesiser
// mixes to a 44,100 Hz 16-bit stereo WAV file, for listening and for golden tests.
//
//   sonq_render RAM_IMAGE SCRIPT OUT.wav
//
// The image is loaded at RAM address 0 (at most 16 MB). Script lines (numbers in C notation, a
// quoted letter such as 'v' for its code, "keep" for an unchanged pan; '#' starts a comment):
//   poke ADDR BYTE...            write bytes into the RAM mirror
//   volume V | swap F | mixvol C V | base C ADDR
//   note C PITCH INST VOL FX PARAM RETRIGGER PAN
//   sfx TRACK C OFFSET COUNT KEEP PAN MIXVOL BASE TICK
//   music PATTERN FADE_MS MASK BASE TICK
//   fade MS | stop
//   mix FRAMES                   mix and append FRAMES frames to the output
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/save.h"
#include "workstation/synth/synth.h"

namespace {

bool parse_number(const std::string &word, int64_t &out) {
  if (word == "keep") {
    out = SONQ_PAN_KEEP;
    return true;
  }
  if (word.size() == 3 && word[0] == '\'' && word[2] == '\'') {
    out = static_cast<unsigned char>(word[1]);
    return true;
  }
  char *end = nullptr;
  errno = 0;
  long long v = std::strtoll(word.c_str(), &end, 0);
  if (errno || end == word.c_str() || *end) return false;
  out = v;
  return true;
}

void put_u32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void put_u16(std::vector<uint8_t> &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

bool write_wav(const char *path, const std::vector<int16_t> &frames) {
  uint32_t data = uint32_t(frames.size() * 2);
  std::vector<uint8_t> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  put_u32(h, 36 + data);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_u32(h, 16);
  put_u16(h, 1);  // PCM
  put_u16(h, 2);
  put_u32(h, 44100);
  put_u32(h, 44100 * 4);
  put_u16(h, 4);
  put_u16(h, 16);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  put_u32(h, data);
  for (int16_t s : frames) put_u16(h, uint16_t(s));
  return kelm_save_bytes(path, h.data(), h.size()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sonq_render RAM_IMAGE SCRIPT OUT.wav\n");
    return 2;
  }
  std::unique_ptr<SonqMixer> owned = sonq_new_mixer();
  SonqMixer &m = *owned;
  sonq_init(m);
  sonq_set_volume(m, 256);

  std::ifstream image(argv[1], std::ios::binary);
  if (!image) {
    std::fprintf(stderr, "sonq_render: cannot read %s\n", argv[1]);
    return 1;
  }
  image.read(reinterpret_cast<char *>(m.ram), SONQ_RAM_SIZE);

  std::ifstream script(argv[2]);
  if (!script) {
    std::fprintf(stderr, "sonq_render: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<int16_t> frames;
  std::string line;
  for (int lineno = 1; std::getline(script, line); lineno++) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string cmd, word;
    if (!(words >> cmd)) continue;
    std::vector<int64_t> a;
    bool ok = true;
    while (ok && words >> word) {
      int64_t v = 0;
      ok = parse_number(word, v);
      a.push_back(v);
    }
    auto need = [&](size_t n) { return ok && (a.size() == n || (cmd == "poke" && a.size() >= n)); };
    auto i = [&](size_t k) { return int32_t(a[k]); };
    if (cmd == "poke" && need(2)) {
      for (size_t k = 1; k < a.size(); k++)
        m.ram[uint64_t(a[0] + int64_t(k) - 1) & SONQ_RAM_MASK] = uint8_t(a[k]);
    } else if (cmd == "volume" && need(1)) {
      sonq_set_volume(m, i(0));
    } else if (cmd == "swap" && need(1)) {
      sonq_set_stereo_swap(m, i(0));
    } else if (cmd == "mixvol" && need(2)) {
      sonq_set_channel_mix_vol(m, i(0), i(1));
    } else if (cmd == "base" && need(2)) {
      sonq_set_channel_base_addr(m, i(0), i(1));
    } else if (cmd == "note" && need(8)) {
      sonq_set_note(m, i(0), i(1), i(2), i(3), i(4), i(5), i(6), i(7));
    } else if (cmd == "sfx" && need(9)) {
      sonq_play_track(m, i(0), i(1), i(2), i(3), i(4), i(5), i(6), i(7), i(8));
    } else if (cmd == "music" && need(5)) {
      sonq_play_music(m, i(0), i(1), i(2), i(3), i(4));
    } else if (cmd == "fade" && need(1)) {
      sonq_fade_out_music(m, i(0));
    } else if (cmd == "stop" && need(0)) {
      sonq_stop_music(m);
    } else if (cmd == "mix" && need(1) && a[0] >= 0 && a[0] <= 44100 * 600) {
      // The mix writes at most 8,192 frames a call, so longer spans go in pieces.
      for (int64_t left = a[0]; left > 0;) {
        int32_t n = int32_t(left < SONQ_MAX_MIX_FRAMES ? left : SONQ_MAX_MIX_FRAMES);
        size_t at = frames.size();
        frames.resize(at + size_t(n) * 2);
        sonq_mix(m, frames.data() + at, n);
        left -= n;
      }
    } else {
      std::fprintf(stderr, "sonq_render: %s:%d: cannot read \"%s\"\n", argv[2], lineno, line.c_str());
      return 1;
    }
  }
  if (!write_wav(argv[3], frames)) {
    std::fprintf(stderr, "sonq_render: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
