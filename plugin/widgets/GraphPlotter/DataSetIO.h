#ifndef KRV_WIDGETS_PLOT_DATASETIO_H
#define KRV_WIDGETS_PLOT_DATASETIO_H

#include "DataSet.h"
#include "Interpolator.h"

#include <QColor>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// Semicolon-separated files of data sets: one set per file ("interpolated";"x";"y"), several sets in one
// file told apart by an index column ("index";"interpolated";"x";"y"), or one file per set. Lines end
// with CR LF; the readers also take LF alone and a UTF-8 byte-order mark at the start. Numbers are written
// in the shortest text that reads back as the same double. Every writer puts a whole file in place of the
// old one or, when it fails, leaves the old one as it was.
//
// The readers take what the C library's number functions make of a cell: a cell that does not begin with a
// number, or a missing one, reads as 0, and text after a number is ignored; each such cell is named, with its
// file and line, on standard error. The flag cell is not used.
namespace DataSetIO {

// A data line that cannot be read: a quote or escape the tokenizer refuses, a cell that is wholly a number that is
// not finite ("nan", "-inf", "1e999"; a word that only begins so, "Inflow", is text read as 0), a set
// index that is negative or past an int. The message names the file and the line. Nothing read from the file
// is kept. Callers that run in a Qt slot or event handler catch it (or std::runtime_error) there.
class CSVError : public std::runtime_error {
public:
    CSVError(const std::string& path, std::size_t line, const std::string& reason);

    const std::string& path() const { return m_path; }
    std::size_t line() const { return m_line; }

private:
    std::string m_path;
    std::size_t m_line;
};

using SaveFilterCallback = std::function<bool(DataSetPtr)>;
using PathnameCallback = std::function<std::string(DataSetPtr, int index)>;
using PathnameFilterCallback = std::function<bool(const std::string& pathname, DataSetPtr)>;
using PathFilterCallback = std::function<bool(const std::string& pathname)>;
// May change the properties of the set about to be created for that path (and index).
using IndexedPropertiesCallback = std::function<void(const std::string& pathname, int index, std::string& name,
                                                     QColor& fg, DataSet::Kind& kind, InterpolatorParameters& params)>;
using PropertiesCallback = std::function<void(const std::string& pathname, std::string& name, QColor& fg,
                                              DataSet::Kind& kind, InterpolatorParameters& params)>;
using IndexedLoadedCallback = std::function<void(int index, DataSetPtr)>;
using LoadedCallback = std::function<void(const std::string& pathname, DataSetPtr)>;

// Quoted when forced or when the text holds a double quote, comma, semicolon or newline; inner quotes doubled.
std::string quote(const std::string& text, bool force = false);
std::string quote(const char* text, bool force = false);
// "1" or "0".
std::string quote(bool value, bool force = false);
std::string quote(int value, bool force = false);

// False, with the file left as it was, when it cannot be written whole, when a value to be written is not a
// finite number (the readers refuse it) or when there is no curve to sample.
bool SaveCSV(const DataSet& dataSet, const std::string& pathname, bool headerLine, bool inViewport, bool interpolated,
             int nPoints, double width);
bool SaveCSV(const DataSetPtr& dataSet, const std::string& pathname, bool headerLine, bool inViewport,
             bool interpolated, int nPoints, double width);

// False, with the set unchanged, when the file cannot be opened; CSVError, with the set unchanged, for a
// line that cannot be read.
bool LoadCSV(DataSet& dataSet, const std::string& pathname, bool headerLine, bool do_emit);
bool LoadCSV(const DataSetPtr& dataSet, const std::string& pathname, bool headerLine, bool do_emit);
// A new set with these properties, or an empty pointer when the file cannot be opened.
DataSetPtr LoadCSV(const std::string& pathname, const std::string& name, const QColor& fg, DataSet::Kind kind,
                   const InterpolatorParameters& params, bool headerLine, bool do_emit);

// Sets for which filterCallback gives false are left out; the index column is the position in datasets. As
// SaveCSV, nothing is written when a value of any set is not a finite number.
bool SaveManySingleCSV(const std::string& pathname, const std::vector<DataSetPtr>& datasets,
                       const SaveFilterCallback& filterCallback, bool headerLine, bool inViewport, bool interpolated,
                       int nPoints, double width);
// A line that cannot be read throws CSVError before any set is created or handed over.
bool LoadManySingleCSV(std::vector<DataSetPtr>& loaded, const std::string& pathname,
                       const IndexedPropertiesCallback& propertiesCallback,
                       const IndexedLoadedCallback& loadedCallback, bool headerLine, bool do_emit);

// Stops at the first file that cannot be written (it stays as it was); files already written stay.
bool SaveDistinctCSVs(const std::vector<DataSetPtr>& datasets, const PathnameCallback& pathnameCallback,
                      const PathnameFilterCallback& filterCallback, bool headerLine, bool inViewport,
                      bool interpolated, int nPoints, double width);
// Stops at the first file that cannot be opened (false) or read (CSVError); loaded keeps the sets before.
bool LoadDistinctCSVs(std::vector<DataSetPtr>& loaded, const std::vector<std::string>& pathnames,
                      const PathFilterCallback& filterCallback, const PropertiesCallback& propertiesCallback,
                      const LoadedCallback& loadedCallback, bool headerLine, bool do_emit);

} // namespace DataSetIO
} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
