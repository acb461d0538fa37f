#ifndef KRV_WIDGETS_PLOT_DATASETIO_H
#define KRV_WIDGETS_PLOT_DATASETIO_H

#include "DataSet.h"
#include "Interpolator.h"

#include <QColor>

#include <boost/token_functions.hpp>

#include <functional>
#include <string>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// Semicolon-separated files of data sets: one set per file ("interpolated";"x";"y"), several sets in one
// file told apart by an index column ("index";"interpolated";"x";"y"), or one file per set. Lines end
// with CR LF; the readers also take LF alone. Numbers are written in the shortest text that reads back as
// the same double.
namespace DataSetIO {

// A malformed data line: the message names the file and the line. It is the tokenizer's error type,
// so callers that catch that one catch every reading error. Nothing read from the file is kept.
class CSVError : public boost::escaped_list_error {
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

// False when the file cannot be opened or writing it fails. False as well, with the file left as it was, when
// a value to be written is not a finite number (the readers refuse it) or there is no curve to sample.
bool SaveCSV(const DataSet& dataSet, const std::string& pathname, bool headerLine, bool inViewport, bool interpolated,
             int nPoints, double width);
bool SaveCSV(const DataSetPtr& dataSet, const std::string& pathname, bool headerLine, bool inViewport,
             bool interpolated, int nPoints, double width);

// False, with the set unchanged, when the file cannot be opened; CSVError, with the set unchanged, for a
// malformed line.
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
// A malformed line throws CSVError before any set is created or handed over.
bool LoadManySingleCSV(std::vector<DataSetPtr>& loaded, const std::string& pathname,
                       const IndexedPropertiesCallback& propertiesCallback,
                       const IndexedLoadedCallback& loadedCallback, bool headerLine, bool do_emit);

// Stops at the first file that cannot be written; files already written stay.
bool SaveDistinctCSVs(const std::vector<DataSetPtr>& datasets, const PathnameCallback& pathnameCallback,
                      const PathnameFilterCallback& filterCallback, bool headerLine, bool inViewport,
                      bool interpolated, int nPoints, double width);
// Stops at the first file that cannot be opened (false) or is malformed (CSVError); loaded keeps the sets before.
bool LoadDistinctCSVs(std::vector<DataSetPtr>& loaded, const std::vector<std::string>& pathnames,
                      const PathFilterCallback& filterCallback, const PropertiesCallback& propertiesCallback,
                      const LoadedCallback& loadedCallback, bool headerLine, bool do_emit);

} // namespace DataSetIO
} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
