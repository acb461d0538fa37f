/*
 * Google Test cases for the engine's DataStore and its helpers: the integer hash and rand_range,
 * what a new store holds, the variable registry (lookup by index and name, refresh offsets,
 * duplicate names, who owns descriptors, inclusive ranges), access-level callbacks, backing-store
 * mode text, dirty flags, the remote-update pause wait and pooled modbus connections. Two local
 * helpers build a named, indexed descriptor and capture stderr around a call that must throw
 * std::runtime_error. Several tests turn the backing store off before calling _allocStorage, so
 * storage is a heap array that _freeStorage or shutdown can release. Tests read and write public
 * fields such as descr_v, dirty and the pause flag directly. The concurrency test forks children,
 * so it needs a POSIX system.
 */
#include <atomic>
#include <climits>
#include <memory>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine.h"

using namespace KRV;

namespace {

// Only kind, name and index are set; every other field keeps what the VariableDescr constructor
// gives it. The kind defaults to PLC_I32.
VariableDescr make_var(const std::string& name, int index, plc_kind_t kind = PLC_I32)
{
    VariableDescr vd(kind);
    vd.name = name;
    vd.index = index;
    return vd;
}

// Runs f and returns what it wrote on stderr; the runtime_error it must throw has its text in *what.
template <typename F>
std::string stderr_of_throwing(F f, std::string* what)
{
    ::testing::internal::CaptureStderr();
    // Only std::runtime_error and types derived from it are caught. ADD_FAILURE is non-fatal, so
    // when f returns normally the test goes on and *what is left untouched.
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        *what = e.what();
    }
    // Capture ends on both paths, so the returned text holds whatever the call printed before it
    // threw.
    return ::testing::internal::GetCapturedStderr();
}

// --- hashing ------------------------------------------------------------------------------------

TEST(IntHash, KnownValues)
{
    // Expected values computed independently (python, products masked to 32 bits).
    EXPECT_EQ(int_hash(0u), 0u);
    // Fixed outputs pin the exact mixing. Input 0 maps to 0, and the all-ones input covers the top
    // of the 32-bit range.
    EXPECT_EQ(int_hash(1u), 2536573949u);
    EXPECT_EQ(int_hash(12345u), 2319930412u);
    EXPECT_EQ(int_hash(0xFFFFFFFFu), 82557795u);
}

TEST(RandRange, OffsetsOfTheFirstIndices)
{
    // These are rand_range(0, 9, seed) for seeds 0 to 3. The refresh-offset test below expects the
    // same numbers: refresh 10 with index 1 gives 9, index 2 gives 2 and index 3 gives 0.
    const uint32_t expected10[] = {0, 9, 2, 0};
    const uint32_t expected4[] = {0, 1, 2, 0};
    for (uint32_t seed = 0; seed < 4; ++seed) {
        EXPECT_EQ(rand_range(0, 9, seed), expected10[seed]) << seed;
        EXPECT_EQ(rand_range(0, 3, seed), expected4[seed]) << seed;
    }
}

TEST(RandRange, StaysInRangeIncludingTheFullRange)
{
    // A span of one value can only give that value. With lo 0 and hi UINT32_MAX, the count hi - lo
    // + 1 does not fit in 32 bits, and the expected result is the plain hash of the seed.
    EXPECT_EQ(rand_range(5, 5, 1234), 5u);
    EXPECT_EQ(rand_range(0, UINT32_MAX, 1), int_hash(1));
    // A fixed seed makes the 2000 random ranges and seeds the same on every run.
    std::mt19937 gen(42);
    for (int k = 0; k < 2000; ++k) {
        const uint32_t a = gen(), b = gen();
        const uint32_t lo = std::min(a, b), hi = std::max(a, b);
        const uint32_t r = rand_range(lo, hi, gen());
        EXPECT_LE(lo, r);
        EXPECT_LE(r, hi);
    }
}

// --- construction -------------------------------------------------------------------------------

TEST(DataStoreConstruction, StartsEmptyWithItsDefaults)
{
    DataStore ds;
    EXPECT_EQ(ds.size, 0u);
    EXPECT_TRUE(ds.descr_v.empty());
    EXPECT_EQ(ds.data, nullptr);
    EXPECT_EQ(ds.remote_cycle_block, nullptr);
    EXPECT_EQ(ds.remote_cycle_ctr, 1u);
    EXPECT_TRUE(ds.m_update_observers_run);
    EXPECT_TRUE(ds.m_remote_update_run);
    EXPECT_FALSE(ds.m_remote_update_pause);
    // The backing store is enabled by default but is not active, and its mode stays NotActive,
    // until storage exists.
    EXPECT_TRUE(ds.backingStore());
    EXPECT_FALSE(ds.backingStoreActive());
    EXPECT_EQ(ds.backingStoreMode(), BackingStoreMode::NotActive);
    EXPECT_EQ(ds.m_backing_fd, -1);
    EXPECT_TRUE(ds.globalTrace());
    EXPECT_FALSE(ds.trace());
    EXPECT_FALSE(ds.modbusLogging());
    EXPECT_EQ(ds.accessLevel(), 0);
    EXPECT_FALSE(ds.currentUser().has_value());
    EXPECT_EQ(DataStore::DEFAULT_DB_CONFIG, "db.cfg");
    EXPECT_EQ(DataStore::DEFAULT_DB_CONFIG_ENVVAR, "KRV_DB_CONFIG");
    EXPECT_EQ(DataStore::DEFAULT_BACKING_STORE_PATHNAME, "db.bin");
    EXPECT_EQ(DataStore::DEFAULT_REFRESH_CYCLES, -2);
    // The built-in display units exist once any store was made.
    EXPECT_TRUE(DisplayUnitManager::Has("mm"));
}

// Stores made on several threads at once: the built-in units are registered once, never twice (which
// stops the process) and without a race. Only the process's first registration shows it, so while no unit
// is registered yet (a process of its own, as ctest runs every case) the race runs in fresh children too.
void construct_stores_at_once()
{
    // Acts as a start barrier: each thread decrements the counter, then spins until all eight have
    // arrived, so the constructors run as close together as possible. The counter is captured by
    // reference, which is valid because every thread is joined before it leaves scope.
    const int nThreads = 8;
    std::atomic<int> waiting{nThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&waiting] {
            waiting--;
            while (waiting.load() > 0)
                std::this_thread::yield();
            DataStore ds;
        });
    for (std::thread& thread : threads)
        thread.join();
}

TEST(DataStoreConstruction, StoresMadeOnSeveralThreadsAtOnceRegisterTheUnitsOnce)
{
    // A fork happens only while no unit is registered yet, so each child inherits that empty state
    // and runs its own first registration. Forty children give the race forty chances to go wrong.
    if (!DisplayUnitManager::Has("mm")) {
        for (int child = 0; child < 40; ++child) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            // _exit skips atexit handlers and stdio flushing, so the child does not run the test
            // framework's teardown. Its exit code tells the parent whether "mm" got registered.
            if (pid == 0) {
                construct_stores_at_once();
                _exit(DisplayUnitManager::Has("mm") ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // A child killed by a signal or abort fails WIFEXITED, so a crash during double
            // registration is caught here too.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child << " status " << status;
        }
    }
    // The parent then runs the same race itself and checks two of the built-in units.
    construct_stores_at_once();
    EXPECT_TRUE(DisplayUnitManager::Has("mm"));
    EXPECT_TRUE(DisplayUnitManager::Has("bar"));
}

TEST(DataStoreConstruction, ShutdownStopsBothCyclesAndMayRepeat)
{
    DataStore ds;
    // With the backing store off, _allocStorage allocates a heap array. Its stdout output is
    // captured only to keep the test log quiet.
    ds.backingStore(false);
    ds.addVariable(make_var("a", 0));
    ::testing::internal::CaptureStdout();
    ds._allocStorage();
    ::testing::internal::GetCapturedStdout();
    // Shutdown must clear both run flags and release storage, leaving data null and size zero. A
    // second shutdown and a direct _freeStorage on storage already freed must not throw.
    ds.shutdown();
    EXPECT_FALSE(ds.m_update_observers_run);
    EXPECT_FALSE(ds.m_remote_update_run);
    EXPECT_EQ(ds.data, nullptr);
    EXPECT_EQ(ds.size, 0u);
    EXPECT_NO_THROW(ds.shutdown());
    EXPECT_NO_THROW(ds._freeStorage());
}

// --- registry -----------------------------------------------------------------------------------

TEST(DataStoreRegistry, EmptyStoreIndexCheck)
{
    DataStore ds;
    EXPECT_FALSE(ds.hasVariable(0));
    std::string what;
    // With no variables the stderr text says so, while the exception text carries only the index.
    const std::string err = stderr_of_throwing([&] { ds.checkVariable(0); }, &what);
    EXPECT_EQ(err, "ERROR: referencing variable with index out of range (0 - no variables defined)\n");
    EXPECT_EQ(what, "referencing variable with index out of range (0)");
}

TEST(DataStoreRegistry, IndexOutOfRangeNamesTheValidBounds)
{
    DataStore ds;
    for (int i = 0; i < 3; ++i)
        ds.addVariable(make_var("v" + std::to_string(i), i));
    // The three values cover one past the end, a negative index and INT_MAX. The stderr message
    // names the valid range [0..size-1], while the exception text again holds just the index.
    for (int bad : {3, -1, INT_MAX}) {
        std::string what;
        const std::string err = stderr_of_throwing([&] { ds.getDescription(bad); }, &what);
        EXPECT_EQ(err, "ERROR: referencing variable with index out of range (" + std::to_string(bad) +
                           " - valid:[0..2])\n");
        EXPECT_EQ(what, "referencing variable with index out of range (" + std::to_string(bad) + ")");
    }
    EXPECT_TRUE(ds.checkVariable(2));
}

TEST(DataStoreRegistry, UnknownNameIsSilentForHasAndLoudForLookups)
{
    DataStore ds;
    ds.addVariable(make_var("known", 0));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ds.hasVariable("nope"));
    EXPECT_TRUE(ds.hasVariable("known"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    std::string what;
    std::string err = stderr_of_throwing([&] { ds.getDescription("nope"); }, &what);
    EXPECT_EQ(err, "ERROR: referencing inexistent variable 'nope'\n");
    EXPECT_EQ(what, "referencing inexistent variable 'nope'");
    err = stderr_of_throwing([&] { ds.getDescriptionPtr("nope"); }, &what);
    EXPECT_EQ(err, "ERROR: referencing inexistent variable 'nope'\n");
}

TEST(DataStoreRegistry, RefreshOffsetFromTheCallersIndex)
{
    // refresh, refresh_visible, index, offset brought, expected offset
    const std::vector<std::tuple<int, int, int, int, int>> cases = {
        {10, 0, 0, 0, 0}, {10, 0, 1, 0, 9}, {10, 0, 2, 0, 2}, {10, 0, 3, 0, 0},
        {4, 0, 1, 0, 1},  {4, 0, 2, 0, 2},  {0, 10, 1, 0, 9}, {3, 10, 1, 0, 9},
        {0, 0, 1, 7, 7},  {-2, -1, 1, 5, 5}, {1, 0, 1, 6, 0},
    };
    for (const auto& c : cases) {
        DataStore ds;
        // The index acts as the seed that picks the offset. This is why the expected values match
        // the rand_range table above.
        VariableDescr vd = make_var("v", std::get<2>(c));
        vd.refresh = std::get<0>(c);
        vd.refresh_visible = std::get<1>(c);
        vd.refresh_offset = std::get<3>(c);
        ds.addVariable(vd);
        EXPECT_EQ(ds.descr_v.back()->refresh_offset, std::get<4>(c))
            << "refresh " << std::get<0>(c) << " visible " << std::get<1>(c) << " index " << std::get<2>(c);
        // addVariable keeps the caller's index as it is
        EXPECT_EQ(ds.descr_v.back()->index, std::get<2>(c));
    }
}

TEST(DataStoreRegistry, DuplicateNamesKeepBothAndFindTheNewer)
{
    DataStore ds;
    VariableDescr first = make_var("x", 0);
    first.description = "first";
    VariableDescr second = make_var("x", 1);
    second.description = "second";
    // addVariable returns the store, so calls chain. Both entries stay in descr_v; lookup by name
    // finds the later one, while index 0 still reaches the first.
    ds.addVariable(first).addVariable(second);
    ASSERT_EQ(ds.descr_v.size(), 2u);
    EXPECT_EQ(ds.getDescription("x").description, "second");
    EXPECT_EQ(ds.getDescription(0).description, "first");
}

TEST(DataStoreRegistry, StoresACopyAndHandsOutItsOwnDescriptor)
{
    DataStore ds;
    VariableDescr vd = make_var("s", 0, PLC_STRING);
    vd.defaultValue = VariableValue(std::string("hello"));
    // The registry keeps its own copy, so later changes to vd are not seen. A pointer handed out
    // refers to the stored descriptor, and a change made through it is seen by every later lookup.
    ds.addVariable(vd);
    vd.description = "changed after adding";
    EXPECT_EQ(ds.getDescription(0).description, "");

    VariableDescrSPtr own = ds.getDescriptionPtr("s");
    own->description = "set through the pointer";
    EXPECT_EQ(ds.getDescription(0).description, "set through the pointer");
    EXPECT_EQ(own.get(), ds.getDescriptionPtr(0).get());

    const std::vector<VariableDescr> copies = ds.getDescriptions();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].defaultValue.getStr(), "hello");
    // getDescriptions returns copies. A copied string default gets its own string id rather than
    // sharing the stored one.
    EXPECT_NE(copies[0].defaultValue.v.str_id, ds.getDescription(0).defaultValue.v.str_id);
}

// Descriptors added one after the other are made together; each one handed out keeps what it needs.
TEST(DataStoreRegistry, HandedOutDescriptorsOutliveTheStoreAndDroppedOnesAreFreed)
{
    std::weak_ptr<VariableDescr> dropped;
    VariableDescrSPtr kept;
    {
        DataStore ds;
        for (int i = 0; i < 40; ++i) {
            VariableDescr vd = make_var("v" + std::to_string(i), i, PLC_STRING);
            vd.defaultValue = VariableValue(std::string("text of ") + std::to_string(i));
            ds.addVariable(std::move(vd));
        }
        // kept will outlive the store. dropped is only observed, so it shows when descriptor 3 is
        // actually freed.
        kept = ds.getDescriptionPtr(37);
        dropped = ds.getDescriptionPtr(3);

        // A configuration dropped: what nobody holds is gone, and the next one starts afresh.
        const std::weak_ptr<VariableDescr> first = ds.getDescriptionPtr(0);
        VariableDescrSPtr keptOfFirst = ds.getDescriptionPtr(1);
        // Clearing both the vector and the name map drops every reference the registry holds. The
        // next addVariable then starts a fresh list with "again" at position 0.
        ds.descr_v.clear();
        ds.descr_m.clear();
        ds.addVariable(make_var("again", 0));
        EXPECT_EQ(ds.getDescription("again").index, 0);
        EXPECT_EQ(ds.descr_v.size(), 1u);
        // Once keptOfFirst is released, descriptor 0 is held by nobody and must be gone, even
        // though kept still holds another descriptor from the same configuration.
        keptOfFirst.reset();
        EXPECT_TRUE(first.expired()) << "a dropped configuration's descriptors are freed once released";

        // A copy of a descriptor is the registry's own; the registry changes nothing else.
        ds.addVariable(*kept);
        EXPECT_NE(ds.getDescriptionPtr(1).get(), kept.get());
        EXPECT_EQ(ds.getDescription("v37").defaultValue.getStr(), "text of 37");
    }
    // The store has been destroyed here. kept must still be whole and writable.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name, "v37");
    EXPECT_EQ(kept->index, 37);
    EXPECT_EQ(kept->defaultValue.getStr(), "text of 37");
    kept->description = "still usable";
    EXPECT_EQ(kept->description, "still usable");
    kept.reset();
    // Descriptor 3 is checked only after kept, the last holder from that configuration, is
    // released.
    EXPECT_TRUE(dropped.expired());
}

TEST(DataStoreRegistry, VariableDescriptionRangesIncludeBothEnds)
{
    DataStore ds;
    for (int i = 0; i < 4; ++i)
        ds.addVariable(make_var("v" + std::to_string(i), i));
    // Both ends are inclusive: a single index gives first equal to second, and it points at that
    // element, not past it.
    auto one = ds.getVariableDescriptions(2, 2);
    EXPECT_EQ(one.first, one.second);
    EXPECT_EQ((*one.first)->name, "v2");

    const DataStore& cds = ds;
    auto range = cds.getVariableDescriptions(1, 3);
    std::vector<std::string> names;
    // Because second is the last element, the loop compares after reading each name. A usual it !=
    // end loop would skip v3.
    for (auto it = range.first;; ++it) {
        names.push_back((*it)->name);
        if (it == range.second)
            break;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"v1", "v2", "v3"}));

    ::testing::internal::CaptureStderr();
    // Index 4 lies past the last index, 3. Stderr is captured because failed lookups print an
    // ERROR line.
    EXPECT_THROW(ds.getVariableDescriptions(1, 4), std::runtime_error);
    // A reversed range would make the walk run past the end.
    EXPECT_THROW(ds.getVariableDescriptions(3, 1), std::runtime_error);
    ::testing::internal::GetCapturedStderr();
}

// --- small accessors ----------------------------------------------------------------------------

TEST(DataStoreAccessLevel, LogsEveryCallAndSignalsOnlyChanges)
{
    DataStore ds;
    std::vector<std::tuple<DataStore*, int, int>> calls;
    // The setter returns the callback it replaces, which is empty on a new store.
    const AccessLevelChangeCallback none =
        ds.accessLevelChangeCallback([&](DataStore& store, int32_t from, int32_t to) {
            calls.emplace_back(&store, from, to);
        });
    EXPECT_FALSE(none);

    ::testing::internal::CaptureStderr();
    // The setter returns the old level and logs every call. The second call, from 3 to 3, logs but
    // does not fire the callback. The callback gets the store, the old level and the new level.
    EXPECT_EQ(ds.accessLevel(3), 0);
    EXPECT_EQ(ds.accessLevel(3), 3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ENGINE: setting current access level to 3\nENGINE: setting current access level to 3\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_tuple(&ds, 0, 3));
    EXPECT_EQ(ds.accessLevel(), 3);

    // Installing an empty callback hands back the lambda. The later change from 3 to 0 then
    // reaches nobody, so calls stays at one.
    const AccessLevelChangeCallback previous = ds.accessLevelChangeCallback(AccessLevelChangeCallback());
    EXPECT_TRUE(previous);
    ::testing::internal::CaptureStderr();
    ds.accessLevel(0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls.size(), 1u);
}

TEST(BackingStoreModeText, NamesAndUnknown)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "NotActive"}, {1, "Created"}, {2, "Loaded"}, {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& c : cases) {
        std::ostringstream os;
        os << BackingStoreMode(static_cast<BackingStoreMode::Type>(c.first));
        EXPECT_EQ(os.str(), c.second);
    }
    BackingStoreMode mode(BackingStoreMode::Created);
    EXPECT_TRUE(mode == BackingStoreMode::Created);
    EXPECT_TRUE(mode != BackingStoreMode::Loaded);
    const BackingStoreMode copy = mode;
    EXPECT_EQ(static_cast<BackingStoreMode::Type>(copy), BackingStoreMode::Created);
}

TEST(DataStoreDirtyFlags, NeedStorage)
{
    DataStore ds;
    ds.backingStore(false);
    ds.addVariable(make_var("a", 0)).addVariable(make_var("b", 1));
    // Dirty flags live in storage, so setting one before _allocStorage throws.
    EXPECT_THROW(ds.setDirty(0, true), std::runtime_error);

    ::testing::internal::CaptureStdout();
    ds._allocStorage();
    ::testing::internal::GetCapturedStdout();
    // After allocation every flag starts false and each index has its own flag. clearDirty resets
    // index 1, as read straight from the dirty array.
    EXPECT_FALSE(ds.isDirty(1));
    ds.setDirty(1, true);
    EXPECT_TRUE(ds.isDirty(1));
    EXPECT_FALSE(ds.isDirty(0));
    ds.clearDirty(1);
    EXPECT_FALSE(ds.dirty[1]);
    ::testing::internal::CaptureStderr();
    // Index 2 is past the two variables, so it is refused like any other out-of-range index.
    EXPECT_THROW(ds.setDirty(2, true), std::runtime_error);
    ::testing::internal::GetCapturedStderr();
}

TEST(DataStoreBackingSettings, RefusedWhileStorageExists)
{
    DataStore ds;
    ds.backingStore(false);
    ds.addVariable(make_var("a", 0));
    ::testing::internal::CaptureStdout();
    ds._allocStorage();
    ::testing::internal::GetCapturedStdout();
    // Switching now would release the heap array as if it were a mapping.
    EXPECT_THROW(ds.backingStore(true), DataStoreException);
    // Once storage is freed, switching is allowed again.
    ds._freeStorage();
    EXPECT_NO_THROW(ds.backingStore(true));
    EXPECT_TRUE(ds.backingStore());
}

TEST(DataStorePause, WaitsWhilePausedAndGoesOnWhenCleared)
{
    DataStore ds;
    // When the store is not paused, the call must return immediately, or the test would hang here.
    ds.blockRemoteUpdateWhilePaused();  // not paused: returns at once

    {
        // The flag is set under the pause mutex, the same one the waiter checks it under.
        std::lock_guard<std::mutex> lock(ds.m_remote_update_pause_mutex);
        ds.m_remote_update_pause = true;
    }
    std::atomic<bool> passed(false);
    std::thread waiter([&] {
        ds.blockRemoteUpdateWhilePaused();
        passed = true;
    });
    // The yields give the waiter time to reach the wait. passed is still false afterwards, since
    // nothing has cleared the flag.
    for (int k = 0; k < 100; ++k)
        std::this_thread::yield();
    EXPECT_FALSE(passed.load());
    {
        std::lock_guard<std::mutex> lock(ds.m_remote_update_pause_mutex);
        // The flag is cleared under the mutex before the notify, so the woken waiter rechecks and
        // finds it false.
        ds.m_remote_update_pause = false;
    }
    ds.m_remote_update_pause_changed.notify_all();
    waiter.join();
    EXPECT_TRUE(passed.load());
}

TEST(DataStoreModbus, ConnectionOfADescriptorComesFromThePool)
{
    DataStore ds;
    VariableDescr vd = make_var("r", 0, PLC_U16);
    // Port 1 on the loopback: nobody listens, the connect fails at once.
    vd.remote = VariableRemoteInfo("modbus/tcp", "127.0.0.1", 1, -1, 1, 4, 10);
    ds.addVariable(vd);
    // Two reads of the same descriptor share one pooled connection, while write mode gets a
    // separate one. Neither is online, because the connect to a port with no listener fails.
    const connection_sptr_t a = ds.getModbusConnection(ds.getDescription(0), VARIABLE_MODE_R, false);
    const connection_sptr_t b = ds.getModbusConnection(ds.getDescription(0), VARIABLE_MODE_R, false);
    const connection_sptr_t w = ds.getModbusConnection(ds.getDescription(0), VARIABLE_MODE_W, false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), w.get());
    EXPECT_FALSE(a->online());
}

} // namespace
