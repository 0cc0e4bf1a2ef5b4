// Tarvolin, the fantasy workstation: the layers are wired together, then the kernel starts
// the machine and runs it until it exits.
#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/boot.h"

int main(int argc, char **argv) {
  tarvolin_install_services();
  tarvolin_main(argc, argv);
}
