// Workstation files: lookups in a file table of 100,000 RAM files, the write-back of a dirty
// 10 MB cartridge mount (ROM and text forms) to a host file, and a drive holding 1 GB files.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "workstation/fs/pdisk.h"
#include "workstation/kernel/buffer.h"

using namespace tvfs;

namespace {

void fill_table(int n) {
  pfile_init();
  pfile_reset();
  mount_ram_folder("/ram");
  char key[48];
  for (int i = 0; i < n; i++) {
    snprintf(key, sizeof key, "/ram/d%03d/file%06d.lua", i % 997, i);
    Buffer *b = create_buffer_from_str(key);
    pfile_insert(b, PFILE_RAM, b);
  }
}

void BM_FileTableLookup(benchmark::State &state) {
  const int n = 100000;
  fill_table(n);
  std::vector<std::string> keys;
  std::mt19937 rng(7);
  char key[48];
  for (int i = 0; i < 4096; i++) {
    const int k = static_cast<int>(rng() % n);
    snprintf(key, sizeof key, "/ram/d%03d/file%06d.lua", k % 997, k);
    keys.emplace_back(key);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_index_by_name(keys[i++ & 4095].c_str()));
  }
  state.SetItemsProcessed(state.iterations());
  pfile_reset();
}
BENCHMARK(BM_FileTableLookup);

// A cart of 10 MB: 160 files of 64 KiB of mixed text-like bytes.
void BM_WriteBack10MB(benchmark::State &state) {
  const bool rom = state.range(0) == 1;
  const auto drive = std::filesystem::temp_directory_path() / ("tvfs_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(drive);
  pfile_init();
  pfile_reset();
  mount_host_path("/", drive.c_str());
  mount_ram_folder("/ram");
  const char *cart = rom ? "/big.tvq.rom" : "/big.tvq";
  pmkdir(cart);
  std::mt19937 rng(3);
  std::string data(65536, 0);
  for (int f = 0; f < 160; f++) {
    for (char &c : data) c = static_cast<char>("abcdefghij \n()=+"[rng() & 15]);
    FileRecord *r = pfopen((std::string(cart) + "/f" + std::to_string(f) + ".bin").c_str(), "w");
    pfwrite(data.data(), 1, static_cast<int>(data.size()), r);
    pfclose(r);
  }
  for (auto _ : state) {
    get_mount_by_mount_point(cart, 0)->dirty = 1;
    flush_dirty_mounts_immediately();
  }
  state.SetBytesProcessed(state.iterations() * 160 * 65536);
  pfile_reset();
  std::filesystem::remove_all(drive);
}
BENCHMARK(BM_WriteBack10MB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A drive holding 1 GB files (sparse: no disk is used), one of them named as a cart: what the
// file browser asks of a folder (its listing, and the kind and size of each entry), a fetch's
// size check, and a copy of the 1 GB file on the host, a chunk at a time. The counter
// peak_rss_MB is the process's peak resident memory so far (it only grows).
struct BigDrive {
  std::filesystem::path drive =
      std::filesystem::temp_directory_path() / ("tvfs_big_" + std::to_string(getpid()));
  BigDrive() {
    std::filesystem::create_directories(drive);
    for (const char *name : {"big.bin", "big.tvq"}) {
      std::ofstream(drive / name).put('\0');
      std::filesystem::resize_file(drive / name, uintmax_t(1) << 30);
    }
    pfile_init();
    pfile_reset();
    mount_host_path("/", drive.c_str());
    mount_ram_folder("/ram");
  }
  ~BigDrive() {
    pfile_reset();
    std::filesystem::remove_all(drive);
  }
};

double peak_rss_mb() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ListAndStatAFolderOf1GBFiles(benchmark::State &state) {
  BigDrive d;
  for (auto _ : state) {
    Listing *l = create_listing();
    pflist("/", nullptr, l);
    for (int i = 0; i < l->count; i++) {
      const std::string path = std::string("/") + to_cstr(l->item[i]);
      benchmark::DoNotOptimize(pdisk_directory_exists(path.c_str(), 1));
      benchmark::DoNotOptimize(pfile_size64(path.c_str(), 0));
    }
    destroy_listing(l);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ListAndStatAFolderOf1GBFiles)->Unit(benchmark::kMicrosecond);

void BM_FetchSizeCheckOfA1GBFile(benchmark::State &state) {
  BigDrive d;
  for (auto _ : state) benchmark::DoNotOptimize(pfile_size64("/big.bin", 0));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_FetchSizeCheckOfA1GBFile)->Unit(benchmark::kMicrosecond);

void BM_CopyA1GBFile(benchmark::State &state) {
  BigDrive d;
  for (auto _ : state) {
    int64_t bytes = 0;
    if (pcopy("/big.bin", "/copy.bin", &bytes) != COPY_DONE) state.SkipWithError("copy failed");
    std::filesystem::remove(d.drive / "copy.bin");
  }
  state.SetBytesProcessed(state.iterations() * (int64_t(1) << 30));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_CopyA1GBFile)->Iterations(2)->Unit(benchmark::kMillisecond);
