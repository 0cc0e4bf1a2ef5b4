// Wires the workstation's layers together: the layers above the kernel install what the kernel
// calls through its service tables (object text, mounts, the file layer's log, the
// synthesiser, the file operations of the boot). The program calls this before tarvolin_main;
// tests and benchmarks that boot the real machine in-process call it too.
#pragma once

void tarvolin_install_services();
