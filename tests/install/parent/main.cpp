/*
 * Exits 0 only when a newly made engine store holds no variables.
 */
#include <KRV/engine.h>

int main()
{
    KRV::DataStore store;
    return store.getNVariables() == 0 ? 0 : 1;
}
