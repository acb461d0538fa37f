/*
 * Checks the CSV reading and writing of data sets, through DataSet's own saveCSV and loadCSV and
 * through the DataSetIO functions for one set, many sets in one file, and one file per set. The
 * single-set format is a header "interpolated";"x";"y" followed by rows flag;x;y, with cells
 * separated by ';' and lines ended by CR LF; the many-set format puts an index cell in front.
 * Writes are compared byte for byte: numbers must read back as the same double under any global
 * locale, non-finite values are refused, and the old file is replaced only by a whole new one.
 * Reads are checked for lenient cells reported on standard error and for hard errors thrown as
 * CSVError with file and line, leaving the target untouched.
 */
#include "DataSet.h"
#include "DataSetIO.h"

#include "config_files.h"
#include "python_peer.h"
#include "qt_test_support.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <QObject>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KRV::Widgets::Plot;
using Points = std::vector<Point>;
using XY = std::vector<std::pair<double, double>>;

namespace {

// Fixture files sit two levels above this file's directory under data/plot, so __FILE__ must still
// name an existing path when the tests run.
const std::string FIXTURES = (std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "plot").string();
// The writer's header line, with quoted names and CR LF, used to build expected file contents.
const std::string HEADER = "\"interpolated\";\"x\";\"y\"\r\n";
const std::string MANY_HEADER = "\"index\";\"interpolated\";\"x\";\"y\"\r\n";

// Points are stored without a notice, so every set made here starts with updatedId() 0.
DataSetPtr makeSet(const std::string& name, DataSet::Kind kind, const Points& points)
{
    auto ds = std::make_shared<DataSet>(name, QColor(Qt::red), kind, InterpolatorParameters());
    ds->setData(points, false);
    return ds;
}

XY xy(const DataSet& ds)
{
    XY out;
    for (const Point& p : ds.points())
        out.emplace_back(p.x(), p.y());
    return out;
}

// Counts the updated() notices of a set.
struct NoticeCounter {
    explicit NoticeCounter(DataSet& ds)
    {
        QObject::connect(&ds, &DataSet::updated, [this](const QString&, int64_t) { ++count; });
    }
    int count = 0;
};

// Runs the body with the working directory moved into dir.
void inDirectory(const std::string& dir, const std::function<void()>& body)
{
    // The working directory is process-wide; the previous one is restored after body returns.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    body();
    std::filesystem::current_path(previous);
}

// file() names an entry under tmp.path(); the tests that list the folder rely on it holding only
// what the test itself wrote.
class DataSetCsvTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { krvtest::qt_app(); }

    std::string file(const std::string& name) const { return tmp.file(name); }

    krvtest::TempDir tmp;
};

} // namespace

// ---- quoting ----

TEST(DataSetCsvQuote, QuotesWhenForcedOrNeeded)
{
    // One row per string: the text, whether quotes are forced, and the expected output.
    struct Case {
        std::string text;
        bool force;
        std::string quoted;
    };
    // Quotes are added when forced or when the text holds ';', ',', a newline or a double quote; a
    // double quote inside is doubled, so a"b becomes "a""b" and a forced "" becomes six quotes; an
    // apostrophe needs nothing.
    const Case cases[] = {
        {"abc", false, "abc"},         {"abc", true, "\"abc\""},     {"", true, "\"\""},
        {"a;b", false, "\"a;b\""},     {"a,b", false, "\"a,b\""},    {"a\nb", false, "\"a\nb\""},
        {"a\"b", false, "\"a\"\"b\""}, {"\"\"", true, "\"\"\"\"\"\""}, {"it's", false, "it's"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataSetIO::quote(c.text, c.force), c.quoted) << c.text;
    EXPECT_EQ(DataSetIO::quote("index", true), "\"index\"");
    // The bool and int overloads write 1, 0 and plain decimal digits, quoted only when forced.
    EXPECT_EQ(DataSetIO::quote(true), "1");
    EXPECT_EQ(DataSetIO::quote(false, true), "\"0\"");
    EXPECT_EQ(DataSetIO::quote(-7), "-7");
}

// ---- writing one set ----

TEST_F(DataSetCsvTest, SavesControlPointsExactly)
{
    const DataSetPtr ds = makeSet("s", DataSet::DATA, {Point(1, 2), Point(3, 4.5)});
    // As the tests use them, the flags after the path are: write a header, keep only points inside
    // the view port, and write samples instead of control points; then come the sample count and
    // width. Control points carry the flag 0.
    ASSERT_TRUE(DataSetIO::SaveCSV(ds, file("a.csv"), true, false, false, 0, 0));
    EXPECT_EQ(krvtest::read_file(file("a.csv")), HEADER + "0;1;2\r\n0;3;4.5\r\n");

    // Without a header; a DATA set writes control points even when samples are asked for.
    ASSERT_TRUE(ds->saveCSV(file("b.csv"), false, false, true, 4, 0));
    EXPECT_EQ(krvtest::read_file(file("b.csv")), "0;1;2\r\n0;3;4.5\r\n");
}

// Fault built soundly: six significant digits turned the time stamps 1.7e9 + i into one x. Every number is written
// as the shortest text that reads back as the same double.
TEST_F(DataSetCsvTest, NumbersReadBackAsTheSameDouble)
{
    // Values that need more than six significant digits or an exponent: 0.1 + 0.2 takes 17 digits
    // as 0.30000000000000004, 1.7e9 + 1 is written as 1700000001, and the exponent form, as in
    // -1.2e-05 and 1e+05, appears where it is shorter.
    const DataSetPtr ds = makeSet("s", DataSet::LINEAR,
                                  {Point(1234567, 0.1), Point(-0.000012, 100000), Point(1e6, 3.14159265), Point(-0.0, 1e-5),
                                   Point(0.1 + 0.2, 1.7e9 + 1)});
    // A global locale with a decimal comma must not leak into the file.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet made with new; the returned old global locale is
    // kept for restoring.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const bool saved = ds->saveCSV(file("n.csv"), false, false, false, 0, 0);
    // The old locale is put back before the ASSERT, so a failed save cannot return early with the
    // comma locale still global.
    std::locale::global(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(krvtest::read_file(file("n.csv")), "0;1234567;0.1\r\n0;-1.2e-05;1e+05\r\n0;1e+06;3.14159265\r\n"
                                                 "0;-0;1e-05\r\n0;0.30000000000000004;1700000001\r\n");
}

TEST_F(DataSetCsvTest, AwkwardValuesReadBackExactly)
{
    Points points;
    // Near 1.7e18 neighbouring doubles are 256 apart, so these ten y values are each one step
    // apart and any rounding of their text would merge two of them; the x values need ten
    // significant digits to stay apart.
    for (int i = 0; i < 10; ++i)
        points.push_back(Point(1.7e9 + i, 1.7e18 + 256.0 * i));
    // The smallest subnormal and the most negative finite double, then the smallest normal double,
    // a third, and a negative zero beside a value with more digits than a double holds.
    points.push_back(Point(4.9e-324, -1.7976931348623157e308));
    points.push_back(Point(2.2250738585072014e-308, 1.0 / 3.0));
    points.push_back(Point(-0.0, 123456789.123456789));
    const DataSetPtr ds = makeSet("s", DataSet::DATA, points);
    ASSERT_TRUE(ds->saveCSV(file("t.csv"), true, false, false, 0, 0));

    const DataSetPtr back = makeSet("b", DataSet::DATA, {});
    ASSERT_TRUE(back->loadCSV(file("t.csv"), true, false));
    ASSERT_EQ(back->points().size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Negative zero compares equal to 0, so its sign is checked on its own.
        EXPECT_EQ(std::signbit(back->points()[i].x()), std::signbit(points[i].x())) << i;
        EXPECT_EQ(back->points()[i].x(), points[i].x()) << i;
        EXPECT_EQ(back->points()[i].y(), points[i].y()) << i;
    }

    // Python's float() reads the same doubles: its repr, read back here, gives the values written.
    const std::string python = krvtest::python_with_module("csv");
    if (python.empty())
        GTEST_SKIP() << "no python3";
    std::string out;
    // The script drops the header row and prints Python's repr of each x and y, separated by a
    // space, one row per line.
    ASSERT_EQ(krvtest::run_python(python,
                                  "import csv, sys\n"
                                  "with open(sys.argv[1], newline='') as f:\n"
                                  "    rows = list(csv.reader(f, delimiter=';'))[1:]\n"
                                  "for row in rows:\n"
                                  "    print(repr(float(row[1])), repr(float(row[2])))\n",
                                  {file("t.csv")}, out),
              0);
    const std::vector<std::string> lines = krvtest::text_lines(out);
    ASSERT_EQ(lines.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::istringstream row(lines[i]);
        std::string x, y;
        row >> x >> y;
        // Each repr is read back with strtod and must give the double that was written.
        EXPECT_EQ(std::strtod(x.c_str(), nullptr), points[i].x()) << lines[i];
        EXPECT_EQ(std::strtod(y.c_str(), nullptr), points[i].y()) << lines[i];
    }
}

// Fault built soundly: a NaN or an infinity was written as "nan" or "inf" and reported as saved, though the reader
// refuses the file. The save is refused and the file that was there is kept.
TEST_F(DataSetCsvTest, SetWithANonFiniteValueIsNotSaved)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The file's content before each save; a refused save must leave it byte for byte.
    const std::string kept = HEADER + "0;1;2\r\n";
    struct Case {
        const char* what;
        DataSet::Kind kind;
        Points points;
        bool interpolated;
    };
    // Non-finite control points are refused when they would be written; "NaN sample" refuses a
    // curve whose samples would be NaN, and "range not finite" one whose x range reaches infinity.
    const Case cases[] = {
        {"NaN y", DataSet::DATA, {Point(0, 0), Point(1, nan)}, false},
        {"NaN x", DataSet::LINEAR, {Point(nan, 0), Point(1, 1)}, false},
        {"infinite y", DataSet::DATA, {Point(0, inf)}, false},
        {"negative infinite x", DataSet::DATA, {Point(-inf, 1)}, false},
        {"NaN sample", DataSet::LINEAR, {Point(0, 0), Point(1, nan), Point(2, 0)}, true},
        {"range not finite", DataSet::LINEAR, {Point(0, 0), Point(inf, 1)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Written in binary mode so that the CR LF endings of kept stay as they are.
            std::ofstream out(file("k.csv"), std::ios::binary);
            out << kept;
        }
        const DataSetPtr ds = makeSet("s", c.kind, c.points);
        EXPECT_FALSE(ds->saveCSV(file("k.csv"), true, false, c.interpolated, 4, 0));
        EXPECT_EQ(krvtest::read_file(file("k.csv")), kept);
        // The many-set writer refuses the whole file even though its first set is fine, and the
        // old content stays too.
        EXPECT_FALSE(DataSetIO::SaveManySingleCSV(file("k.csv"), {makeSet("fine", DataSet::DATA, {Point(5, 5)}), ds},
                                                  DataSetIO::SaveFilterCallback(), true, false, c.interpolated, 4, 0));
        EXPECT_EQ(krvtest::read_file(file("k.csv")), kept);
    }

    // A set that the filter leaves out does not stop the others.
    const DataSetPtr bad = makeSet("bad", DataSet::DATA, {Point(nan, nan)});
    // The filter leaves bad out, so the file is written; the index cell of "fine" is 1, its
    // position in the list, with the skipped set counted.
    ASSERT_TRUE(DataSetIO::SaveManySingleCSV(
        file("f.csv"), {bad, makeSet("fine", DataSet::DATA, {Point(5, 5)})},
        [&](DataSetPtr d) { return d != bad; }, false, false, false, 0, 0));
    EXPECT_EQ(krvtest::read_file(file("f.csv")), "1;0;5;5\r\n");
}

TEST_F(DataSetCsvTest, SavesSamplesOfTheCurve)
{
    const DataSetPtr ds = makeSet("s", DataSet::LINEAR, {Point(0, 0), Point(10, 20)});
    ASSERT_TRUE(ds->saveCSV(file("four.csv"), true, false, true, 4, 0));
    // Four samples of the line from (0,0) to (10,20) go in steps of 2.5 from x 0 and stop before x
    // 10, so the end point is not written; samples carry the flag 1.
    EXPECT_EQ(krvtest::read_file(file("four.csv")), HEADER + "1;0;0\r\n1;2.5;5\r\n1;5;10\r\n1;7.5;15\r\n");

    struct Case {
        int nPoints;
        double width;
        std::size_t lines;
        std::string last;
    };
    // Line counts and last lines from Python, adding the step to a running float as the writer does.
    const Case cases[] = {
        {0, 200, 20, "1;9.5;19"},
        {0, 0, 101, "1;9.99999999999998;19.99999999999996"}, // step 0.1: the running sum stays just below 10
        {0, -5, 101, "1;9.99999999999998;19.99999999999996"},
        {1, 0, 1, "1;0;0"},
        {-3, 40, 4, "1;7.5;15"},
    };
    // With no positive count the width decides: width 200 gives 20 samples at step 0.5, width 40
    // gives 4, and a width of 0 or below gives steps of 0.1, whose running sum yields 101 samples;
    // a count of 1 gives only the first sample.
    for (const Case& c : cases) {
        SCOPED_TRACE("nPoints " + std::to_string(c.nPoints) + " width " + std::to_string(c.width));
        ASSERT_TRUE(ds->saveCSV(file("s.csv"), false, false, true, c.nPoints, c.width));
        // Lines are split on LF only, so each keeps its CR.
        const std::vector<std::string> lines = krvtest::text_lines(krvtest::read_file(file("s.csv")));
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.front(), "1;0;0\r");
        EXPECT_EQ(lines.back(), c.last + "\r");
    }
}

TEST_F(DataSetCsvTest, InViewportFiltersControlPointsOnly)
{
    const DataSetPtr ds = makeSet("s", DataSet::LINEAR, {Point(0, 0), Point(5, 5), Point(10, 10), Point(7, 20)});
    // The view port keeps x 0 to 7 and y 0 to 10: (10,10) falls outside in x and (7,20) in y, so
    // only the first two points are written.
    ds->viewPort(Range2D(Range(0, 7), Range(0, 10)), false);
    ASSERT_TRUE(ds->saveCSV(file("v.csv"), false, true, false, 0, 0));
    EXPECT_EQ(krvtest::read_file(file("v.csv")), "0;0;0\r\n0;5;5\r\n");

    // Samples span the interpolator's range whatever the view port.
    ASSERT_TRUE(ds->saveCSV(file("w.csv"), false, true, true, 2, 0));
    // Two samples at step 3.5 are written from x 0, the second taking the linear y of 3.5 between
    // (0,0) and (5,5).
    EXPECT_EQ(krvtest::read_file(file("w.csv")), "1;0;0\r\n1;3.5;3.5\r\n");
}

TEST_F(DataSetCsvTest, StepTooSmallToAdvanceEnds)
{
    // x + step == x at 1e20: the sampling must not run on. The file limit turns a regression into a failed
    // write instead of a full disk.
    rlimit old{};
    // The current limit is saved so it can be restored after the save.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 1 MiB is far more than one sample line needs, so only a runaway loop reaches it.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const DataSetPtr ds = makeSet("s", DataSet::LINEAR, {Point(1e20, 0), Point(1e20 + 1e5, 1)});
    // The span of 1e5 split into 1000 samples gives a step of 100, while neighbouring doubles near
    // 1e20 lie 16384 apart, so adding the step leaves x unchanged.
    const bool saved = ds->saveCSV(file("tiny.csv"), false, false, true, 1000, 0);

    // The limit and the handler are restored before any check, so a failure cannot leave them in
    // place for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(saved);
    const std::string written = krvtest::read_file(file("tiny.csv"));
    ASSERT_LT(written.size(), 100u);
    // One sample at the start, and then the writing stops.
    EXPECT_EQ(written, "1;1e+20;0\r\n");
}

TEST_F(DataSetCsvTest, WritingFailuresAreReported)
{
    const DataSetPtr ds = makeSet("s", DataSet::DATA, {Point(1, 2)});
    // A missing directory, the temporary directory itself, and /dev/full must all be reported as
    // failures.
    EXPECT_FALSE(ds->saveCSV(file("missing/a.csv"), true, false, false, 0, 0));
    EXPECT_FALSE(ds->saveCSV(tmp.path(), true, false, false, 0, 0));
    // Opens, but every write fails.
    EXPECT_FALSE(ds->saveCSV("/dev/full", true, false, false, 0, 0));
    // A kind without an interpolator has no samples to give.
    const auto odd = std::make_shared<DataSet>("odd", QColor(), static_cast<DataSet::Kind>(42), InterpolatorParameters());
    odd->addPoint(0, 0, false);
    odd->addPoint(1, 1, false);
    EXPECT_FALSE(odd->saveCSV(file("odd.csv"), false, false, true, 4, 0));
    EXPECT_TRUE(odd->saveCSV(file("odd.csv"), false, false, false, 4, 0));
}

// A ramp of n points, x 0, 1, ... and y = x * 0.38 + 0.25: 2000 of them need about 30 KiB.
DataSetPtr ramp(int n)
{
    Points points;
    for (int i = 0; i < n; ++i)
        points.push_back(Point(i, i * 0.38 + 0.25));
    return makeSet("ramp", DataSet::DATA, points);
}

// The curve used as the existing file in the failed-save tests.
const Points kProfile{Point(0, 20), Point(10, 80), Point(50, 80), Point(60, 20)};

// What a failed save must leave: the old file, whole, and nothing beside it.
void expectOldProfileKept(const std::string& dir, const std::string& path)
{
    // The old file must still read as the four profile points.
    DataSet back("back", QColor(), DataSet::DATA, InterpolatorParameters());
    ASSERT_TRUE(back.loadCSV(path, true, false));
    EXPECT_EQ(xy(back), (XY{{0, 20}, {10, 80}, {50, 80}, {60, 20}}));
    const std::vector<std::string> entries = krvtest::folder_entries(dir);
    // Any temporary file beside the target has "profile" in its name, so more than one such entry
    // means one was left behind.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.find("profile") != std::string::npos; }),
              1)
        << "a temporary file was left behind";
}

// Fault built soundly: a save truncated the file first, so a full disk left the first 4 KiB of the new curve, a file
// that read as valid with its last point cut mid-number, and the old curve was gone.
TEST_F(DataSetCsvTest, SaveOnAFullDiskKeepsTheOldFile)
{
    krvtest::TempDir mountPoint;
    // Mounting a 64 KiB tmpfs needs privileges; when it fails the test is skipped.
    if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Detaching at scope exit unmounts even when an ASSERT below returns early.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint.path()};

    const std::string path = mountPoint.file("profile.csv");
    // Saved while the disk still has room.
    ASSERT_TRUE(makeSet("profile", DataSet::DATA, kProfile)->saveCSV(path, true, false, false, 0, 0));
    // Fill the disk.
    {
        std::ofstream filler(mountPoint.file("filler"), std::ios::binary);
        const std::string block(4096, 'f');
        // Writes 4 KiB blocks until a write fails, leaving less free space than the 30 KiB ramp
        // needs.
        while (filler.write(block.data(), block.size()))
            ;
    }
    // Both the single-set and the many-set writer must report the failure and keep the old file.
    EXPECT_FALSE(ramp(2000)->saveCSV(path, true, false, false, 0, 0));
    expectOldProfileKept(mountPoint.path(), path);
    EXPECT_FALSE(DataSetIO::SaveManySingleCSV(path, {ramp(2000)}, DataSetIO::SaveFilterCallback(), true, false, false,
                                              0, 0));
    expectOldProfileKept(mountPoint.path(), path);

    // With room again the ramp goes in whole.
    ASSERT_EQ(std::remove(mountPoint.file("filler").c_str()), 0);
    // With the filler gone the 2000-point ramp saves, and it reads back point for point.
    ASSERT_TRUE(ramp(2000)->saveCSV(path, true, false, false, 0, 0));
    DataSet back("back", QColor(), DataSet::DATA, InterpolatorParameters());
    ASSERT_TRUE(back.loadCSV(path, true, false));
    EXPECT_EQ(xy(back), xy(*ramp(2000)));
}

// Saves a ramp over path under a limit of 4 KiB per file; ends with 0 when both writers report the failure.
[[noreturn]] void saveOverTheLimit(const std::string& path)
{
    // Ignoring SIGXFSZ makes a write past the limit fail with an error rather than end the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{};
    // Soft and hard limits are both 4096, set in the child process only and far below the ramp's
    // size.
    small.rlim_cur = small.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const DataSetPtr big = ramp(2000);
    const bool saved = big->saveCSV(path, true, false, false, 0, 0);
    const bool savedMany =
        DataSetIO::SaveManySingleCSV(path, {big}, DataSetIO::SaveFilterCallback(), true, false, false, 0, 0);
    // _Exit ends at once, without destructors or exit handlers; code 0 means both writers refused
    // the save.
    std::_Exit(saved || savedMany ? 1 : 0);
}

// The same failure wherever a tmpfs cannot be mounted: a file-size limit stops the write after 4 KiB. Run in a
// process of its own, which ends with 0 only when the save reported its failure.
TEST_F(DataSetCsvTest, SaveOverAFileSizeLimitKeepsTheOldFile)
{
    const std::string path = file("profile.csv");
    ASSERT_TRUE(makeSet("profile", DataSet::DATA, kProfile)->saveCSV(path, true, false, false, 0, 0));
    // The threadsafe style starts the child by running the test binary again instead of forking
    // the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the child gets the limit; afterwards the parent checks that the old file is whole and
    // alone.
    EXPECT_EXIT(saveOverTheLimit(path), ::testing::ExitedWithCode(0), "");
    expectOldProfileKept(tmp.path(), path);
}

TEST_F(DataSetCsvTest, SaveKeepsTheFilesModeAndFollowsALink)
{
    const std::string path = file("profile.csv");
    ASSERT_TRUE(makeSet("profile", DataSet::DATA, kProfile)->saveCSV(path, false, false, false, 0, 0));
    // Gives the file a mode other than the usual default, so that keeping it can be seen.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(path.c_str(), file("link.csv").c_str()), 0);
    // Saving through the link must replace the target's content, keep link.csv a link, and keep
    // the mode 0640.
    ASSERT_TRUE(ramp(3)->saveCSV(file("link.csv"), false, false, false, 0, 0));
    struct stat st {};
    ASSERT_EQ(::lstat(file("link.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The ramp's y values 0.63 and 1.01 are written as their shortest text.
    EXPECT_EQ(krvtest::read_file(path), "0;0;0.25\r\n0;1;0.63\r\n0;2;1.01\r\n");
}

// A set named after a file whose name is not UTF-8 saves to that very file and reads back from it.
TEST_F(DataSetCsvTest, FileNameIsTakenByteForByte)
{
    // The name holds a byte that is not valid UTF-8 on its own; the file must be created and found
    // under exactly these bytes.
    const std::string path = file("Druck_\xD6l.csv");
    ASSERT_TRUE(makeSet("p", DataSet::DATA, kProfile)->saveCSV(path, true, false, false, 0, 0));
    EXPECT_EQ(krvtest::folder_entries(tmp.path()), (std::vector<std::string>{"Druck_\xD6l.csv"}));
    std::vector<DataSetPtr> loaded;
    ASSERT_TRUE(DataSetIO::LoadDistinctCSVs(loaded, {path}, DataSetIO::PathFilterCallback(),
                                            DataSetIO::PropertiesCallback(), DataSetIO::LoadedCallback(), true, false));
    ASSERT_EQ(loaded.size(), 1u);
    // With default properties the set is named after the path, bytes unchanged.
    EXPECT_EQ(loaded[0]->name(), path);
    EXPECT_EQ(xy(*loaded[0]), (XY{{0, 20}, {10, 80}, {50, 80}, {60, 20}}));
}

// ---- reading one set ----

TEST_F(DataSetCsvTest, RoundTripKeepsThePoints)
{
    const Points points{Point(0, 20), Point(1.5, -2.25), Point(1e-05, 123456), Point(3.14159, -1e+30), Point(-7, 0)};
    // With and without a header line, the read-back points and extent must equal the written ones;
    // a SPLINE set writes its control points when samples are not asked for.
    for (const bool header : {true, false}) {
        SCOPED_TRACE(header ? "with header" : "without header");
        const DataSetPtr out = makeSet("out", DataSet::SPLINE, points);
        ASSERT_TRUE(out->saveCSV(file("rt.csv"), header, false, false, 0, 0));
        DataSet in("in", QColor(), DataSet::DATA, InterpolatorParameters());
        ASSERT_TRUE(in.loadCSV(file("rt.csv"), header, false));
        EXPECT_EQ(xy(in), xy(*out));
        EXPECT_EQ(in.extent(), out->extent());
    }
}

TEST_F(DataSetCsvTest, ReadsAHandEditedFile)
{
    DataSet ds("d", QColor(), DataSet::DATA, InterpolatorParameters());
    NoticeCounter notices(ds);
    // The last argument asks for a notice: one for the whole load, giving id 1.
    ASSERT_TRUE(DataSetIO::LoadCSV(ds, FIXTURES + "/profile.csv", true, true));
    // Comments and blank lines skipped, quotes of either kind taken off, extra cells and the flag ignored.
    EXPECT_EQ(xy(ds), (XY{{0, 20}, {1.5, 25.5}, {3, 80}, {42.5, -0.15}, {60, 80}, {90, 20}}));
    EXPECT_EQ(ds.extent(), Range2D(Range(0, 90), Range(-0.15, 80)));
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(ds.updatedId(), 1);
}

TEST_F(DataSetCsvTest, LoadReplacesThePointsAndNotifiesWhenAsked)
{
    krvtest::write_file(file("l.csv"), "0;1;2\n0;3;4\n");
    DataSet ds("d", QColor(), DataSet::DATA, InterpolatorParameters());
    ds.addPoint(100, 100, false);
    NoticeCounter notices(ds);
    // Without the notice, the points are replaced silently; the earlier point at 100 is gone from
    // the points and the extent.
    ASSERT_TRUE(ds.loadCSV(file("l.csv"), false, false));
    EXPECT_EQ(xy(ds), (XY{{1, 2}, {3, 4}}));
    EXPECT_EQ(ds.extent(), Range2D(Range(1, 3), Range(2, 4)));
    EXPECT_EQ(notices.count, 0);

    // An empty file (or one of comments) empties the set.
    krvtest::write_file(file("e.csv"), "# nothing\n\n");
    // A file holding only a comment and a blank line gives an empty set; with the notice asked
    // for, it counts once.
    ASSERT_TRUE(ds.loadCSV(file("e.csv"), false, true));
    EXPECT_TRUE(ds.points().empty());
    EXPECT_TRUE(ds.extent().empty());
    EXPECT_EQ(notices.count, 1);
}

TEST_F(DataSetCsvTest, UnopenableFileLeavesTheSetAlone)
{
    DataSet ds("d", QColor(), DataSet::DATA, InterpolatorParameters());
    ds.addPoint(1, 1, false);
    NoticeCounter notices(ds);
    EXPECT_FALSE(ds.loadCSV(file("absent.csv"), true, true));
    // A directory opens on Linux but is no file.
    EXPECT_FALSE(ds.loadCSV(tmp.path(), true, true));
    // Neither failure touched the point or sent a notice.
    EXPECT_EQ(xy(ds), (XY{{1, 1}}));
    EXPECT_EQ(notices.count, 0);

    // The creating overload returns an empty pointer when the file cannot be opened.
    EXPECT_FALSE(DataSetIO::LoadCSV(file("absent.csv"), "n", QColor(), DataSet::DATA, InterpolatorParameters(), true,
                                    true));
}

TEST_F(DataSetCsvTest, LoadCreatesASetWithTheGivenProperties)
{
    krvtest::write_file(file("c.csv"), HEADER + "0;0;0\r\n0;10;5\r\n");
    // The name, color, kind and parameters passed in become the new set's; the last argument asks
    // for one notice, so its id is 1.
    const DataSetPtr ds = DataSetIO::LoadCSV(file("c.csv"), "curve", QColor(Qt::blue), DataSet::S_RAMP,
                                             InterpolatorParameters("t", 2), true, true);
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->name(), "curve");
    EXPECT_EQ(ds->fgColor(), QColor(Qt::blue));
    EXPECT_EQ(ds->kind(), DataSet::S_RAMP);
    EXPECT_EQ(ds->parameters().get("t", 0), 2);
    EXPECT_EQ(xy(*ds), (XY{{0, 0}, {10, 5}}));
    EXPECT_EQ(ds->updatedId(), 1);
}

// Each line is read as the C library's number functions read its cells: what does not begin with a number, and a
// missing cell, is 0; text after a number is left. Each such cell is named on standard error with file and line.
TEST_F(DataSetCsvTest, LinesReadAsTheirCellsBegin)
{
    struct Case {
        const char* name;
        std::string body;
        bool header;
        XY points;
        std::string warning; // on standard error, after "path:"
    };
    // The rows show the rules: "1,5" reads as 1 with text after it; 60 sevens followed by an x
    // read as 7.777...e59 and are quoted cut to 40 characters plus "..."; "1e999kg" overflows
    // before its text and reads as 0, unlike a bare "1e999", which is refused.
    const Case cases[] = {
        {"two cells", "0;5\n", false, {{5, 0}}, "1: cell 3 is missing, read as 0"},
        {"short row later", "0;1;2\n0;5\n", false, {{1, 2}, {5, 0}}, "2: cell 3 is missing, read as 0"},
        {"single cell", "7\n", false, {{0, 0}}, "1: cell 2 is missing, read as 0"},
        {"word for x", "0;abc;2\n", false, {{0, 2}}, "1: cell 2 \"abc\" is not a number, read as 0"},
        {"empty cell", "0;;2\n", false, {{0, 2}}, "1: cell 2 \"\" is not a number, read as 0"},
        {"unit after y", "0;1;2.5kg\n", false, {{1, 2.5}}, "1: cell 3 \"2.5kg\" has text after its number, read as 2.5"},
        {"decimal comma", "0;1,5;2\n", false, {{1, 2}}, "1: cell 2 \"1,5\" has text after its number, read as 1"},
        {"long cell shortened", "0;" + std::string(60, '7') + "x;1\n", false, {{7.7777777777777778e59, 1}},
         "1: cell 2 \"" + std::string(40, '7') + "...\" has text after its number"},
        // The flag is not used, whatever number it holds; one that is no number is named as any other cell.
        {"word for the flag", "x;1;2\n", false, {{1, 2}}, "1: cell 1 \"x\" is not a number, read as 0"},
        {"empty flag", ";1;2\n", false, {{1, 2}}, "1: cell 1 \"\" is not a number, read as 0"},
        {"flag not an integer", "1.5;1;2\n", false, {{1, 2}}, ""},
        {"huge flag", "99999999999999999999;1;2\n", false, {{1, 2}}, ""},
        // Without headerLine the header is a data line like any other.
        {"header read as data", HEADER + "0;1;2\r\n", false, {{0, 0}, {1, 2}}, "1: cell 2 \"x\" is not a number, read as 0"},
        // Words that begin like "nan" or "inf" are words: a header with such column names, read as data.
        {"column names that begin as numbers", "\"Flag\";\"Nanoseconds\";\"Inflow\"\r\n0;1;2\r\n", false,
         {{0, 0}, {1, 2}}, "1: cell 3 \"Inflow\" is not a number, read as 0"},
        {"nan word for x", "0;Nanoseconds;2\n", false, {{0, 2}}, "1: cell 2 \"Nanoseconds\" is not a number, read as 0"},
        {"inf word for y", "0;1;INFO\n", false, {{1, 0}}, "1: cell 3 \"INFO\" is not a number, read as 0"},
        {"overflow with text", "0;1e999kg;2\n", false, {{0, 2}}, "1: cell 2 \"1e999kg\" is not a number, read as 0"},
        // Physical lines are counted, header, comments and blank lines included.
        {"line number", HEADER + "0;1;2\r\n# note\r\n\r\n0;1;x\r\n", true, {{1, 2}, {1, 0}},
         "5: cell 3 \"x\" is not a number, read as 0"},
        // As spreadsheet programs write UTF-8: the mark is not part of the header, nor of the first cell.
        {"byte-order mark and header", "\xEF\xBB\xBF" + HEADER + "0;1;2\r\n", true, {{1, 2}}, ""},
        {"byte-order mark on data", "\xEF\xBB\xBF" "0;3;4\r\n0;5;6\r\n", false, {{3, 4}, {5, 6}}, ""},
        {"byte-order mark on a quoted cell", "\xEF\xBB\xBF\"0\";\"3\";\"4\"\n", false, {{3, 4}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("read.csv");
        krvtest::write_file(path, c.body);
        DataSet ds("d", QColor(), DataSet::DATA, InterpolatorParameters());
        // A point placed beforehand shows that a load replaces the points rather than adding to
        // them.
        ds.addPoint(-1, -1, false);
        NoticeCounter notices(ds);
        // Standard error is captured around the load so that the warning text can be searched.
        testing::internal::CaptureStderr();
        const bool read = ds.loadCSV(path, c.header, true);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(read);
        EXPECT_EQ(xy(ds), c.points);
        EXPECT_EQ(notices.count, 1);
        // A row without a warning expects nothing at all on standard error; otherwise the warning
        // must follow the path, a colon and the physical line number.
        if (c.warning.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(path + ":" + c.warning), std::string::npos) << err;
    }
}

// A file with a byte-order mark reads as the same file without it, in every reader.
TEST_F(DataSetCsvTest, ByteOrderMarkIsNoPartOfTheFile)
{
    const std::string bom = "\xEF\xBB\xBF";
    krvtest::write_file(file("plain.csv"), MANY_HEADER + "0;0;1;2\r\n1;0;3;4\r\n");
    krvtest::write_file(file("marked.csv"), bom + MANY_HEADER + "0;0;1;2\r\n1;0;3;4\r\n");
    // Without a header, the header line is read as data and warned about; the two files must still
    // give the same sets.
    for (const bool header : {true, false}) {
        SCOPED_TRACE(header ? "with header" : "without header");
        std::vector<DataSetPtr> plain, marked;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(DataSetIO::LoadManySingleCSV(plain, file("plain.csv"), DataSetIO::IndexedPropertiesCallback(),
                                                 DataSetIO::IndexedLoadedCallback(), header, false));
        ASSERT_TRUE(DataSetIO::LoadManySingleCSV(marked, file("marked.csv"), DataSetIO::IndexedPropertiesCallback(),
                                                 DataSetIO::IndexedLoadedCallback(), header, false));
        // The warnings are captured only to keep them off the output.
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(marked.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i)
            EXPECT_EQ(xy(*marked[i]), xy(*plain[i])) << i;
    }
}

// What the readers cannot take is refused with the file and line named; the set keeps what it had.
TEST_F(DataSetCsvTest, UnreadableLinesAreRefused)
{
    struct Case {
        const char* name;
        std::string body;
        bool header;
        std::size_t line;
        std::string reason;
    };
    // A bare nan, an infinity in any spelling, and an overflow to infinity are refused, not read
    // as 0; a backslash at a line's end or before an unknown letter is refused by the tokenizer.
    const Case cases[] = {
        {"not a number", "0;nan;2\n", false, 1, "cell 2 \"nan\" is not a finite number"},
        {"infinity", "0;1;-inf\n", false, 1, "cell 3 \"-inf\" is not a finite number"},
        {"overflow", "0;1e999;2\n", false, 1, "cell 2 \"1e999\" is not a finite number"},
        {"upper-case infinity", "0;INF;2\n", false, 1, "cell 2 \"INF\" is not a finite number"},
        {"infinity spelt out", "0;1;-Infinity\n", false, 1, "cell 3 \"-Infinity\" is not a finite number"},
        {"nan with payload", "0;NAN(1);2\n", false, 1, "cell 2 \"NAN(1)\" is not a finite number"},
        {"line number", HEADER + "0;1;2\r\n# note\r\n\r\n0;1;inf\r\n", true, 5, "cell 3 \"inf\" is not a finite number"},
        {"backslash at the end", "0;1;2\\\n", false, 1, "cannot end with escape"},
        {"unknown escape", "0;\\q1;2\n", false, 1, "unknown escape sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("bad.csv");
        krvtest::write_file(path, c.body);
        DataSet ds("d", QColor(), DataSet::DATA, InterpolatorParameters());
        ds.addPoint(-1, -1, false);
        NoticeCounter notices(ds);
        try {
            ds.loadCSV(path, c.header, true);
            // Reached only when loadCSV does not throw.
            ADD_FAILURE() << "no error";
        } catch (const DataSetIO::CSVError& e) {
            EXPECT_EQ(e.path(), path);
            EXPECT_EQ(e.line(), c.line);
            // The message must start with "path:line: " and contain the reason.
            const std::string prefix = path + ":" + std::to_string(c.line) + ": ";
            EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // A refused load leaves the earlier point, its extent and the counter as they were.
        EXPECT_EQ(xy(ds), (XY{{-1, -1}}));
        EXPECT_EQ(ds.extent(), Range2D(Range(-1, -1), Range(-1, -1)));
        EXPECT_EQ(notices.count, 0);
    }
}

// The tokenizer's refusal comes as the one reading error, a standard runtime error.
TEST_F(DataSetCsvTest, TokenizerErrorIsTheReadingError)
{
    krvtest::write_file(file("t.csv"), "0;1;2\\\n");
    DataSet ds("d", QColor(), DataSet::DATA, InterpolatorParameters());
    EXPECT_THROW(ds.loadCSV(file("t.csv"), false, false), DataSetIO::CSVError);
    // The same error is caught as std::runtime_error, so CSVError derives from it.
    EXPECT_THROW(ds.loadCSV(file("t.csv"), false, false), std::runtime_error);
}

// ---- many sets in one file ----

TEST_F(DataSetCsvTest, ReadsManySetsFromOneFile)
{
    const std::string path = FIXTURES + "/many.csv";
    // A stale entry placed beforehand must be gone after the load.
    std::vector<DataSetPtr> loaded{makeSet("stale", DataSet::DATA, {})};
    std::vector<std::pair<int, DataSetPtr>> announced;
    std::vector<int> asked;
    // The properties callback gets the path, the set's index and a name already set to the path;
    // leaving everything unchanged keeps the defaults checked below.
    ASSERT_TRUE(DataSetIO::LoadManySingleCSV(
        loaded, path,
        [&](const std::string& p, int index, std::string& name, QColor&, DataSet::Kind&, InterpolatorParameters&) {
            EXPECT_EQ(p, path);
            EXPECT_EQ(name, path);
            asked.push_back(index);
        },
        [&](int index, DataSetPtr ds) { announced.emplace_back(index, ds); }, true, true));
    // The fixture holds two sets: index 0 with two points and index 1 with three.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(xy(*loaded[0]), (XY{{0, 1}, {1, 2}}));
    EXPECT_EQ(xy(*loaded[1]), (XY{{0, 10}, {5, 15}, {10, 5}}));
    EXPECT_EQ(asked, (std::vector<int>{0, 1}));
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0], std::make_pair(0, loaded[0]));
    EXPECT_EQ(announced[1], std::make_pair(1, loaded[1]));
    for (const DataSetPtr& ds : loaded) {
        EXPECT_EQ(ds->name(), path);
        // The defaults are light gray and DATA, and with a notice asked for each set has id 1.
        EXPECT_EQ(ds->fgColor(), QColor(Qt::lightGray));
        EXPECT_EQ(ds->kind(), DataSet::DATA);
        EXPECT_EQ(ds->updatedId(), 1);
    }
}

TEST_F(DataSetCsvTest, PropertiesCallbackShapesEachNewSet)
{
    // Indices 3, 3, 5, 3: a new set starts whenever the index changes, so index 3 coming back
    // after 5 starts a third set.
    krvtest::write_file(file("m.csv"), "3;0;0;0\n3;0;1;1\n5;0;2;2\n3;0;4;4\n");
    std::vector<DataSetPtr> loaded;
    ASSERT_TRUE(DataSetIO::LoadManySingleCSV(
        loaded, file("m.csv"),
        [](const std::string&, int index, std::string& name, QColor& fg, DataSet::Kind& kind,
           InterpolatorParameters& params) {
            name = "set" + std::to_string(index);
            fg = QColor(Qt::green);
            kind = DataSet::STEP;
            // The parameter "t" takes the index, so the set with index 5 reads back 5.
            params.set("t", index);
        },
        DataSetIO::IndexedLoadedCallback(), false, false));
    // An index that comes back later starts another set.
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0]->name(), "set3");
    EXPECT_EQ(loaded[1]->name(), "set5");
    EXPECT_EQ(loaded[2]->name(), "set3");
    EXPECT_EQ(xy(*loaded[2]), (XY{{4, 4}}));
    EXPECT_EQ(loaded[1]->kind(), DataSet::STEP);
    EXPECT_EQ(loaded[1]->fgColor(), QColor(Qt::green));
    EXPECT_EQ(loaded[1]->parameters().get("t", 0), 5);
    // No notice was asked for, so the counter stays at 0.
    EXPECT_EQ(loaded[0]->updatedId(), 0);
}

TEST_F(DataSetCsvTest, ManySetWriterAndReaderAgree)
{
    const std::vector<DataSetPtr> sets{makeSet("a", DataSet::DATA, {Point(1, 2), Point(3, 4.5)}),
                                       makeSet("skipped", DataSet::DATA, {Point(9, 9)}),
                                       makeSet("c", DataSet::LINEAR, {Point(0, 0), Point(10, 20)})};
    // Samples are asked for with a count of 2: the LINEAR set c writes two samples flagged 1,
    // while the DATA set a still writes its control points flagged 0.
    ASSERT_TRUE(DataSetIO::SaveManySingleCSV(
        file("m.csv"), sets, [](DataSetPtr ds) { return ds->name() != "skipped"; }, true, false, true, 2, 0));
    // The index is the position in the list, skipped sets counted.
    EXPECT_EQ(krvtest::read_file(file("m.csv")), MANY_HEADER + "0;0;1;2\r\n0;0;3;4.5\r\n2;1;0;0\r\n2;1;5;10\r\n");

    std::vector<DataSetPtr> loaded;
    std::vector<int> indices;
    ASSERT_TRUE(DataSetIO::LoadManySingleCSV(loaded, file("m.csv"), DataSetIO::IndexedPropertiesCallback(),
                                             [&](int index, DataSetPtr) { indices.push_back(index); }, true, false));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(xy(*loaded[0]), (XY{{1, 2}, {3, 4.5}}));
    EXPECT_EQ(xy(*loaded[1]), (XY{{0, 0}, {5, 10}}));
    // The loaded callback sees the indices from the file, 0 and 2, not positions in the result.
    EXPECT_EQ(indices, (std::vector<int>{0, 2}));

    // Without a filter every set is written.
    ASSERT_TRUE(DataSetIO::SaveManySingleCSV(file("all.csv"), sets, DataSetIO::SaveFilterCallback(), false, false,
                                             false, 0, 0));
    EXPECT_EQ(krvtest::read_file(file("all.csv")), "0;0;1;2\r\n0;0;3;4.5\r\n1;0;9;9\r\n2;0;0;0\r\n2;0;10;20\r\n");
    // A missing directory makes the many-set writer fail.
    EXPECT_FALSE(DataSetIO::SaveManySingleCSV(file("no/m.csv"), sets, DataSetIO::SaveFilterCallback(), true, false,
                                              false, 0, 0));
}

TEST_F(DataSetCsvTest, PythonCsvReadsTheManySetFile)
{
    const std::string python = krvtest::python_with_module("csv");
    if (python.empty())
        GTEST_SKIP() << "no python3";
    const std::vector<DataSetPtr> sets{makeSet("a", DataSet::DATA, {Point(1, 2), Point(-3, 4.5)}),
                                       makeSet("b", DataSet::DATA, {Point(1e-7, 1234567)})};
    ASSERT_TRUE(DataSetIO::SaveManySingleCSV(file("p.csv"), sets, DataSetIO::SaveFilterCallback(), true, false, false,
                                             0, 0));
    std::string out;
    // Python's strict csv reader must accept the file; the header's quotes are removed, and 1e-07
    // is the written text for 1e-7.
    ASSERT_EQ(krvtest::run_python(python,
                                  "import csv, sys\n"
                                  "with open(sys.argv[1], newline='') as f:\n"
                                  "    for row in csv.reader(f, delimiter=';', strict=True):\n"
                                  "        print('|'.join(row))\n",
                                  {file("p.csv")}, out),
              0);
    EXPECT_EQ(out, "index|interpolated|x|y\n0|0|1|2\n0|0|-3|4.5\n1|0|1e-07|1234567\n");
}

TEST_F(DataSetCsvTest, ManySetLinesReadAsTheirCellsBegin)
{
    // The first line has three cells, the second the index "a", the third the y "three"; each gap
    // or word reads as 0 with a warning.
    krvtest::write_file(file("m.csv"), "0;0;1\na;0;2;2\n1;0;3;three\n1;0;4;4\n");
    std::vector<DataSetPtr> loaded;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(DataSetIO::LoadManySingleCSV(loaded, file("m.csv"), DataSetIO::IndexedPropertiesCallback(),
                                             DataSetIO::IndexedLoadedCallback(), false, false));
    const std::string err = testing::internal::GetCapturedStderr();
    // An index that is not a number is 0: the second line joins the first set.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(xy(*loaded[0]), (XY{{1, 0}, {2, 2}}));
    EXPECT_EQ(xy(*loaded[1]), (XY{{3, 0}, {4, 4}}));
    // Each warning names the path and the line it comes from.
    for (const char* warning : {":1: cell 4 is missing", ":2: cell 1 \"a\" is not a number",
                                       ":3: cell 4 \"three\" is not a number"})
        EXPECT_NE(err.find(file("m.csv") + warning), std::string::npos) << err;
}

// The flag of a many-set line is its second cell.
TEST_F(DataSetCsvTest, ManySetFlagThatIsNoNumberIsNamed)
{
    krvtest::write_file(file("m.csv"), "0;0;1;2\n0;on;3;4\n");
    std::vector<DataSetPtr> loaded;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(DataSetIO::LoadManySingleCSV(loaded, file("m.csv"), DataSetIO::IndexedPropertiesCallback(),
                                             DataSetIO::IndexedLoadedCallback(), false, false));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(xy(*loaded[0]), (XY{{1, 2}, {3, 4}}));
    // The points are unaffected; the flag cell's warning is all that is printed.
    EXPECT_EQ(err, file("m.csv") + ":2: cell 2 \"on\" is not a number, read as 0\n");
}

TEST_F(DataSetCsvTest, UnreadableManySetFileHandsNothingOver)
{
    struct Case {
        const char* name;
        std::string body;
        std::size_t line;
        std::string reason;
    };
    // A negative index, or one beyond int, is refused by its value; an index too big for a long
    // already fails as a cell out of range; a non-finite y or an unknown escape on a later line is
    // refused as well.
    const Case cases[] = {
        {"negative index", "-1;0;1;2\n", 1, "the index -1 is negative"},
        {"negative later", "0;0;1;2\n-2;0;1;2\n", 2, "the index -2 is negative"},
        {"index past int", "4294967296;0;1;2\n", 1, "the index 4294967296 is out of range"},
        {"index past long", "99999999999999999999;0;1;2\n", 1, "cell 1 \"99999999999999999999\" is out of range"},
        {"y not finite", "0;0;1;2\n1;0;1;nan\n", 2, "cell 4 \"nan\" is not a finite number"},
        {"unknown escape", "0;0;1;2\n1;0;\\q;2\n", 2, "unknown escape sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        krvtest::write_file(file("bad.csv"), c.body);
        std::vector<DataSetPtr> loaded;
        int calls = 0;
        // Nothing may be handed over, neither sets nor callback calls, even when earlier lines
        // were readable.
        try {
            DataSetIO::LoadManySingleCSV(
                loaded, file("bad.csv"),
                [&](const std::string&, int, std::string&, QColor&, DataSet::Kind&, InterpolatorParameters&) {
                    ++calls;
                },
                [&](int, DataSetPtr) { ++calls; }, false, true);
            ADD_FAILURE() << "no error";
        } catch (const DataSetIO::CSVError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_NE(std::string(e.what()).find(file("bad.csv") + ":" + std::to_string(c.line) + ": " + c.reason),
                      std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(loaded.empty());
        EXPECT_EQ(calls, 0);
    }

    std::vector<DataSetPtr> loaded{makeSet("stale", DataSet::DATA, {})};
    // An absent file returns false and leaves the result empty, dropping what it held before.
    EXPECT_FALSE(DataSetIO::LoadManySingleCSV(loaded, file("absent.csv"), DataSetIO::IndexedPropertiesCallback(),
                                              DataSetIO::IndexedLoadedCallback(), true, true));
    EXPECT_TRUE(loaded.empty());
}

// ---- one file per set ----

TEST_F(DataSetCsvTest, DistinctFilesAreNamedAfterTheSets)
{
    const std::vector<DataSetPtr> sets{makeSet("alpha", DataSet::DATA, {Point(1, 2)}),
                                       makeSet("beta", DataSet::DATA, {Point(3, 4)})};
    bool saved = false;
    // The default pathname callback names each file after its set, relative to the working
    // directory, so the save runs inside the temporary directory.
    inDirectory(tmp.path(), [&] {
        saved = DataSetIO::SaveDistinctCSVs(sets, DataSetIO::PathnameCallback(), DataSetIO::PathnameFilterCallback(),
                                            true, false, false, 0, 0);
    });
    ASSERT_TRUE(saved);
    EXPECT_EQ(krvtest::read_file(file("alpha.csv")), HEADER + "0;1;2\r\n");
    EXPECT_EQ(krvtest::read_file(file("beta.csv")), HEADER + "0;3;4\r\n");
}

TEST_F(DataSetCsvTest, DistinctFilesThroughCallbacks)
{
    const std::vector<DataSetPtr> sets{makeSet("a", DataSet::DATA, {Point(1, 2)}),
                                       makeSet("b", DataSet::DATA, {Point(3, 4)}),
                                       makeSet("c", DataSet::DATA, {Point(5, 6)})};
    std::vector<std::string> filtered;
    // The pathname callback gets each set with its position; the filter sees every computed name,
    // including the one it rejects.
    ASSERT_TRUE(DataSetIO::SaveDistinctCSVs(
        sets, [&](DataSetPtr ds, int index) { return file(std::to_string(index) + ds->name() + ".txt"); },
        [&](const std::string& name, DataSetPtr ds) {
            filtered.push_back(name);
            return ds->name() != "b";
        },
        false, false, false, 0, 0));
    EXPECT_EQ(filtered, (std::vector<std::string>{file("0a.txt"), file("1b.txt"), file("2c.txt")}));
    EXPECT_EQ(krvtest::read_file(file("0a.txt")), "0;1;2\r\n");
    EXPECT_FALSE(krvtest::file_present(file("1b.txt")));
    EXPECT_EQ(krvtest::read_file(file("2c.txt")), "0;5;6\r\n");

    // Stops at the first file it cannot write; those before stay.
    ASSERT_FALSE(DataSetIO::SaveDistinctCSVs(
        sets,
        [&](DataSetPtr ds, int) { return ds->name() == "b" ? file("no/b.csv") : file("stop-" + ds->name() + ".csv"); },
        DataSetIO::PathnameFilterCallback(), false, false, false, 0, 0));
    // a was written before the failure on b; c was never tried.
    EXPECT_TRUE(krvtest::file_present(file("stop-a.csv")));
    EXPECT_FALSE(krvtest::file_present(file("stop-c.csv")));
}

TEST_F(DataSetCsvTest, LoadsDistinctFiles)
{
    krvtest::write_file(file("one.csv"), HEADER + "0;1;2\r\n");
    krvtest::write_file(file("two.csv"), HEADER + "0;3;4\r\n0;5;6\r\n");
    krvtest::write_file(file("skip.csv"), HEADER + "0;9;9\r\n");
    std::vector<DataSetPtr> loaded;
    std::vector<std::string> announced;
    // skip.csv is filtered out before loading; the properties callback names each set after its
    // file's stem, and changes color and kind only for "two".
    ASSERT_TRUE(DataSetIO::LoadDistinctCSVs(
        loaded, {file("one.csv"), file("skip.csv"), file("two.csv")},
        [&](const std::string& p) { return p != file("skip.csv"); },
        [](const std::string& p, std::string& name, QColor& fg, DataSet::Kind& kind, InterpolatorParameters&) {
            name = std::filesystem::path(p).stem().string();
            if (name == "two") {
                fg = QColor(Qt::blue);
                kind = DataSet::SPLINE;
            }
        },
        [&](const std::string& p, DataSetPtr ds) {
            EXPECT_EQ(ds->updatedId(), 1); // loaded, and announced, before the callback
            announced.push_back(p);
        },
        true, true));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->name(), "one");
    // Properties left alone keep the default light gray and DATA.
    EXPECT_EQ(loaded[0]->fgColor(), QColor(Qt::lightGray));
    EXPECT_EQ(loaded[0]->kind(), DataSet::DATA);
    EXPECT_EQ(xy(*loaded[0]), (XY{{1, 2}}));
    EXPECT_EQ(loaded[1]->name(), "two");
    EXPECT_EQ(loaded[1]->kind(), DataSet::SPLINE);
    EXPECT_EQ(loaded[1]->fgColor(), QColor(Qt::blue));
    EXPECT_EQ(xy(*loaded[1]), (XY{{3, 4}, {5, 6}}));
    EXPECT_EQ(announced, (std::vector<std::string>{file("one.csv"), file("two.csv")}));

    // Default properties: named after the path.
    ASSERT_TRUE(DataSetIO::LoadDistinctCSVs(loaded, {file("one.csv")}, DataSetIO::PathFilterCallback(),
                                            DataSetIO::PropertiesCallback(), DataSetIO::LoadedCallback(), true, false));
    // The second call replaces the earlier result; default properties name the set after its path,
    // and with no notice asked for the counter stays at 0.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->name(), file("one.csv"));
    EXPECT_EQ(loaded[0]->updatedId(), 0);
}

TEST_F(DataSetCsvTest, DistinctLoadingStopsAtTheFirstFailure)
{
    krvtest::write_file(file("one.csv"), "0;1;2\n");
    krvtest::write_file(file("three.csv"), "0;5;6\n");
    krvtest::write_file(file("bad.csv"), "0;1;\\q\n");
    std::vector<DataSetPtr> loaded;
    // The absent file stops the load with false; one.csv, loaded before it, stays in the result,
    // and three.csv is not read.
    EXPECT_FALSE(DataSetIO::LoadDistinctCSVs(loaded, {file("one.csv"), file("absent.csv"), file("three.csv")},
                                             DataSetIO::PathFilterCallback(), DataSetIO::PropertiesCallback(),
                                             DataSetIO::LoadedCallback(), false, false));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(xy(*loaded[0]), (XY{{1, 2}}));

    // A refused line throws instead of returning false; the result still holds what was loaded
    // before the bad file.
    EXPECT_THROW(DataSetIO::LoadDistinctCSVs(loaded, {file("one.csv"), file("bad.csv"), file("three.csv")},
                                             DataSetIO::PathFilterCallback(), DataSetIO::PropertiesCallback(),
                                             DataSetIO::LoadedCallback(), false, false),
                 DataSetIO::CSVError);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->name(), file("one.csv"));
}

// A save killed mid-write leaves its temporary file beside the target; the next save of that file clears it.
// A save that fails names the file and the reason.
TEST_F(DataSetCsvTest, SaveClearsWhatAKilledSaveLeftAndNamesAFailure)
{
    // A child that exits at once and is reaped gives the pid of a process that no longer runs.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        std::_Exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    // A leftover named as a killed save's temporary file: a dot, the target name, the pid, a
    // counter and ".tmp".
    const std::string left = file(".profile.csv." + std::to_string(gone) + ".0.tmp");
    std::ofstream(left, std::ios::binary) << "0;1;";
    ASSERT_TRUE(makeSet("profile", DataSet::DATA, kProfile)->saveCSV(file("profile.csv"), true, false, false, 0, 0));
    // After the save only the target remains; the leftover was removed.
    EXPECT_EQ(krvtest::folder_entries(tmp.path()), (std::vector<std::string>{"profile.csv"}));

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ramp(3)->saveCSV(file("missing/a.csv"), true, false, false, 0, 0));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The failure message names the path, then "not saved:", then the system's text for the error.
    EXPECT_NE(said.find(file("missing/a.csv") + ": not saved: "), std::string::npos) << said;
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
}
