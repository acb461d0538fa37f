#ifndef KRV_WIDGETS_PLOT_FILEREPLACEMENT_H
#define KRV_WIDGETS_PLOT_FILEREPLACEMENT_H

#include <string>

namespace KRV {
namespace Widgets {
namespace Plot {

// Puts bytes in place of the file at pathname as one whole: they go to a new file beside it, which is flushed to
// the disk and only then renamed over the target. A save that fails (full disk, file-size limit, I/O error) leaves
// the old file as it was and no partial file behind. The path is taken byte for byte, whatever its encoding.
// A symbolic link is followed; an existing file keeps its permission bits, a new one gets 0666 less the umask.
// Refused, with nothing written: a directory or another file that is not a regular one, and an existing file that
// the process may not write.
bool replaceFile(const std::string& pathname, const std::string& bytes);

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
