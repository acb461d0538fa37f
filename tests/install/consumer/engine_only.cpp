// A program of the engine alone, built with the flags of KRVEngine.pc.

#include <KRV/engine.h>

#include <iostream>

enum class LampState { OFF, ON };

int main()
{
    KRV::DataStore store;
    const LampState lamp = LampState::OFF;
    std::cout << "engine: a store of " << store.getNVariables() << " variables, the lamp "
              << (lamp == LampState::OFF ? "off" : "on") << std::endl;
    return store.getNVariables() == 0 ? 0 : 1;
}
