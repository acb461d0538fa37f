// The whole-file replacement every saved file goes through: modes, links, and what a kill in the middle of
// a save leaves behind.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_files.h"
#include "file_replace.h"
#include "wait_bound.h"

using namespace KRV;

namespace {

unsigned mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

bool replace(const std::string& path, const std::string& text, unsigned mode = 0666,
             FileModeRule rule = FileModeRule::KeepExisting)
{
    std::string error;
    const bool ok = replace_file_contents(path, text.data(), text.size(), error, mode, rule);
    EXPECT_TRUE(ok) << error;
    return ok;
}

TEST(FileReplace, ModeRules)
{
    krvtest::TempDir dir;
    const mode_t umask_was = umask(022);
    const std::string kept = dir.file("kept"), secret = dir.file("secret"), fresh = dir.file("fresh");
    krvtest::write_file(kept, "old");
    chmod(kept.c_str(), 0640);
    krvtest::write_file(secret, "old");
    chmod(secret.c_str(), 0644);

    replace(kept, "new");
    replace(secret, "new", 0600, FileModeRule::Always);
    replace(fresh, "new");
    replace(dir.file("fresh secret"), "new", 0600, FileModeRule::Always);
    umask(umask_was);

    EXPECT_EQ(mode_of(kept), 0640u) << "an existing file keeps its bits";
    EXPECT_EQ(mode_of(secret), 0600u) << "a file of secrets always ends up 0600";
    EXPECT_EQ(mode_of(fresh), 0644u) << "a new file gets the mode less the umask";
    EXPECT_EQ(mode_of(dir.file("fresh secret")), 0600u);
    EXPECT_EQ(krvtest::read_file(secret), "new");
}

// A link is followed: the target is replaced (with the rule's mode) and the link stays a link.
TEST(FileReplace, LinkTargetIsReplaced)
{
    krvtest::TempDir dir;
    const std::string target = dir.file("target"), link = dir.file("link");
    krvtest::write_file(target, "old");
    chmod(target.c_str(), 0644);
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    replace(link, "new", 0600, FileModeRule::Always);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(krvtest::read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(krvtest::folder_entries(dir.path()), (std::vector<std::string>{"link", "target"}));
}

// A writer killed again and again in the middle of its saves: the file is always one whole version, and
// the next save removes the temporary files the dead writers left.
TEST(FileReplace, KilledSavesLeaveAWholeFileAndTheNextSaveSweepsTheirTemporaries)
{
    krvtest::TempDir dir;
    const std::string path = dir.file("plant.cfg");
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    ASSERT_TRUE(replace(path, a));
    std::mt19937 rng(7);
    // Rounds go on (bounded) until a kill came in the middle of a save: whether one of twelve does depends on
    // how the machine shares out its cores.
    int leftovers = 0;
    const auto bound = std::chrono::steady_clock::now() + krvtest::WAIT_BOUND;
    for (int kill_round = 0; kill_round < 12 || (leftovers == 0 && std::chrono::steady_clock::now() < bound);
         ++kill_round) {
        std::fflush(nullptr);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            std::string error;
            for (int k = 0;; ++k) {
                const std::string& text = k % 2 ? a : b;
                replace_file_contents(path, text.data(), text.size(), error);
            }
        }
        // Killed while a temporary file exists: in the middle of a save.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (krvtest::folder_entries(dir.path()).size() < 2 && std::chrono::steady_clock::now() < deadline)
            ;
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        const std::string now = krvtest::read_file(path);
        ASSERT_TRUE(now == a || now == b) << "round " << kill_round << ": " << now.size() << " bytes";
        leftovers += static_cast<int>(krvtest::folder_entries(dir.path()).size()) - 1;
    }
    EXPECT_GT(leftovers, 0) << "no kill came in the middle of a save";

    // A live writer's temporary file is left alone; a dead one's and this process's idle one go.
    const pid_t alive = fork();
    if (alive == 0) {
        pause();
        _exit(0);
    }
    const std::string ownStale = "." + std::string("plant.cfg.") + std::to_string(getpid()) + ".999999.tmp";
    const std::string liveOne = ".plant.cfg." + std::to_string(alive) + ".0.tmp";
    const std::string otherFile = ".plant.cfg.5." + std::to_string(alive) + ".0.tmp";   // another file's ("plant.cfg.5")
    for (const std::string& name : {ownStale, liveOne, otherFile})
        krvtest::write_file(dir.file(name), "partial");
    ASSERT_TRUE(replace(path, a));
    kill(alive, SIGKILL);
    waitpid(alive, nullptr, 0);
    std::vector<std::string> expected = {otherFile, liveOne, "plant.cfg"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(krvtest::folder_entries(dir.path()), expected);
    ASSERT_TRUE(replace(path, b));
    EXPECT_EQ(krvtest::folder_entries(dir.path()), (std::vector<std::string>{otherFile, "plant.cfg"}));
    EXPECT_EQ(krvtest::read_file(path), b);
}

} // namespace
