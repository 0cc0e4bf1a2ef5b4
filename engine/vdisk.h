// The virtual disk: named growable memory streams that live for the whole run. Files
// "written" here (opened with "w") can be read back by name; a real disk file of the same
// path wins over them. At most 512 files with keys of at most 63 characters.
#pragma once

struct KelmFile;

constexpr int KELM_VDISK_MAX_FILES = 512;

// "r": the stream of that key, rewound; "w": the stream emptied, or a new one. Else null.
KelmFile *kelm_fopen_vdisk(const char *path, const char *mode);
// 1 when the stream belongs to the virtual-disk table.
int vdisk_file_owned(const KelmFile *f);
