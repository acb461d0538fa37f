// A text that an observer changes while the observers cycle runs reaches the string side file as every other
// text set does: a process killed afterwards comes back with the observer's text.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config_files.h"
#include "engine.h"
#include "victim_process.h"
#include "wait_until.h"

using namespace KRV;
using krvtest::read_file;

namespace {

// Generous: the files are written and synced on a disk that other programs may keep busy.
const std::chrono::milliseconds BOUND(60000);

class ObserverTexts : public ::testing::Test {
protected:
    std::string str() const { return m_dir.file("plant.str"); }

    // A store of a number and a text, configured as if loaded from plant.cfg; allocated (files mapped).
    std::unique_ptr<DataStore> store() const
    {
        auto ds = std::make_unique<DataStore>();
        VariableDescr count(PLC_U32);
        count.name = "count";
        count.index = 0;
        ds->addVariable(count);
        VariableDescr label(PLC_STRING);
        label.name = "label";
        label.index = 1;
        ds->addVariable(label);
        ds->m_db_config_pathname = m_dir.file("plant.cfg");
        ds->_allocStorage();
        return ds;
    }

    krvtest::TempDir m_dir;
};

// The operator's text is set before the cycle starts; in the first pass an observer changes it. The process is
// killed once the side file could hold the change (a bounded wait; the text is on disk within the save
// interval and a period while the cycle runs).
TEST_F(ObserverTexts, AnObserversChangeSurvivesAKill)
{
    krvtest::VictimProcess victim([this]() -> char {
        static std::atomic<bool> changed{false};
        DataStore* ds = store().release();   // killed, never destroyed
        ds->setValue("label", std::string("operator text"));
        ds->addVariableObserver("label", [](DataStore&, VariableDescr&, VariableValue&, VariableValue& current) {
            if (current.getStr() == "operator text") {
                current.set(std::string("observer text"));
                changed = true;
            }
            return true;
        });
        std::thread([ds] { ds->updateObservers(20); }).detach();
        return krvtest::wait_until([] { return changed.load(); }, BOUND) ? 'R' : 'E';
    });
    if (victim.result() == 'R')
        krvtest::wait_until([&] { return read_file(str()).find("observer text") != std::string::npos; }, BOUND);
    victim.kill();
    ASSERT_EQ(victim.result(), 'R') << "the observer was not called";

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<DataStore> ds = store();
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ds->getRawValueAsString("label"), "observer text") << read_file(str());
}

} // namespace
