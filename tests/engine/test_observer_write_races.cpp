// Writers race the observers' changes of a value: setValue, raw writes as a recipe load makes them, reads of
// a stock libmodbus PLC (a whole block, or the variable alone) and register writes of a stock libmodbus client
// through the store's own server. Each round tells a value, then lets the writers go from inside a call of the
// walk (or just before the walk), while one observer changes the value; the last observer of the walk waits
// for the writers, for a while, or not at all. A write that completed before the walk ended stands: the
// observer's change is not stored over it. Once the passes have nothing left to tell, every observer was last
// told the stored value.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "bounded_threads.h"
#include "case_name.h"
#include "config_files.h"
#include "engine.h"
#include "loopback_peer.h"
#include "plc_server.h"
#include "plc_store.h"
#include "race_rounds.h"
#include "raw_writes.h"
#include "server.h"
#include "wait_until.h"

using namespace KRV;

namespace {

enum class Writer { SetValue, Raw, BlockRead, SingleRead, ServerWrite };

const char* writer_name(Writer w)
{
    switch (w) {
    case Writer::SetValue: return "setValue";
    case Writer::Raw: return "raw write";
    case Writer::BlockRead: return "block read";
    case Writer::SingleRead: return "single read";
    case Writer::ServerWrite: return "server write";
    }
    return "?";
}

bool reads_plc(Writer w)
{
    return w == Writer::BlockRead || w == Writer::SingleRead;
}

// The variables raced on, and what writes each.
struct Target {
    const char* name;
    plc_kind_t kind;
    std::vector<Writer> writers;
};

const Target TARGETS[] = {
    {"num", PLC_I32, {Writer::SetValue, Writer::Raw, Writer::ServerWrite}},
    {"text", PLC_STRING, {Writer::SetValue, Writer::Raw}},
    {"reg", PLC_U16, {Writer::SetValue, Writer::BlockRead, Writer::SingleRead}},
};
const size_t N_TARGETS = sizeof(TARGETS) / sizeof(TARGETS[0]);
const int REG_ADDRESS = 100;
const int N_OBSERVERS = 3;
// The store's server listens on an address of its own, at the port the system gives it.
const char* const SERVER_HOST = "127.0.0.23";

std::string value_text(plc_kind_t kind, int n)
{
    return kind == PLC_STRING ? "w" + std::to_string(n) : std::to_string(n);
}

// The store, its PLC, its server, and the recipe files of its raw writes.
struct Rig {
    krvtest::PlcServer plc;
    krvtest::TempDir dir;
    std::unique_ptr<DataStore> ds;
    std::unique_ptr<DataStoreModbusServer> server;
    std::thread serving;
    int serverPort = -1;
    std::map<std::string, krvtest::RawWrites> raw;

    Rig()
    {
        krvtest::PlcStoreBuilder builder(plc.port());
        builder.addLocal("num", PLC_I32).recipes = {krvtest::RAW_WRITES_RECIPE};
        builder.addLocal("text", PLC_STRING).recipes = {krvtest::RAW_WRITES_RECIPE};
        builder.add("reg", PLC_U16, 4, REG_ADDRESS, VARIABLE_MODE_R);
        ds = builder.build();
        for (const char* name : {"num", "text"})
            raw.emplace(name, krvtest::RawWrites(dir.path(), name, ds->getDescription(name).kind));
        server.reset(new DataStoreModbusServer(ds.get(), SERVER_HOST, 0, false));
        server->initialize();
        serving = std::thread([this] { server->run(); });
        krvtest::wait_until([this] { return (serverPort = server->listeningPort()) > 0; });
    }

    ~Rig()
    {
        server->stop();
        serving.join();
    }

    int index(const Target& t) const { return ds->getDescription(t.name).index; }
};

// One writer's values, written in turn once the round lets the writers go.
struct Job {
    Writer writer;
    std::vector<std::string> values;
    bool ok = true;
};

// A round's writers, shared with their threads.
struct Writers {
    std::vector<Job> jobs;
    std::atomic<bool> go{false};
    std::atomic<size_t> done{0};

    bool allDone() const { return done.load() == jobs.size(); }
};

// A stock libmodbus client of the store's server, connected before the round lets it go.
class Client {
public:
    explicit Client(int port) : m_ctx(modbus_new_tcp(SERVER_HOST, port))
    {
        modbus_set_response_timeout(m_ctx, 10, 0);
        modbus_connect(m_ctx);
    }
    ~Client()
    {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The value's 32 bits into the variable's two registers, low word first; a lost connection is made again.
    bool write(int index, uint32_t value)
    {
        const uint16_t regs[2] = {static_cast<uint16_t>(value & 0xFFFFu), static_cast<uint16_t>(value >> 16)};
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (modbus_write_registers(m_ctx, 2 * index, 2, regs) == 2)
                return true;
            modbus_close(m_ctx);
            modbus_connect(m_ctx);
        }
        return false;
    }

private:
    modbus_t* m_ctx;
};

bool perform(Rig& rig, const Target& t, Writer w, const std::string& value, Client* client)
{
    DataStore& ds = *rig.ds;
    const int index = rig.index(t);
    switch (w) {
    case Writer::SetValue: ds.setValue(index, value); return true;
    case Writer::Raw: return rig.raw.at(t.name).write(ds, value);
    case Writer::BlockRead:
        rig.plc.setRegister(REG_ADDRESS, static_cast<uint16_t>(std::stoi(value)));
        return ds._fetchModbusBlock(*ds.getDescription(index).getVariableBlock());
    case Writer::SingleRead:
        rig.plc.setRegister(REG_ADDRESS, static_cast<uint16_t>(std::stoi(value)));
        return ds.fetchRemoteVariable(index);
    case Writer::ServerWrite: return client->write(index, static_cast<uint32_t>(std::stoul(value)));
    }
    return false;
}

// How the last observer of the walk waits for the writers.
enum class Wait { Done, While, Not };

// What one round does; armed for the first walk of the round's variable only.
struct Round {
    size_t target = 0;
    std::string told;          // the value the walk tells
    bool beforeWalk = false;   // the writers go just before the walk, not from a call
    int release = 0;           // the observer whose call lets them go
    int changer = 0;           // the observer that changes the value
    std::string change;        // to this
    Wait wait = Wait::Done;
    int waitSpins = 0;
    bool armed = false;
    bool sawDone = false;      // the writers were done when the last observer returned
};

// Faults found, counted by what went wrong, with the first few of each told in full.
class Faults {
public:
    void add(const std::string& what, const std::string& message)
    {
        std::vector<std::string>& seen = m_seen[what];
        if (seen.size() < 3)
            seen.push_back(message);
        ++m_count;
    }
    bool empty() const { return m_count == 0; }
    std::string report() const
    {
        std::string text = std::to_string(m_count) + " faults:";
        for (const auto& kind : m_seen)
            for (const std::string& message : kind.second)
                text += "\n  " + kind.first + ": " + message;
        return text;
    }

private:
    std::map<std::string, std::vector<std::string>> m_seen;
    int m_count = 0;
};

class ObserverWriteRaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_rig = std::make_shared<Rig>();
        ASSERT_GT(m_rig->serverPort, 0) << "the store's server does not listen";
        for (size_t t = 0; t < N_TARGETS; ++t)
            for (int k = 0; k < N_OBSERVERS; ++k)
                m_rig->ds->addVariableObserver(m_rig->index(TARGETS[t]), [this, t, k](DataStore&, VariableDescr&,
                                                                                      VariableValue&,
                                                                                      VariableValue& current) {
                    observe(t, k, current);
                    return true;
                });
    }

    void observe(size_t t, int k, VariableValue& current)
    {
        m_told[t][k] = current.asString();
        Round& r = m_round;
        if (!r.armed || r.target != t)
            return;
        Writers& w = *m_writers;
        if (k == r.release && !r.beforeWalk)
            w.go = true;
        if (k == r.changer)
            current.set(r.change);
        if (k == N_OBSERVERS - 1) {
            if (r.wait == Wait::Done)
                krvtest::wait_until([&w] { return w.allDone(); });
            for (int spin = 0; r.wait == Wait::While && spin < r.waitSpins && !w.allDone(); ++spin)
                std::this_thread::yield();
            r.sawDone = w.allDone();
            r.armed = false;
        }
    }

    void pass() { m_rig->ds->_updateObserversPass(m_rig->ds->descr_v.size()); }

    std::string stored(const Target& t) const { return m_rig->ds->getRawValue(t.name).asString(); }

    // Passes until nothing is left to tell; false when they never run out.
    bool settle(const Target& t)
    {
        const int i = m_rig->index(t);
        for (int k = 0; k < 20; ++k) {
            if (!m_rig->ds->isDirty(i) && m_rig->ds->data[i] == m_rig->ds->shadow[i])
                return true;
            pass();
        }
        return false;
    }

    // The value told to every observer of the target before the round.
    void tell(const Target& t, const std::string& value)
    {
        if (t.kind == PLC_U16) {
            m_rig->plc.setRegister(REG_ADDRESS, static_cast<uint16_t>(std::stoi(value)));
            m_rig->ds->_updateRemotesBlocksPass();
        } else {
            m_rig->ds->setValue(t.name, value);
        }
    }

    // Starts the round's writers; each waits until the round lets it go.
    void startWriters(krvtest::BoundedThreads& threads)
    {
        std::shared_ptr<Rig> rig = m_rig;
        std::shared_ptr<Writers> writers = m_writers;
        const Target& t = TARGETS[m_round.target];
        for (const Job& job : writers->jobs)
            if (job.writer == Writer::Raw)
                for (const std::string& v : job.values)
                    rig->raw.at(t.name).prepare(v);
        for (size_t j = 0; j < writers->jobs.size(); ++j)
            threads.run([rig, writers, &t, j] {
                Job& job = writers->jobs[j];
                std::unique_ptr<Client> client;
                if (job.writer == Writer::ServerWrite)
                    client.reset(new Client(rig->serverPort));
                job.ok = krvtest::spin_until_set(writers->go, krvtest::WAIT_BOUND);
                for (const std::string& v : job.values)
                    job.ok = perform(*rig, t, job.writer, v, client.get()) && job.ok;
                ++writers->done;
            });
    }

    // A round on a variable picked at random, with values n and a few after it: told n, the observer's change
    // n + 4. One or two writers; each writes a value of its own, or another one and then the value told back,
    // or the value the observer is about to ask for. One PLC reader at most: the PLC holds one register.
    void plan(std::mt19937& rng, int n)
    {
        auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        Round& r = m_round;
        r = Round();
        r.target = static_cast<size_t>(pick(0, N_TARGETS - 1));
        const Target& t = TARGETS[r.target];
        r.told = value_text(t.kind, n);
        r.change = value_text(t.kind, n + 4);
        r.beforeWalk = pick(0, 4) == 0;
        r.release = pick(0, N_OBSERVERS - 1);
        r.changer = pick(0, N_OBSERVERS - 1);
        r.wait = static_cast<Wait>(pick(0, 2));
        r.waitSpins = pick(0, 200);
        m_writers = std::make_shared<Writers>();
        std::vector<Job>& jobs = m_writers->jobs;
        jobs.assign(static_cast<size_t>(pick(1, 2)), Job());
        bool plcTaken = false;
        for (size_t j = 0; j < jobs.size(); ++j) {
            Writer w = t.writers[static_cast<size_t>(pick(0, static_cast<int>(t.writers.size()) - 1))];
            if (reads_plc(w) && plcTaken)
                w = Writer::SetValue;
            plcTaken = plcTaken || reads_plc(w);
            jobs[j].writer = w;
            switch (pick(0, 2)) {
            case 0: jobs[j].values = {value_text(t.kind, n + 2 + static_cast<int>(j))}; break;
            case 1: jobs[j].values = {value_text(t.kind, n + 1), r.told}; break;
            default: jobs[j].values = {r.change}; break;
            }
        }
    }

    std::string describe(int round) const
    {
        const Round& r = m_round;
        std::string writes;
        for (const Job& job : m_writers->jobs) {
            writes += std::string(writes.empty() ? "" : ", ") + writer_name(job.writer) + " of";
            for (const std::string& v : job.values)
                writes += " " + v;
        }
        return "round " + std::to_string(round) + " on " + TARGETS[r.target].name + ", told " + r.told +
               ", observer " + std::to_string(r.changer) + " changing it to " + r.change + ", writers let go " +
               (r.beforeWalk ? "before the walk" : "during the calls") + " (" + writes + "): ";
    }

    // After the round's walk, its writers done: what is stored, then what every observer was told last.
    void check(const std::string& what, Faults& faults)
    {
        const Round& r = m_round;
        const Target& t = TARGETS[r.target];
        std::vector<std::string> finals;
        for (const Job& job : m_writers->jobs) {
            if (!job.ok) {
                faults.add("write failed", what);
                return;
            }
            finals.push_back(job.values.back());
        }
        const std::string after = stored(t);
        // Done before the walk ended, the writes stand; else the observer's change may come after them.
        if (!r.beforeWalk && r.sawDone) {
            ++m_strict;
            for (const Job& job : m_writers->jobs)
                ++m_strictBy[writer_name(job.writer)];
            if (std::find(finals.begin(), finals.end(), after) == finals.end())
                faults.add("lost write", what + "the writes were done before the walk ended, yet " + after +
                                             " is stored");
        } else if (std::find(finals.begin(), finals.end(), after) == finals.end() && after != r.change) {
            faults.add("stray value", what + after + " is stored");
        }
        if (!settle(t)) {
            faults.add("unsettled", what + "the passes never run out of changes to tell");
            return;
        }
        const std::string settled = stored(t);
        for (int k = 0; k < N_OBSERVERS; ++k)
            if (m_told[r.target][k] != settled)
                faults.add("not told", what + "observer " + std::to_string(k) + " was last told " +
                                           m_told[r.target][k] + ", the store holds " + settled);
    }

    std::shared_ptr<Rig> m_rig;
    std::string m_told[N_TARGETS][N_OBSERVERS];
    Round m_round;
    std::shared_ptr<Writers> m_writers;
    int m_strict = 0;                       // rounds whose writes were all done before the walk ended
    std::map<std::string, int> m_strictBy;  // by writer
};

TEST_F(ObserverWriteRaces, WritesDuringTheCallsStandAndEveryObserverIsToldTheStoredValue)
{
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    krvtest::RaceRounds rounds(1500, 150, std::chrono::seconds(20));
    Faults faults;
    for (const Target& t : TARGETS)
        ASSERT_TRUE(settle(t));
    while (rounds.next()) {
        plan(rng, 100 + (rounds.ran() * 8) % 60000);   // fresh values, within a U16
        const Target& t = TARGETS[m_round.target];
        krvtest::BoundedThreads threads;
        startWriters(threads);
        // Told by the walk of the next pass.
        tell(t, m_round.told);
        if (stored(t) != m_round.told) {
            faults.add("setting up", "round " + std::to_string(rounds.ran()) + ": " + m_round.told +
                                         " could not be stored");
            break;
        }
        m_round.armed = true;
        if (m_round.beforeWalk)
            m_writers->go = true;
        pass();
        m_round.armed = false;
        if (!threads.joinWithin(krvtest::WAIT_BOUND)) {
            faults.add("hang", "round " + std::to_string(rounds.ran()) + ": a writer hung");
            break;
        }
        check(describe(rounds.ran()), faults);
    }
    EXPECT_TRUE(faults.empty()) << rounds.ran() << " rounds of seed " << seed << ", " << faults.report();
    // Rounds whose writes were all done before the walk ended, by writer: the ones that can tell a lost write.
    EXPECT_GT(m_strict, 0);
    RecordProperty("rounds", rounds.ran());
    for (const auto& by : m_strictBy)
        RecordProperty(krvtest::case_name("strict rounds with " + by.first), by.second);
}

} // namespace
