// The whole workstation started headless, for the benchmarks that time it frame by frame.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/boot.h"

// A fresh home folder for one machine, /tmp/<name>_<pid>_<n>, made and empty.
inline std::string tv_bench_home(const char *name) {
  static int n;
  const std::string home =
      "/tmp/" + std::string(name) + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
  mkdir(home.c_str(), 0755);
  return home;
}

// Starts the machine headless from `home`, its drive folder mounted at /. The online hosts are
// on a closed loopback port unless `hosts` names one (a stand-in server the benchmark starts):
// a benchmark asks nothing of the outside.
inline void tv_bench_start(const std::string &home, const std::string &hosts = "http://127.0.0.1:9") {
  if (FILE *c = fopen((home + "/tarvolin_config.txt").c_str(), "wb")) {
    fprintf(c, "# tarvolin config\n\nmount / %s/drive\n", home.c_str());
    for (const char *key : {"web_host", "channel_host", "cart_file_host", "cart_web_host"})
      fprintf(c, "%s %s\n", key, hosts.c_str());
    fclose(c);
  }
  std::string a0 = "tarvolin", a1 = "-x", a2 = "-home", a3 = home;
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  tarvolin_install_services();
  tarvolin_start(4, argv);
}
