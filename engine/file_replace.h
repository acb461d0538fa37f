#ifndef KRV_FILE_REPLACE_H
#define KRV_FILE_REPLACE_H

// Whole-file writes that either replace the file completely or leave it as it was.

#include <cstddef>
#include <string>

namespace KRV {

// Writes the bytes to a new file beside pathname, flushes it to the disk and renames it over pathname,
// so a failed write (full disk, I/O error) never leaves a truncated file behind. A symbolic link is
// followed and its target replaced. Refused, with nothing written: a path naming a directory or
// another non-regular file, and an existing file that the process may not write (a read-only file
// stays as it is, as it would with a plain write). An existing file's permission bits are kept, a new
// file gets newFileMode (0666 unless given) less the umask.
// False on any failure, with the reason in error; the temporary file is then removed.
bool replace_file_contents(const std::string& pathname, const void* data, size_t size, std::string& error,
                           unsigned newFileMode = 0666);

} // namespace KRV

#endif
