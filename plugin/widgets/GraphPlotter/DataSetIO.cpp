#include "DataSetIO.h"

#include "file_replace.h"

#include <boost/token_functions.hpp>
#include <boost/tokenizer.hpp>

#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>

#include <locale.h>

namespace KRV {
namespace Widgets {
namespace Plot {
namespace DataSetIO {

namespace {

const char* const LINE_END = "\r\n";
const std::string BOM = "\xEF\xBB\xBF";
constexpr std::size_t SHOWN_CELL_CHARS = 40;

// ---- writing ----

// The lines of a file are made in memory and put in place of the old file as one whole.
class FileText {
public:
    FileText()
    {
        // The file format has "." as decimal point whatever the application's global locale.
        m_text.imbue(std::locale::classic());
    }

    std::ostream& out() { return m_text; }

    // A save that fails names the file and the reason on standard error, as the readers name what they pass over.
    bool save(const std::string& pathname) const
    {
        if (!m_text)
            return false;
        const std::string bytes = m_text.str();
        std::string error;
        if (replace_file_contents(pathname, bytes.data(), bytes.size(), error))
            return true;
        std::cerr << pathname << ": not saved: " << error << std::endl;
        return false;
    }

private:
    std::ostringstream m_text;
};

void writeHeader(std::ostream& out, bool withIndex)
{
    if (withIndex)
        out << quote("index", true) << ";";
    out << quote("interpolated", true) << ";" << quote("x", true) << ";" << quote("y", true) << LINE_END;
}

// The shortest text that reads back as the same double, with "." as decimal point whatever the locale.
std::string number(double v)
{
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// Calls line(flag, x, y) for the control points (flag 0) or samples of the curve (flag 1) of one set, in order,
// while it gives true. False when line gave false, or when there is no curve to sample: a kind without an
// interpolator, or a range that is not finite.
template <typename Line>
bool forEachSetLine(const DataSet& dataSet, bool inViewport, bool interpolated, int nPoints, double width, Line line)
{
    if (!interpolated || dataSet.kind() == DataSet::DATA) {
        const Range2D viewPort = inViewport ? dataSet.viewPort() : Range2D();
        for (const Point& p : dataSet.points()) {
            if (inViewport && !viewPort.contains(p))
                continue;
            if (!line(0, p.x(), p.y()))
                return false;
        }
        return true;
    }

    const InterpolatorPtr f = dataSet.getInterpolator();
    if (!f)
        return false;
    const double lo = f->range().lo();
    const double hi = f->range().hi();
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return false;
    double step;
    if (nPoints >= 1)
        step = (hi - lo) / nPoints;
    else if (width > 0)
        step = (hi - lo) / width * 10;
    else
        step = (hi - lo) / 100;
    for (double x = lo; x < hi;) {
        if (!line(1, x, f->compute(x)))
            return false;
        // A step too small to move x any further would never reach hi.
        const double next = x + step;
        if (!(next > x))
            break;
        x = next;
    }
    return true;
}

// The reader refuses what is not a finite number: a set holding one is not saved at all, so that no file is
// reported as saved that cannot be loaded, and the file that was there stays as it was.
bool readableLines(const DataSet& dataSet, bool inViewport, bool interpolated, int nPoints, double width)
{
    return forEachSetLine(dataSet, inViewport, interpolated, nPoints, width,
                          [](int, double x, double y) { return std::isfinite(x) && std::isfinite(y); });
}

// Each line after prefix. A failed stream ends the writing: nothing more would reach the file.
bool writeSetLines(std::ostream& out, const DataSet& dataSet, const std::string& prefix, bool inViewport,
                   bool interpolated, int nPoints, double width)
{
    return forEachSetLine(dataSet, inViewport, interpolated, nPoints, width, [&](int flag, double x, double y) {
        out << prefix << flag << ";" << number(x) << ";" << number(y) << LINE_END;
        return static_cast<bool>(out);
    });
}

// ---- reading ----

locale_t cLocale()
{
    // Numbers are read with "." as decimal point whatever LC_NUMERIC the application runs under.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

std::string trim(const std::string& s)
{
    static const char* const SPACE = " \t\r\n\f\v";
    const std::size_t first = s.find_first_not_of(SPACE);
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = s.find_last_not_of(SPACE);
    return s.substr(first, last - first + 1);
}

std::string shown(const std::string& cell)
{
    if (cell.size() <= SHOWN_CELL_CHARS)
        return "\"" + cell + "\"";
    return "\"" + cell.substr(0, SHOWN_CELL_CHARS) + "...\"";
}

// Yields the cells of each data line: the header (when asked), empty lines and "#" comments are passed over.
class CSVReader {
public:
    CSVReader(const std::string& pathname, bool headerLine)
        : m_path(pathname), m_header(headerLine)
    {
        // A directory opens but reads as an empty file.
        std::error_code ec;
        if (!std::filesystem::is_directory(pathname, ec))
            m_in.open(pathname, std::ios::in | std::ios::binary);
    }

    bool isOpen() const { return m_in.is_open(); }

    bool next(std::vector<std::string>& cells)
    {
        std::string raw;
        while (std::getline(m_in, raw)) {
            ++m_line;
            // Spreadsheet programs start their UTF-8 files with a byte-order mark.
            if (m_line == 1 && raw.compare(0, BOM.size(), BOM) == 0)
                raw.erase(0, BOM.size());
            if (m_header) {
                m_header = false;
                continue;
            }
            const std::string line = trim(raw);
            if (line.empty() || line[0] == '#')
                continue;
            split(line, cells);
            return true;
        }
        if (m_in.bad())
            fail("the file could not be read");
        return false;
    }

    [[noreturn]] void fail(const std::string& reason) const { throw CSVError(m_path, m_line, reason); }

    // The number a cell begins with; 0 for a missing cell or one that does not begin with a number.
    double real(const std::vector<std::string>& cells, std::size_t i) const
    {
        if (i >= cells.size()) {
            warn(cellName(i) + " is missing, read as 0");
            return 0.0;
        }
        double v = 0.0;
        bool whole = false;
        if (!beginsWithNumber(cells[i], v, whole)) {
            warn(cellName(i) + " " + shown(cells[i]) + " is not a number, read as 0");
            return 0.0;
        }
        if (!std::isfinite(v))
            fail(cellName(i) + " " + shown(cells[i]) + " is not a finite number");
        if (!whole)
            warn(cellName(i) + " " + shown(cells[i]) + " has text after its number, read as " + number(v));
        return v;
    }

    // The flag cell: its value is not used, so any number will do; a cell that is missing or no number is
    // reported as any other cell is.
    void flag(const std::vector<std::string>& cells, std::size_t i) const
    {
        double v = 0.0;
        bool whole = false;
        if (i >= cells.size() || !beginsWithNumber(cells[i], v, whole))
            real(cells, i);
    }

    // As real() for a whole number; a value that does not fit a long is refused.
    long integer(const std::vector<std::string>& cells, std::size_t i) const
    {
        if (i >= cells.size()) {
            warn(cellName(i) + " is missing, read as 0");
            return 0;
        }
        const std::string cell = trim(cells[i]);
        const char* begin = cell.c_str();
        char* end = nullptr;
        errno = 0;
        const long v = strtol_l(begin, &end, 10, cLocale());
        if (end == begin) {
            warn(cellName(i) + " " + shown(cells[i]) + " is not a number, read as 0");
            return 0;
        }
        if (errno == ERANGE)
            fail(cellName(i) + " " + shown(cells[i]) + " is out of range");
        if (end != begin + cell.size())
            warn(cellName(i) + " " + shown(cells[i]) + " has text after its number, read as " + std::to_string(v));
        return v;
    }

    void warn(const std::string& what) const { std::cerr << m_path << ":" << m_line << ": " << what << std::endl; }

private:
    void split(const std::string& line, std::vector<std::string>& cells) const
    {
        using Separator = boost::escaped_list_separator<char>;
        cells.clear();
        try {
            const boost::tokenizer<Separator> tokens(line, Separator("\\", ";", "\"'"));
            for (const std::string& cell : tokens)
                cells.push_back(cell);
        } catch (const boost::escaped_list_error& e) {
            fail(e.what());
        }
    }

    static std::string cellName(std::size_t i) { return "cell " + std::to_string(i + 1); }

    // Whether the cell begins with a number: v is that number, whole tells that nothing follows it. A word that
    // merely begins like "nan" or "inf" ("Nanoseconds", "Inflow": a header's column name) is text.
    static bool beginsWithNumber(const std::string& rawCell, double& v, bool& whole)
    {
        const std::string cell = trim(rawCell);
        const char* begin = cell.c_str();
        char* end = nullptr;
        v = strtod_l(begin, &end, cLocale());
        whole = end == begin + cell.size();
        return end != begin && (std::isfinite(v) || whole);
    }

    std::string m_path;
    bool m_header;
    std::ifstream m_in;
    std::size_t m_line = 0;
};

struct IndexedPoint {
    int index;
    Point point;
};

// A set's points as one reader makes them: every data line a control point, the flag not used.
Point pointOf(const CSVReader& reader, const std::vector<std::string>& cells, std::size_t first)
{
    reader.flag(cells, first);
    const double x = reader.real(cells, first + 1);
    return Point(x, reader.real(cells, first + 2));
}

struct NewSetProperties {
    explicit NewSetProperties(const std::string& pathname)
        : name(pathname), fg(Qt::lightGray), kind(DataSet::DATA)
    {
    }

    DataSetPtr create() const { return std::make_shared<DataSet>(name, fg, kind, params); }

    std::string name;
    QColor fg;
    DataSet::Kind kind;
    InterpolatorParameters params;
};

} // namespace

CSVError::CSVError(const std::string& path, std::size_t line, const std::string& reason)
    : std::runtime_error(path + ":" + std::to_string(line) + ": " + reason), m_path(path), m_line(line)
{
}

// ---- quoting ----

std::string quote(const std::string& text, bool force)
{
    if (!force && text.find_first_of("\",;\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string quote(const char* text, bool force)
{
    return quote(std::string(text != nullptr ? text : ""), force);
}

std::string quote(bool value, bool force)
{
    return quote(std::string(value ? "1" : "0"), force);
}

std::string quote(int value, bool force)
{
    return quote(std::to_string(value), force);
}

// ---- one set per file ----

bool SaveCSV(const DataSet& dataSet, const std::string& pathname, bool headerLine, bool inViewport, bool interpolated,
             int nPoints, double width)
{
    if (!readableLines(dataSet, inViewport, interpolated, nPoints, width))
        return false;
    FileText text;
    if (headerLine)
        writeHeader(text.out(), false);
    return writeSetLines(text.out(), dataSet, std::string(), inViewport, interpolated, nPoints, width) &&
           text.save(pathname);
}

bool SaveCSV(const DataSetPtr& dataSet, const std::string& pathname, bool headerLine, bool inViewport,
             bool interpolated, int nPoints, double width)
{
    return dataSet && SaveCSV(*dataSet, pathname, headerLine, inViewport, interpolated, nPoints, width);
}

bool LoadCSV(DataSet& dataSet, const std::string& pathname, bool headerLine, bool do_emit)
{
    CSVReader reader(pathname, headerLine);
    if (!reader.isOpen())
        return false;
    // The whole file is read before the set changes, so a malformed line leaves it as it was.
    std::vector<Point> points;
    std::vector<std::string> cells;
    while (reader.next(cells))
        points.push_back(pointOf(reader, cells, 0));
    dataSet.clear(false);
    for (const Point& p : points)
        dataSet.addPoint(p, false);
    if (do_emit)
        dataSet.emit_updated();
    return true;
}

bool LoadCSV(const DataSetPtr& dataSet, const std::string& pathname, bool headerLine, bool do_emit)
{
    return dataSet && LoadCSV(*dataSet, pathname, headerLine, do_emit);
}

DataSetPtr LoadCSV(const std::string& pathname, const std::string& name, const QColor& fg, DataSet::Kind kind,
                   const InterpolatorParameters& params, bool headerLine, bool do_emit)
{
    const DataSetPtr dataSet = std::make_shared<DataSet>(name, fg, kind, params);
    if (!LoadCSV(*dataSet, pathname, headerLine, do_emit))
        return DataSetPtr();
    return dataSet;
}

// ---- many sets in one file ----

bool SaveManySingleCSV(const std::string& pathname, const std::vector<DataSetPtr>& datasets,
                       const SaveFilterCallback& filterCallback, bool headerLine, bool inViewport, bool interpolated,
                       int nPoints, double width)
{
    // The index column keeps each set's position in datasets.
    std::vector<std::size_t> saved;
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        const DataSetPtr& dataSet = datasets[i];
        if (!dataSet || (filterCallback && !filterCallback(dataSet)))
            continue;
        if (!readableLines(*dataSet, inViewport, interpolated, nPoints, width))
            return false;
        saved.push_back(i);
    }
    FileText text;
    if (headerLine)
        writeHeader(text.out(), true);
    for (const std::size_t i : saved)
        if (!writeSetLines(text.out(), *datasets[i], std::to_string(i) + ";", inViewport, interpolated, nPoints,
                           width))
            return false;
    return text.save(pathname);
}

bool LoadManySingleCSV(std::vector<DataSetPtr>& loaded, const std::string& pathname,
                       const IndexedPropertiesCallback& propertiesCallback,
                       const IndexedLoadedCallback& loadedCallback, bool headerLine, bool do_emit)
{
    loaded.clear();
    CSVReader reader(pathname, headerLine);
    if (!reader.isOpen())
        return false;
    std::vector<IndexedPoint> rows;
    std::vector<std::string> cells;
    while (reader.next(cells)) {
        const long index = reader.integer(cells, 0);
        if (index < 0)
            reader.fail("the index " + std::to_string(index) + " is negative");
        if (index > INT_MAX)
            reader.fail("the index " + std::to_string(index) + " is out of range");
        rows.push_back(IndexedPoint{static_cast<int>(index), pointOf(reader, cells, 1)});
    }

    // A set's lines are consecutive: an index that comes back later starts another set.
    std::size_t i = 0;
    while (i < rows.size()) {
        const int index = rows[i].index;
        NewSetProperties properties(pathname);
        if (propertiesCallback)
            propertiesCallback(pathname, index, properties.name, properties.fg, properties.kind, properties.params);
        const DataSetPtr dataSet = properties.create();
        for (; i < rows.size() && rows[i].index == index; ++i)
            dataSet->addPoint(rows[i].point, false);
        if (loadedCallback)
            loadedCallback(index, dataSet);
        loaded.push_back(dataSet);
        if (do_emit)
            dataSet->emit_updated();
    }
    return true;
}

// ---- one file per set ----

bool SaveDistinctCSVs(const std::vector<DataSetPtr>& datasets, const PathnameCallback& pathnameCallback,
                      const PathnameFilterCallback& filterCallback, bool headerLine, bool inViewport,
                      bool interpolated, int nPoints, double width)
{
    for (std::size_t i = 0; i < datasets.size(); ++i) {
        const DataSetPtr& dataSet = datasets[i];
        if (!dataSet)
            continue;
        const std::string pathname =
            pathnameCallback ? pathnameCallback(dataSet, static_cast<int>(i)) : dataSet->name() + ".csv";
        if (filterCallback && !filterCallback(pathname, dataSet))
            continue;
        if (!dataSet->saveCSV(pathname, headerLine, inViewport, interpolated, nPoints, width))
            return false;
    }
    return true;
}

bool LoadDistinctCSVs(std::vector<DataSetPtr>& loaded, const std::vector<std::string>& pathnames,
                      const PathFilterCallback& filterCallback, const PropertiesCallback& propertiesCallback,
                      const LoadedCallback& loadedCallback, bool headerLine, bool do_emit)
{
    loaded.clear();
    for (const std::string& pathname : pathnames) {
        if (filterCallback && !filterCallback(pathname))
            continue;
        NewSetProperties properties(pathname);
        if (propertiesCallback)
            propertiesCallback(pathname, properties.name, properties.fg, properties.kind, properties.params);
        const DataSetPtr dataSet = properties.create();
        if (!dataSet->loadCSV(pathname, headerLine, do_emit))
            return false;
        if (loadedCallback)
            loadedCallback(pathname, dataSet);
        loaded.push_back(dataSet);
    }
    return true;
}

} // namespace DataSetIO
} // namespace Plot
} // namespace Widgets
} // namespace KRV
