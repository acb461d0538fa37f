#include "CleanUpOrder.h"

#include <cstdlib>

#include <KRV/stringtable.h>

namespace KRV {
namespace Widgets {

bool registerCleanUp(void (*handler)())
{
    // Exit handlers run in the reverse order of their registration: the table's, registered by its first use,
    // comes after this one.
    StringTable::Instance();
    return std::atexit(handler) == 0;
}

} // namespace Widgets
} // namespace KRV
