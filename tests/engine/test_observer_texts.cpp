// A text that an observer changes while the observers cycle runs reaches the string side file as every other
// text set does: a process killed afterwards comes back with the observer's text.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine.h"
#include "wait_until.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ObserverTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/krv_observer_texts_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string str() const { return m_dir + "/plant.str"; }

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
        ds->m_db_config_pathname = m_dir + "/plant.cfg";
        ds->_allocStorage();
        return ds;
    }

    std::string m_dir;
};

// The operator's text is set before the cycle starts; in the first pass an observer changes it. The process is
// killed once the side file could hold the change (a bounded wait; the text is on disk within the save
// interval and a period while the cycle runs).
TEST_F(ObserverTexts, AnObserversChangeSurvivesAKill)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t victim = fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) {
        close(ready[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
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
        const char status = krvtest::wait_until([] { return changed.load(); }) ? 'R' : 'E';
        if (write(ready[1], &status, 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(ready[1]);
    char status = 0;
    const bool reported = read(ready[0], &status, 1) == 1;
    close(ready[0]);
    if (reported && status == 'R')
        krvtest::wait_until([&] { return read_file(str()).find("observer text") != std::string::npos; },
                            std::chrono::milliseconds(20000));
    kill(victim, SIGKILL);
    waitpid(victim, nullptr, 0);
    ASSERT_TRUE(reported);
    ASSERT_EQ(status, 'R') << "the observer was not called";

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::unique_ptr<DataStore> ds = store();
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ds->getRawValueAsString("label"), "observer text") << read_file(str());
}

} // namespace
