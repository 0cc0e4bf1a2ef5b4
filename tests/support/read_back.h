// A written file read back by a reader that shares no code with its writer
// (tests/tools/read_back.py: Python's wave, zipfile, struct and zlib): the header fields it
// found, so a test compares them with what it wrote.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace vt_test {

struct ReadBack {
  std::map<std::string, std::string> fields;  // name -> value, as the reader prints them
  std::string refused;                        // why the reader refused the file ("" when it did not)
  const std::string &operator[](const std::string &name) const;  // "" for a field not there
};

// `form`: wav, png, gif, tga, bmp, zip or html.
ReadBack read_back(const std::string &form, const std::string &path);
// The fields the reader gives for a PCM WAV file of `frames` frames of `channels` samples of
// `bits` bits at `rate` Hz, all in one data chunk after the 16-byte format chunk.
std::map<std::string, std::string> pcm_wav_fields(int rate, int channels, int bits, long long frames);
// Several files of one form in one run of the reader, in the order given.
std::vector<ReadBack> read_back(const std::string &form, const std::vector<std::string> &paths);

}  // namespace vt_test
