#ifndef KRV_FILE_REPLACE_H
#define KRV_FILE_REPLACE_H

// Whole-file writes that either replace the file completely or leave it as it was.

#include <cstddef>
#include <string>

namespace KRV {

// How the replaced file's permission bits are chosen.
enum class FileModeRule {
    KeepExisting,   // an existing file keeps its bits, a new one gets the mode less the umask
    Always,         // the file ends up with exactly the mode (a file of secrets: 0600)
};

// Writes the bytes to a new file beside pathname, flushes it to the disk and renames it over pathname,
// so a failed write (full disk, I/O error) or a crash never leaves a truncated file behind. A symbolic
// link is followed and its target replaced. Refused, with nothing written: a path naming a directory or
// another non-regular file, and an existing file that the process may not write (a read-only file
// stays as it is, as it would with a plain write). The mode (0666 unless given) applies by the rule.
// The temporary file is named after the target, this process and a counter; each save first removes
// the temporary files of the same target left by a process that is gone (killed mid-save).
// False on any failure, with the reason in error; the temporary file is then removed.
bool replace_file_contents(const std::string& pathname, const void* data, size_t size, std::string& error,
                           unsigned mode = 0666, FileModeRule rule = FileModeRule::KeepExisting);

} // namespace KRV

#endif
