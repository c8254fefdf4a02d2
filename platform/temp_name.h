// platform/temp_name.h
// Unique temporary files in the current directory. The name is chosen and the file created in
// one step (exclusively, owner read and write only), so no other file can be clobbered. A file
// made here that still exists when the process ends (also through exit() after a fatal error)
// is deleted then (file_remove_at_exit), so a failed run leaves none behind.
#pragma once

// `name` holds a template whose last six characters are X's; they are replaced in place and the
// file is created. A file handle (platform/file_handle.h), or 0 on failure (the template then
// holds no usable name).
int file_create_unique(char* name);
