// The stand-ins of the editors' table of shell services, and the table in force.
#include "console/editors/services.h"

// Without a shell every entry does nothing and answers 0 or null.
constinit ServiceTable<EditorShellServices> editor_shell(doing_nothing<EditorShellServices>());
