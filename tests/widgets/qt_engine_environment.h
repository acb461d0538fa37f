#ifndef KRV_TEST_QT_ENGINE_ENVIRONMENT_H
#define KRV_TEST_QT_ENGINE_ENVIRONMENT_H

#include <memory>

#include <gtest/gtest.h>

#include "EngineRunner.h"
#include "engine.h"
#include "qt_test_support.h"

namespace krvtest {

// For the tests that bind widgets (register it with ::testing::AddGlobalTestEnvironment): the QApplication,
// and the engine runner started on an idle store (no variables, its server on the loopback interface) so
// that bindings find it running and the test stores stay the tests'.
class QtEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qt_app();
        KRV::Widgets::EngineRunnerProvider::ModbusServerAddress("127.0.0.1", 0);
        KRV::Widgets::EngineRunnerProvider::Launch(std::make_shared<KRV::DataStore>());
    }
};

} // namespace krvtest

#endif // KRV_TEST_QT_ENGINE_ENVIRONMENT_H
