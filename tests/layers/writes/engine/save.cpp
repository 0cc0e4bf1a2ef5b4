// The saver itself may create its temporary files.
#include <fcntl.h>

int create(const char *tmp) { return ::open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0666); }
