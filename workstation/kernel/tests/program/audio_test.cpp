// Sound from Lua through the real program: the default audio data in every process, which
// process owns the audio, and a cart's music reaching the audio device (SDL's disk driver).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

// Fills ids 2 and 3 (system ids always take the audio), so test processes get ids from 4.
constexpr const char *kFillers = R"lua(
_create_process_from_code("while true do flip() end", "s2", "/s2.lua")
_create_process_from_code("while true do flip() end", "s3", "/s3.lua")
)lua";

TEST_F(Headless, EveryProcessGetsTheDefaultAudioData) {
  const std::string probe = R"lua(
local function s16(v) return v >= 32768 and v - 65536 or v end
local function wave(n, k) return s16(peek2(0xF78000 + 2 * (1024 * n + k))) end
local inst = ""
for a = 0x40000, 0x4003F do inst ..= string.format("%02x", peek(a)) end
for a = 0x40100, 0x4010B do inst ..= string.format("%02x", peek(a)) end
for a = 0x401E0, 0x401E7 do inst ..= string.format("%02x", peek(a)) end
printh(WHO .. " " .. wave(16, 0) .. " " .. wave(16, 256) .. " " .. wave(16, 512) .. " " .. wave(79, 256)
  .. " " .. wave(0, 0) .. " " .. wave(271, 1023) .. " " .. inst)
printh(WHO .. " registers " .. peek(0x5538) .. " " .. peek(0x5539) .. " " .. peek(0x553A) .. " "
  .. peek(0x553C) .. " " .. peek(0x553D))
)lua";
  auto r =
      boot("WHO = 'root'\n" + probe + "local c = _create_process_from_code([[WHO = 'child'\n" + probe +
           "]], 'c', '/c.lua')\n_run_process_slice(c, 0.5)\n_signal(SIG.quit)\nwhile true do flip() end\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string inst =
      "0001000006200000010000000100000001000000010000000100000001000000"
      "0002000002200000010000002100000001000000004000000000000000000000"
      "00000000000000000000ff00"  // envelope 0: full sustain
      "00f80aff80f70d01";
  // Wave 0 is noise (compared between the two), the last pulse ends high.
  const std::string waves = " 0 -32766 -1 -32765 ";
  const size_t at = r.out.find("root" + waves);
  ASSERT_NE(at, std::string::npos) << r.out;
  const size_t noise_at = at + 4 + waves.size();
  const std::string noise = r.out.substr(noise_at, r.out.find(' ', noise_at) - noise_at);
  for (const char *who : {"root", "child"}) {
    EXPECT_NE(r.out.find(who + waves + noise + " 32767 " + inst + "\n"), std::string::npos) << who << r.out;
    EXPECT_NE(r.out.find(std::string(who) + " registers 64 64 64 3 3\n"), std::string::npos) << who;
  }
}

TEST_F(Headless, AudioOwnershipFollowsPriorityWhileSomethingSounds) {
  // A (id 4) and B (id 5) take turns, one step per frame; B asks for a priority first, so A's
  // is the higher until B asks again.
  const std::string out = run_to_exit(std::string(kFillers) + R"lua(
local a = _create_process_from_code([[
flip()
_signal(SIG.claim_audio) note(60) printh("A plays, owner " .. stat(499)) flip()
flip()
note(60) printh("A after silence, owner " .. stat(499)) flip()
while true do flip() end
]], "a", "/a.lua")
local b = _create_process_from_code([[
_signal(SIG.claim_audio) flip()
sfx(0) printh("B refused, owner " .. stat(499))
_signal(SIG.claim_audio) note(50) printh("B higher, owner " .. stat(499)) flip()
note() printh("B stops every sound") flip()
flip()
flip()
sfx(0) printh("B after the owner died, owner " .. stat(499)) flip()
while true do flip() end
]], "b", "/b.lua")
for frame = 1, 6 do
  if frame == 5 then _kill_process(a, 0) end
  if a and frame < 5 then _run_process_slice(a, 0.3) end
  _run_process_slice(b, 0.3)
  flip()
  if frame == 5 then printh("after the kill, owner " .. stat(499)) end
end
)lua");
  EXPECT_EQ(out,
            "A plays, owner 4.0\n"
            "B refused, owner 4.0\n"
            "B higher, owner 5.0\n"
            "B stops every sound\n"
            "A after silence, owner 4.0\n"
            "after the kill, owner -2.0\n"
            "B after the owner died, owner 5.0\n");
}

// The music of kSineMusic runs for a second and stops.
const std::string kMusicCart = std::string(kSineMusic) + R"lua(
music(0)
for f = 1, 60 do flip() end
music(-1)
for f = 1, 30 do flip() end
)lua" + kShutDown;

// What a boot script sent to SDL's disk audio driver: the left samples, the span of samples
// louder than `loud`, and the pitch from the rising zero crossings.
struct Heard {
  std::vector<int16_t> left;
  size_t first_loud = 0, last_loud = 0, rising = 0;
  double hz = 0;
};

class Listening : public Headless {
 protected:
  Heard listen(const std::string &script, int loud);
};

Heard Listening::listen(const std::string &script, int loud) {
  const std::string raw_path = home + "/out.raw";
  auto r = boot(script, vt_test::bin_path("tarvolin"), {},
                {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw_path, "SDL_VIDEODRIVER=dummy"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string raw = vt_test::read_file(raw_path);
  Heard h;
  const size_t frames = raw.size() / 4;
  h.left.resize(frames);
  for (size_t i = 0; i < frames; i++) memcpy(&h.left[i], raw.data() + 4 * i, 2);
  h.first_loud = frames;
  size_t first_rise = 0, last_rise = 0;
  for (size_t i = 0; i < frames; i++) {
    if (std::abs(h.left[i]) > loud) {
      h.first_loud = std::min(h.first_loud, i);
      h.last_loud = i;
    }
    if (i > 0 && h.left[i - 1] < 0 && h.left[i] >= 0 && std::abs(h.left[i + (i + 1 < frames)]) > 0) {
      if (h.rising == 0) first_rise = i;
      last_rise = i;
      h.rising++;
    }
  }
  if (h.rising > 1) h.hz = (h.rising - 1) * 44100.0 / static_cast<double>(last_rise - first_rise);
  return h;
}

TEST_F(Listening, ACartsMusicReachesTheAudioDevice) {
  const Heard h = listen(kMusicCart, 8000);
  const size_t frames = h.left.size();
  ASSERT_GT(frames, 44100u / 2);
  ASSERT_LT(h.first_loud, h.last_loud) << "no music heard in " << frames << " frames";
  EXPECT_GT(h.last_loud - h.first_loud, 44100u / 2);  // about a second of music
  ASSERT_GT(h.rising, 100u);
  EXPECT_NEAR(h.hz, 523.25, 8) << h.rising << " crossings";  // note 60
  // music(-1) stopped it: the device's last buffers are silent
  for (size_t i = frames - 512; i < frames; i++) ASSERT_EQ(h.left[i], 0) << i << " of " << frames;
}

TEST_F(Listening, TheDefaultInstrumentSoundsAtTheNotesPitch) {
  // a process of its own, as a program would be, with nothing written to its audio data
  const Heard h = listen(std::string(kFillers) + R"lua(
local p = _create_process_from_code("note(60) for f = 1, 60 do flip() end note() while true do flip() end",
                                    "p", "/p.lua")
for f = 1, 90 do _run_process_slice(p, 0.5) flip() end
)lua" + kShutDown,
                         1000);
  ASSERT_LT(h.first_loud, h.last_loud) << "nothing heard in " << h.left.size() << " frames";
  EXPECT_GT(h.last_loud - h.first_loud, 44100u / 2);  // held for the second until note()
  ASSERT_GT(h.rising, 100u);
  EXPECT_NEAR(h.hz, 523.25, 8) << h.rising << " crossings";
}

}  // namespace
