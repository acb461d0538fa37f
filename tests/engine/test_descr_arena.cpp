#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_files.h"
#include "descr_block_private.h"
#include "engine.h"

using namespace KRV;
using namespace ::testing::internal;

namespace {

// The largest arena addVariable makes when no count was stated.
const size_t GROWTH_STEP = 4096;

VariableDescr make_var(const std::string& name, int index)
{
    VariableDescr vd(PLC_U16);
    vd.name = name;
    vd.index = index;
    return vd;
}

// A text configuration of plain u16 variables, then zstrings of u8 with four elements each.
std::string plant_text(int plain, int zstrings)
{
    std::string text = "variables = (\n";
    for (int i = 0; i < plain; ++i)
        text += (i ? ",\n" : "") + std::string("{ name = \"v") + std::to_string(i) +
                "\"; kind = \"u16\"; description = \"d\"; }";
    for (int i = 0; i < zstrings; ++i)
        text += ",\n{ name = \"z" + std::to_string(i) +
                "\"; kind = \"u8\"; description = \"d\"; str_kind = \"zstring\"; max_length = 4; }";
    return text + "\n);\n";
}

// The VmFlags line of the mapping that holds p ("" when none does).
std::string vm_flags_of(const void* p)
{
    std::ifstream smaps("/proc/self/smaps");
    const unsigned long at = reinterpret_cast<unsigned long>(p);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        if (!line.empty() && line.find(':') > line.find(' ') &&
            std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
            inside = at >= lo && at < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line + " ";
    }
    return "";
}

struct StoreLoad {
    const char* name;
    bool fromTwin;   // else the descriptors are added one by one
};

} // namespace

// An observer of one variable holding the descriptor of another of the same store: each descriptor is
// still freed with its store, and one descriptor kept keeps no other.
TEST(DescriptorArena, DescriptorsAreFreedOneByOneHoweverTheyHoldEachOther)
{
    krvtest::TempDir dir;
    const std::string cfg = dir.file("plant.cfg");
    krvtest::write_file(cfg, plant_text(3, 0));
    for (const StoreLoad load : {StoreLoad{"added", false}, StoreLoad{"text", false}, StoreLoad{"twin", true}}) {
        SCOPED_TRACE(load.name);
        std::vector<std::weak_ptr<VariableDescr>> all;
        VariableDescrSPtr kept;
        {
            DataStore ds;
            ds.backingStore(false);
            CaptureStdout();
            if (std::string(load.name) == "added") {
                for (int i = 0; i < 3; ++i)
                    ds.addVariable(make_var("v" + std::to_string(i), i));
            } else if (load.fromTwin) {
                ds._loadConfigBin(cfg);
            } else {
                ds._loadConfigTxt(cfg);
            }
            GetCapturedStdout();
            ASSERT_EQ(ds.getNVariables(), 3u);
            VariableDescrSPtr other = ds.getDescriptionPtr(1);
            ds.getDescription(0).addObserver(
                [other](DataStore&, VariableDescr&, VariableValue&, VariableValue&) { return other->index >= 0; });
            for (int i = 0; i < 3; ++i)
                all.push_back(ds.getDescriptionPtr(i));
            kept = ds.getDescriptionPtr(2);
        }
        EXPECT_TRUE(all[0].expired()) << "the observer's owner outlives its store";
        EXPECT_TRUE(all[1].expired()) << "a descriptor held by an observer outlives the observer";
        ASSERT_FALSE(all[2].expired());
        EXPECT_EQ(kept->name, "v2");
        kept.reset();
        EXPECT_TRUE(all[2].expired());
    }
}

// Only a count the loader states sizes an arena: room the registry's vector has to spare (its own
// doubling, or what a cleared registry left) makes no arena larger than the growth step.
TEST(DescriptorArena, ArenasHoldLittleRoomBeyondTheirDescriptors)
{
    {
        SCOPED_TRACE("70 000 variables added without a stated count");
        DataStore ds;
        for (int i = 0; i < 70000; ++i)
            ds.addVariable(make_var("v" + std::to_string(i), i));
        const std::shared_ptr<DescriptorArena> arena = ds.m_descr_arena.lock();
        ASSERT_TRUE(arena);
        EXPECT_LE(arena->capacity(), arena->size() + GROWTH_STEP);

        // A registry cleared keeps its vector's capacity: the next arena is still one of the step.
        ds.descr_v.clear();
        ds.descr_m.clear();
        ds.addVariable(make_var("again", 0));
        const std::shared_ptr<DescriptorArena> next = ds.m_descr_arena.lock();
        ASSERT_TRUE(next);
        EXPECT_LE(next->capacity(), next->size() + GROWTH_STEP);
    }
    {
        SCOPED_TRACE("a text load whose zstrings add elements beyond its settings");
        krvtest::TempDir dir;
        const std::string cfg = dir.file("plant.cfg");
        krvtest::write_file(cfg, plant_text(48975, 1025));
        DataStore ds;
        ds.backingStore(false);
        CaptureStdout();
        ds._loadConfigTxt(cfg);
        GetCapturedStdout();
        ASSERT_EQ(ds.getNVariables(), 48975u + 1025u * 5u);
        const std::shared_ptr<DescriptorArena> arena = ds.m_descr_arena.lock();
        ASSERT_TRUE(arena);
        EXPECT_LE(arena->capacity(), arena->size() + GROWTH_STEP);
        // The settings' arena was the stated count, filled whole.
        const std::shared_ptr<VariableDescr> first = ds.getDescriptionPtr(0);
        EXPECT_NE(vm_flags_of(first.get()), vm_flags_of(ds.getDescriptionPtr(ds.getNVariables() - 1).get()))
            << "the settings' arena and the growth arena are mapped alike";
    }
}

// Arenas of every size the kernel may map on its own, filled, read and freed in every build (the
// sanitizers watch the mapped ones too): huge pages only for room that will be filled whole.
TEST(DescriptorArena, MappedAndHeapArenasHoldTheirDescriptorsUntilReleased)
{
    struct Case {
        size_t capacity;
        bool wholeRoom;
        bool mapped;
    };
    for (const Case c : {Case{16, false, false}, Case{16, true, false}, Case{200, true, true},
                         Case{GROWTH_STEP, false, true}, Case{8192, true, true}}) {
        SCOPED_TRACE(std::to_string(c.capacity) + (c.wholeRoom ? " whole" : ""));
        auto arena = std::make_shared<DescriptorArena>(c.capacity, c.wholeRoom);
        std::vector<VariableDescrSPtr> made;
        const size_t fill = c.wholeRoom ? c.capacity : c.capacity / 2;
        for (size_t i = 0; i < fill; ++i) {
            VariableDescr vd = make_var("a variable name too long to be kept in place, number " + std::to_string(i),
                                        static_cast<int>(i));
            vd.description = std::string(64, 'd');
            made.push_back(make_descriptor(arena, std::move(vd)));
        }
        EXPECT_EQ(arena->mapped(), c.mapped);
        EXPECT_GE(arena->slotBytes(), sizeof(VariableDescr));
        const std::string flags = vm_flags_of(made.front().get());
        if (c.mapped && c.capacity * arena->slotBytes() >= (2u << 20)) {
            EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.wholeRoom) << flags;
        }
        for (size_t i = 0; i < fill; ++i)
            ASSERT_EQ(made[i]->index, static_cast<int>(i));
        if (c.wholeRoom) {
            EXPECT_THROW(make_descriptor(arena, PLC_U16), std::bad_alloc);
        }

        const std::weak_ptr<DescriptorArena> room = arena;
        std::weak_ptr<VariableDescr> last = made.back();
        arena.reset();
        made.pop_back();
        EXPECT_TRUE(last.expired()) << "a released descriptor waits for the others";
        made.clear();
        // As with make_shared, a weak_ptr keeps its descriptor's slot, and so the arena, until it goes.
        EXPECT_FALSE(room.expired());
        last.reset();
        EXPECT_TRUE(room.expired()) << "the arena outlives its last descriptor";
    }
}
