// tablecompile: turns a tab-separated table of PLC variables, as a spreadsheet exports it, into a
// data-store configuration (the text file and its compiled twin). Variables with an address live on
// the one PLC whose connection the command line gives.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/program_options.hpp>
#include <boost/tokenizer.hpp>

#include "config_load_private.h"
#include "engine.h"
#include "tool_report_private.h"
#include "utils.h"

namespace po = boost::program_options;
using namespace KRV;

namespace {

const char* const TOOL_VERSION = "0.9";

const char* const DEFAULT_INPUT = "Parameter.TSV";
const char* const DEFAULT_OUTPUT = "output.cfg";
const char* const DEFAULT_PROTOCOL = "modbus/tcp";
const char* const DEFAULT_IP = "192.168.0.10";
const int DEFAULT_PORT = 502;
const int DEFAULT_NODE = 0;
const int DEFAULT_SLAVE = 255;
const int DEFAULT_AREA = 4;
const int DEFAULT_VERBOSE = 0;

const int DEFAULT_TABLE_REFRESH = -2;
const int DEFAULT_TABLE_REFRESH_VISIBLE = 10;
const int COILS_AREA = 0;
const int64_t MAX_MODBUS_ADDRESS = 65535;

typedef std::map<std::string, plc_kind_t> type_map_t;

type_map_t make_type_map()
{
    // STRING is a text variable (PLC_STRING): written as kind "s", which the text reader accepts again.
    return type_map_t{
        {"BOOL", PLC_BOOL}, {"SINT", PLC_I8},   {"USINT", PLC_U8},  {"BYTE", PLC_U8},
        {"INT", PLC_I16},   {"UINT", PLC_U16},  {"WORD", PLC_U16},  {"DINT", PLC_I32},
        {"UDINT", PLC_U32}, {"DWORD", PLC_U32}, {"REAL", PLC_FLOAT}, {"STRING", PLC_STRING},
    };
}

// A row that cannot be compiled; the message names what is wrong with it.
struct TableError {
    std::string message;
};

std::vector<std::string> split_fields(const std::string& line)
{
    typedef boost::escaped_list_separator<char> separator_t;
    const separator_t separator(std::string("\\"), std::string("\t"), std::string("\"'"));
    const boost::tokenizer<separator_t> tokens(line, separator);
    return std::vector<std::string>(tokens.begin(), tokens.end());
}

// A row without the white space around it, except tabs at its start: a leading tab stands for an empty
// first field, and dropping it would move every later field one column to the left. (Empty fields at the
// end are dropped and so read as absent columns, as they always did.)
std::string trim_row(const std::string& line)
{
    const std::string right = boost::algorithm::trim_right_copy(line);
    std::string::size_type first = 0;
    while (first < right.size() && right[first] != '\t' &&
           std::isspace(static_cast<unsigned char>(right[first])))
        ++first;
    return right.substr(first);
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

int decimals_of_unit_mask(const std::string& um)
{
    if (contains(um, ".xxxx"))
        return 4;
    if (contains(um, ".xxx"))
        return 3;
    if (contains(um, ".xx"))
        return 2;
    if (contains(um, ".x"))
        return 1;
    return 0;
}

// strtoll in base 0 over the whole text.
bool parse_whole_integer(const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno == ERANGE || end != text.c_str() + text.size())
        return false;
    value = v;
    return true;
}

// A register address as strtol in base 0 reads it (decimal, hexadecimal after 0x, octal after a leading
// 0), blanks around it allowed, as a spreadsheet may leave them; a decimal number may carry a fraction of
// zeros ("40.0", a cell formatted with decimals). Any other text after the number is refused rather than
// dropped: "40.5" or "4O" is no address. An empty or blank field is address 0.
bool parse_address(const std::string& field, int64_t& value)
{
    std::string text = boost::algorithm::trim_copy(field);
    if (text.empty()) {
        value = 0;
        return true;
    }
    const std::string::size_type dot = text.find('.');
    if (dot != std::string::npos) {
        const std::string whole = text.substr(0, dot);
        const bool decimal = !whole.empty() && whole.find_first_not_of("0123456789") == std::string::npos &&
                             (whole.size() == 1 || whole[0] != '0');
        if (!decimal || text.find_first_not_of('0', dot + 1) != std::string::npos)
            return false;
        text = whole;
    }
    return parse_whole_integer(text, value);
}

// A value of the table in the variable's kind. Texts the engine's parser would silently turn into
// another value (a number with trailing text, a decimal comma, a number beyond the kind's width, a
// boolean spelled otherwise than it reads it, a REAL that is no finite float) are refused instead, why
// telling it when the text alone does not. An integer may be given signed or unsigned within its width
// (-1 and 65535 are the same WORD).
bool parse_table_value(const std::string& text, VariableValue& value, std::string& why)
{
    switch (value.kind) {
    case PLC_BOOL:
        if (text == "t" || text == "T" || text == "1" || text == "true")
            value.set(true);
        else if (text == "f" || text == "F" || text == "0" || text == "false")
            value.set(false);
        else
            return false;
        return true;
    case PLC_U8:
    case PLC_I8:
    case PLC_U16:
    case PLC_I16:
    case PLC_U32:
    case PLC_I32: {
        int64_t n = 0;
        if (!parse_whole_integer(text, n))
            return false;
        const int bits = value.kind == PLC_U8 || value.kind == PLC_I8 ? 8
                       : value.kind == PLC_U16 || value.kind == PLC_I16 ? 16
                                                                           : 32;
        const int64_t lowest = -(int64_t(1) << (bits - 1));
        const int64_t highest = (int64_t(1) << bits) - 1;
        if (n < lowest || n > highest)
            return false;
        value.set(static_cast<uint32_t>(static_cast<uint64_t>(n) & 0xFFFFFFFFu));
        return true;
    }
    case PLC_FLOAT: {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size())
            return false;
        // The text writer would write inf.0 or nan.0, which no reader of the text takes again. A double
        // beyond the float range is never cast (undefined); one that rounds to the largest float
        // ("3.40282347e38", as it is printed) is that float.
        if (std::isnan(d)) {
            why = "is not a number";
            return false;
        }
        const double roundsToInfinity = std::ldexp(2.0 - std::ldexp(1.0, -24), FLT_MAX_EXP - 1);
        if (std::fabs(d) >= roundsToInfinity) {
            why = "is beyond the float range";
            return false;
        }
        const plc_float_t f = std::fabs(d) <= FLT_MAX ? static_cast<plc_float_t>(d) : d > 0 ? FLT_MAX : -FLT_MAX;
        if (f == 0.0f && d != 0.0) {
            why = "is too small for a float: it would be 0";
            return false;
        }
        value.set(f);
        return true;
    }
    case PLC_STRING:
        value.parse(text);
        return true;
    default:
        return false;
    }
}

struct RemoteOptions {
    std::string protocol;
    std::string ip;
    int port;
    int node;
    int slave;
    int area;
};

class Table {
public:
    // Column names from the header line: a leading "#" dropped, then trimmed and split.
    void readHeader(const std::string& line)
    {
        std::string header = line;
        if (!header.empty() && header[0] == '#')
            header.erase(0, 1);
        m_names = split_fields(boost::algorithm::trim_copy(header));
        for (size_t i = 0; i < m_names.size(); ++i)
            m_columns[m_names[i]] = i;   // a later column of the same name wins
        m_nColumns = m_names.size();
    }

    const std::string& columnName(size_t i) const { return m_names[i]; }

    void setRow(std::vector<std::string> fields) { m_fields = std::move(fields); }
    size_t nColumns() const { return m_nColumns; }

    // The row's field of that column; none when the table has no such column or the row ends before it.
    std::optional<std::string> field(const char* column) const
    {
        const auto it = m_columns.find(column);
        if (it == m_columns.end() || it->second >= m_fields.size())
            return std::nullopt;
        return m_fields[it->second];
    }

private:
    std::vector<std::string> m_names;
    std::map<std::string, size_t> m_columns;
    size_t m_nColumns = 0;
    std::vector<std::string> m_fields;
};

VariableValue table_value(const Table& table, const char* column, plc_kind_t kind, const std::string& name,
                          bool& given)
{
    VariableValue value(kind);
    given = false;
    const std::optional<std::string> text = table.field(column);
    if (!text)
        return value;
    const std::string trimmed = boost::algorithm::trim_copy(*text);
    if (trimmed.empty())
        return value;
    std::string why;
    if (!parse_table_value(trimmed, value, why))
        throw TableError{"invalid " + std::string(column) + " '" + trimmed + "' for variable '" + name + "' of kind " +
                         plc_kind_str(kind) + (why.empty() ? "" : ": " + why)};
    given = true;
    return value;
}

int table_refresh(const Table& table, const char* column, int absent)
{
    const std::optional<std::string> text = table.field(column);
    if (!text)
        return absent;
    int32_t value = 0;
    parse_int(value, *text, 0);   // strtol: the leading number, or 0
    return value;
}

// One row to a descriptor of the given kind and index; TableError for a row that cannot be compiled.
VariableDescr row_descriptor(const Table& table, plc_kind_t kind, int index, const std::string& name,
                             const RemoteOptions& remote)
{
    VariableDescr vd(kind);
    vd.index = index;
    vd.name = name;
    const std::string description = boost::algorithm::trim_copy(table.field("description").value_or(""));
    vd.description = description.empty() ? "--" : description;

    bool given = false;
    VariableValue value = table_value(table, "value", kind, name, given);
    if (given) {
        vd.defaultValue.clone(value);
        vd.hasDefault = true;
    }
    // A text has no limits (the text reader ignores them too).
    if (kind != PLC_STRING) {
        value = table_value(table, "min", kind, name, given);
        if (given) {
            vd.min.clone(value);
            vd.hasMin = true;
        }
        value = table_value(table, "max", kind, name, given);
        if (given) {
            vd.max.clone(value);
            vd.hasMax = true;
        }
    }

    if (const std::optional<std::string> address = table.field("address")) {
        int64_t n = 0;
        if (!parse_address(*address, n) || n < 0 || n > MAX_MODBUS_ADDRESS)
            throw TableError{"invalid address '" + *address + "' for variable '" + name + "' (0 to " +
                             std::to_string(MAX_MODBUS_ADDRESS) + ", decimal, 0x hexadecimal or 0 octal)"};
        const int area = kind == PLC_BOOL ? COILS_AREA : remote.area;
        vd.remote = VariableRemoteInfo(remote.protocol, remote.ip, remote.port, remote.node, remote.slave, area,
                                       static_cast<uint32_t>(n));
        // The command line's port, slave and area, and the registers of the row's kind from its address.
        const std::string fault = variable_remote_fault(vd);
        if (!fault.empty())
            throw TableError{"variable '" + name + "' has no usable remote address: " + fault};
    }
    if (const std::optional<std::string> note = table.field("note"))
        vd.notes = *note;
    if (const std::optional<std::string> um = table.field("um"))
        vd.decimals = decimals_of_unit_mask(*um);
    if (const std::optional<std::string> ro = table.field("RO"))
        vd.mode = *ro == "false" ? VARIABLE_MODE_W : VARIABLE_MODE_R;
    vd.refresh = table_refresh(table, "refresh", DEFAULT_TABLE_REFRESH);
    vd.refresh_visible = table_refresh(table, "refresh_visible", DEFAULT_TABLE_REFRESH_VISIBLE);
    return vd;
}

// A compiled row with a remote address, and the line it came from.
struct PlacedRow {
    VariableDescrSPtr vd;
    int line;
};

// Two variables on one register (or coil) read and write each other's value: each row whose registers
// begin among those of an earlier one, in the same area, is warned about with the row it meets. Tables
// may mean it (a word and its bits), so it is compiled.
void warn_overlaps(std::vector<PlacedRow> rows, const std::string& input)
{
    const auto firstRegister = [](const PlacedRow& r) {
        return std::make_pair(r.vd->remote.area(), r.vd->remote.address());
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const PlacedRow& a, const PlacedRow& b) { return firstRegister(a) < firstRegister(b); });
    const auto lastRegister = [](const PlacedRow& r) {
        return int64_t(r.vd->remote.address()) + std::max(r.vd->nRegisters(), 1) - 1;
    };
    const auto where = [](const PlacedRow& r, int64_t last) {
        const int64_t first = r.vd->remote.address();
        return "variable '" + r.vd->name + "' (line " + std::to_string(r.line) + ", area " +
               std::to_string(r.vd->remote.area()) + ", " +
               (first == last ? "register " + std::to_string(first)
                              : "registers " + std::to_string(first) + ".." + std::to_string(last)) +
               ")";
    };
    const PlacedRow* reaching = nullptr;  // of the rows so far in this area, the one reaching furthest
    for (const PlacedRow& r : rows) {
        if (reaching != nullptr && reaching->vd->remote.area() == r.vd->remote.area() &&
            int64_t(r.vd->remote.address()) <= lastRegister(*reaching))
            std::cerr << "WARNING: " << where(r, lastRegister(r)) << " overlaps "
                      << where(*reaching, lastRegister(*reaching)) << " in '" << input << "'" << std::endl;
        if (reaching == nullptr || reaching->vd->remote.area() != r.vd->remote.area() ||
            lastRegister(r) > lastRegister(*reaching))
            reaching = &r;
    }
}

// Both paths name one existing file (by a link or another spelling).
bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa;
    struct stat sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void terminate_handler()
{
    report_unhandled_exception();
    std::abort();
}

// The file a written path would land on is the input (the same file, by any name or link): writing it
// would destroy the table.
bool overwrites(const std::string& written, const struct stat& input)
{
    struct stat st;
    return ::stat(written.c_str(), &st) == 0 && st.st_dev == input.st_dev && st.st_ino == input.st_ino;
}

} // namespace

bool run(const po::variables_map& vm)
{
    const std::string input = vm["input-file"].as<std::string>();
    const std::string output = vm["output-file"].as<std::string>();
    RemoteOptions remote;
    remote.protocol = vm["remote-protocol"].as<std::string>();
    remote.ip = vm["remote-ip"].as<std::string>();
    remote.port = vm["remote-port"].as<int>();
    remote.node = vm["remote-node"].as<int>();
    remote.slave = vm["remote-slave"].as<int>();
    remote.area = vm["remote-area"].as<int>();
    const int verbose = vm["verbose"].as<int>();

    if (verbose != 0) {
        std::cout << "Input file: '" << input << "'" << std::endl;
        std::cout << "Output file: '" << output << "'" << std::endl;
    }

    // The twin's name is derived from the text's: "plant.bcfg" names its own twin, so the twin would be
    // written over the text just written.
    if (bin_config_pathname(output) == output || same_file(output, bin_config_pathname(output))) {
        std::cerr << "ERROR: output file '" << output << "' is its own compiled twin: give the text configuration's"
                  << " name (.cfg), the twin is written beside it" << std::endl;
        return false;
    }

    DataStore ds;
    const type_map_t types = make_type_map();

    std::ifstream in(input);
    if (!in.is_open()) {
        const int err = errno;
        std::cerr << "ERROR: can't open file  '" << input << "' : " << std::strerror(err) << std::endl;
        return false;
    }
    struct stat inputStat;
    if (::stat(input.c_str(), &inputStat) == 0) {
        // The configuration goes to the output path as given, its compiled twin beside it.
        for (const std::string& written : {output, bin_config_pathname(output)})
            if (overwrites(written, inputStat)) {
                std::cerr << "ERROR: output file '" << written << "' is the input file '" << input
                          << "': nothing written" << std::endl;
                return false;
            }
    }

    Table table;
    std::string line;
    int lineNumber = 0;
    int c = 0;
    std::string trimmed;
    std::map<std::string, int> nameLines;
    std::vector<PlacedRow> placed;
    try {
        if (!std::getline(in, line) && !in.bad()) {
            std::cerr << "ERROR: file '" << input << "' is empty: a table starts with its header line" << std::endl;
            return false;
        }
        if (!in.bad()) {
            ++lineNumber;
            trimmed = boost::algorithm::trim_copy(line);
            table.readHeader(line);
        }
        while (std::getline(in, line)) {
            ++lineNumber;
            trimmed = boost::algorithm::trim_copy(line);
            if (trimmed.empty() || trimmed[0] == '#')
                continue;
            std::vector<std::string> fields = split_fields(trim_row(line));
            if (fields.size() > table.nColumns())
                throw TableError{"the row has " + std::to_string(fields.size()) + " fields, but the header names " +
                                 std::to_string(table.nColumns()) + " columns"};
            // The text writer ends a text at its first NUL byte; the twin would keep it whole.
            for (size_t f = 0; f < fields.size(); ++f)
                if (fields[f].find('\0') != std::string::npos)
                    throw TableError{"the field of column '" + table.columnName(f) + "' holds a NUL byte"};
            table.setRow(std::move(fields));

            const std::string name = boost::algorithm::trim_copy(table.field("name").value_or(""));
            if (name.empty())
                throw TableError{"the row has no variable name"};
            const auto named = nameLines.emplace(name, lineNumber);
            if (!named.second)
                throw TableError{"variable '" + name + "' is defined twice: on line " +
                                 std::to_string(named.first->second) + " and on this line"};
            const std::string type = table.field("type").value_or("");
            const auto kind = types.find(type);
            if (kind == types.end()) {
                std::cerr << "ERROR: unknown type '" << type << "' in variable '" << name << "'" << std::endl;
                std::cerr << "LINE: " << trimmed << std::endl;
                return false;
            }
            ds.addVariable(row_descriptor(table, kind->second, c, name, remote));
            if (ds.descr_v.back()->isRemote())
                placed.push_back(PlacedRow{ds.descr_v.back(), lineNumber});
            c = c + 1;
        }
    } catch (const TableError& e) {
        std::cerr << "ERROR: " << e.message << " (line " << lineNumber << " of '" << input << "')" << std::endl;
        std::cerr << "LINE: " << trimmed << std::endl;
        return false;
    } catch (const boost::escaped_list_error& e) {
        std::cerr << "ERROR: can't split line " << lineNumber << " of '" << input << "': " << e.what() << std::endl;
        std::cerr << "LINE: " << trimmed << std::endl;
        return false;
    }
    if (in.bad()) {
        const int err = errno;
        std::cerr << "ERROR: can't read file '" << input << "' : " << std::strerror(err) << std::endl;
        return false;
    }
    in.close();

    // A table of no variables is no configuration: its writing would leave the panel without any.
    if (c == 0) {
        std::cerr << "ERROR: file '" << input << "' holds no variable rows: nothing written" << std::endl;
        return false;
    }
    warn_overlaps(placed, input);
    if (verbose != 0)
        std::cout << "Added " << c << " variables." << std::endl;
    ds.saveConfig(output);
    if (verbose != 0)
        std::cout << "DataStore config saved to '" << output << "' (" << ds.getNVariables() << " variables)"
                  << std::endl;
    return true;
}

int main(int argc, char** argv)
{
    po::options_description desc("Usage", 80, 40);
    desc.add_options()
        ("help,h", "Display this help message")
        ("input-file,i", po::value<std::string>()->default_value(DEFAULT_INPUT), "Input file")
        ("output-file,o", po::value<std::string>()->default_value(DEFAULT_OUTPUT), "Output file (.cfg)")
        ("remote-protocol,p", po::value<std::string>()->default_value(DEFAULT_PROTOCOL), "Remote protocol")
        ("remote-ip,C", po::value<std::string>()->default_value(DEFAULT_IP), "Remote IP (connection)")
        ("remote-port,P", po::value<int>()->default_value(DEFAULT_PORT), "Remote port")
        ("remote-node,N", po::value<int>()->default_value(DEFAULT_NODE), "Remote node")
        ("remote-slave,S", po::value<int>()->default_value(DEFAULT_SLAVE), "Remote slave")
        ("remote-area,A", po::value<int>()->default_value(DEFAULT_AREA),
         "Remote area (0:coils, 1:discrete inputs, 3:input registers, 4:holding registers)")
        ("verbose,v", po::value<int>()->default_value(DEFAULT_VERBOSE)->implicit_value(1), "Verbose")
        ("version,V", "Display the version number");

    po::positional_options_description positional;
    positional.add("input-file", 1).add("output-file", 1);

    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(desc).positional(positional).run(), vm);
        po::notify(vm);
    } catch (const po::error& e) {
        std::cerr << "ERROR: " << e.what() << std::endl;
        std::cerr << "(see '" << argv[0] << " --help')" << std::endl;
        return 1;
    }

    if (vm.count("help")) {
        std::cout << desc << std::endl;
        return 0;
    }
    if (vm.count("version")) {
        std::cout << "tablecompile version " << TOOL_VERSION << std::endl;
        return 0;
    }

    std::set_terminate(terminate_handler);
    std::exit(run(vm) ? 0 : 1);
}
