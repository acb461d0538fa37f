// The compiled configuration (.bcfg): msgpack records, and the store's reader and writer.

#include "config_bin_private.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config_bin_decode_private.h"
#include "config_bin_elements_private.h"
#include "config_load_private.h"
#include "crc32c_private.h"
#include "file_replace.h"
#include "engine.h"
#include "log_private.h"
#include "mapped_file_private.h"
#include "utils.h"

namespace KRV {

using namespace twin;

namespace {

using msgpack::object;
namespace mtype = msgpack::type;

// Packs the value into 32 bits for the record. Signed 8- and 16-bit values are sign-extended, so
// an I8 of -1 becomes 0xFFFFFFFF. Every kind without a case is read through the union's 32-bit
// member.
uint32_t payload_of(const VariableValue& value)
{
    switch (value.kind) {
    case PLC_BOOL:
        return value.v.b ? 1 : 0;
    case PLC_U8:
        return value.v.u8;
    case PLC_I8:
        return static_cast<uint32_t>(static_cast<int32_t>(value.v.i8));
    case PLC_U16:
        return value.v.u16;
    case PLC_I16:
        return static_cast<uint32_t>(static_cast<int32_t>(value.v.i16));
    case PLC_STRING:
        // The text of a string travels in the record's str, which the constructor fills, so its
        // payload stays 0.
        return 0;
    default:
        return value.v.u32;
    }
}

} // namespace

// ---- mp_packer

mp_packer& mp_packer::pack_float32(float f)
{
    // memcpy takes the float's bit pattern without converting it. 0xca is msgpack's float 32
    // marker, followed by the four bytes in big-endian order.
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    char buf[5];
    buf[0] = static_cast<char>(0xcau);
    _msgpack_store32(&buf[1], bits);
    m_buffer.write(buf, sizeof(buf));
    return *this;
}

// Same as pack_float32, with msgpack's float 64 marker 0xcb and eight bytes.
mp_packer& mp_packer::pack_float64(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(bits));
    char buf[9];
    buf[0] = static_cast<char>(0xcbu);
    _msgpack_store64(&buf[1], bits);
    m_buffer.write(buf, sizeof(buf));
    return *this;
}

// ---- mp_VariableValue

mp_VariableValue::mp_VariableValue() : kind(PLC_UNKNOWN), payload(0) {}

mp_VariableValue::mp_VariableValue(const VariableValue& value)
    : kind(static_cast<int32_t>(value.kind)), payload(payload_of(value))
{
    // Only a string keeps more than the payload: its text is copied out of the string table.
    if (value.kind == PLC_STRING)
        str = value.getStr();
}

VariableValue mp_VariableValue::toObject() const
{
    // Builds a value of the recorded kind, then narrows the payload back to it. An I16 payload of
    // 0xFFFFFFFF becomes -1, and a U8 payload of 0x1FF becomes 0xFF.
    VariableValue value(static_cast<plc_kind_t>(kind));
    switch (kind) {
    case PLC_BOOL:
        value._set(payload != 0);
        break;
    case PLC_U8:
        value._set(static_cast<uint8_t>(payload));
        break;
    case PLC_I8:
        value._set(static_cast<int8_t>(payload));
        break;
    case PLC_U16:
        value._set(static_cast<uint16_t>(payload));
        break;
    case PLC_I16:
        value._set(static_cast<int16_t>(payload));
        break;
    case PLC_U32:
        value._set(payload);
        break;
    case PLC_I32:
        value._set(static_cast<int32_t>(payload));
        break;
    case PLC_FLOAT: {
        plc_float_t f;
        // The payload holds the float's bits, so they are copied back, not converted from an
        // integer.
        std::memcpy(&f, &payload, sizeof(f));
        value._set(f);
        break;
    }
    case PLC_STRING:
        // An empty text takes no string-table entry, as a value that never had a text.
        if (!str.empty())
            value._set(str);
        break;
    default:
        // Kinds without a case, PLC_UNKNOWN among them, keep the raw payload as it was read.
        value.v.u32 = payload;
        break;
    }
    return value;
}

void mp_VariableValue::msgpack_pack(mp_packer& pk) const
{
    // Writes [kind, content], with each kind in its natural msgpack form rather than as the raw
    // 32-bit payload.
    pk.pack_array(2);
    pk.pack(kind);
    switch (kind) {
    case PLC_BOOL:
        pk.pack(payload != 0);
        break;
    case PLC_I8:
        // The low byte is cast to int8_t first so it is sign-extended: payload 0xFF packs as -1,
        // not 255.
        pk.pack(static_cast<int32_t>(static_cast<int8_t>(payload)));
        break;
    case PLC_I16:
        pk.pack(static_cast<int32_t>(static_cast<int16_t>(payload)));
        break;
    case PLC_I32:
        pk.pack(static_cast<int32_t>(payload));
        break;
    case PLC_FLOAT: {
        plc_float_t f;
        std::memcpy(&f, &payload, sizeof(f));
        // Written as a fixed 32-bit float, so the reader gets a float and not the integer of its
        // bits.
        pk.pack_float32(f);
        break;
    }
    case PLC_STRING:
        pk.pack(str);
        break;
    default:  // PLC_UNKNOWN (the raw payload) and the unsigned kinds
        pk.pack(payload);
        break;
    }
}

void mp_VariableValue::msgpack_unpack(const object& o)
{
    // array_of takes a two-element array. value_payload then reads e[1] according to the kind just
    // decoded from e[0].
    const object* e = array_of(o, 2, "value record");
    kind = value_kind(e[0]);
    value_payload(kind, e[1], payload, str);
}

// ---- mp_choice_t

mp_choice_t::mp_choice_t() : index(0) {}

mp_choice_t::mp_choice_t(const VariableDescr::choice_t& choice) : index(choice.index), vk(choice.vk), text(choice.text)
{
}

VariableDescr::choice_t mp_choice_t::toObject() const
{
    return VariableDescr::choice_t(index, vk.toObject(), text);
}

void mp_choice_t::msgpack_pack(mp_packer& pk) const
{
    // Layout: [index, value record, text], read back by msgpack_unpack in the same positions.
    pk.pack_array(3);
    pk.pack(index);
    vk.msgpack_pack(pk);
    pk.pack(text);
}

void mp_choice_t::msgpack_unpack(const object& o)
{
    const object* e = array_of(o, 3, "choice record");
    index = as_int(e[0], "index");
    in_element("vk", [&] { vk.msgpack_unpack(e[1]); });
    as_str(e[2], "text", text);
}

// ---- mp_VariableRemoteInfo

mp_VariableRemoteInfo::mp_VariableRemoteInfo()
    : m_remote(false), m_port(-1), m_node(-1), m_slave(-1), m_area(-1), m_address(0)
{
}

mp_VariableRemoteInfo::mp_VariableRemoteInfo(const VariableRemoteInfo& remote)
    : m_remote(remote.isRemote()), m_protocol(remote.protocol()), m_connection(remote.connection()),
      m_port(remote.port()), m_node(remote.node()), m_slave(remote.slave()), m_area(remote.area()),
      m_address(remote.address())
{
}

VariableRemoteInfo mp_VariableRemoteInfo::toObject() const
{
    // A remote record goes through the full constructor. A local one starts from a default object
    // and gets each field assigned, so its protocol, port and address come back as they were
    // written.
    if (m_remote)
        return VariableRemoteInfo(m_protocol, m_connection, m_port, m_node, m_slave, m_area, m_address);
    VariableRemoteInfo remote;
    remote.m_protocol = m_protocol;
    remote.m_connection = m_connection;
    remote.m_port = m_port;
    remote.m_node = m_node;
    remote.m_slave = m_slave;
    remote.m_area = m_area;
    remote.m_address = m_address;
    return remote;
}

void mp_VariableRemoteInfo::msgpack_pack(mp_packer& pk) const
{
    // Eight elements in a fixed order; msgpack_unpack reads them back by the same positions.
    pk.pack_array(8);
    pk.pack(m_remote);
    pk.pack(m_protocol);
    pk.pack(m_connection);
    pk.pack(m_port);
    pk.pack(m_node);
    pk.pack(m_slave);
    pk.pack(m_area);
    pk.pack(m_address);
}

void mp_VariableRemoteInfo::msgpack_unpack(const object& o)
{
    const object* e = array_of(o, 8, "remote record");
    m_remote = as_bool(e[0], "m_remote");
    as_str(e[1], "m_protocol", m_protocol);
    as_str(e[2], "m_connection", m_connection);
    m_port = as_int(e[3], "m_port");
    m_node = as_int(e[4], "m_node");
    m_slave = as_int(e[5], "m_slave");
    m_area = as_int(e[6], "m_area");
    m_address = as_uint(e[7], "m_address");
}

// ---- linear_xform_fields, str_fields

void linear_xform_fields::msgpack_pack(mp_packer& pk) const
{
    // Scale and offset are always written as 64-bit floats, whatever their values.
    pk.pack_array(2);
    pk.pack_float64(linear_unit_scale);
    pk.pack_float64(linear_unit_offset);
}

void linear_xform_fields::msgpack_unpack(const object& o)
{
    const object* e = array_of(o, 2, "linear_xform");
    linear_unit_scale = as_float(e[0], "linear_unit_scale");
    linear_unit_offset = as_float(e[1], "linear_unit_offset");
}

void str_fields::msgpack_pack(mp_packer& pk) const
{
    // Layout: [strKind, maxLength, headReference].
    pk.pack_array(3);
    pk.pack(strKind);
    pk.pack(maxLength);
    pk.pack(headReference);
}

void str_fields::msgpack_unpack(const object& o)
{
    const object* e = array_of(o, 3, "str_f");
    strKind = as_int(e[0], "strKind");
    maxLength = as_int(e[1], "maxLength");
    headReference = as_int(e[2], "headReference");
}

// ---- mp_VariableDescr

mp_VariableDescr::mp_VariableDescr()
    : kind(PLC_UNKNOWN), hasDefault(false), mode(VARIABLE_MODE_RW), decimals(0), hasMin(false), hasMax(false),
      bit(-1), mask(0), shift(0), access(0), refresh(0), refresh_visible(0), do_log(false), hasTransformer(false),
      trace(false)
{
}

mp_VariableDescr::mp_VariableDescr(const VariableDescr& vd)
    : kind(static_cast<int32_t>(vd.kind)), name(vd.name), description(vd.description), defaultValue(vd.defaultValue),
      hasDefault(vd.hasDefault), mode(static_cast<uint32_t>(vd.mode)), decimals(vd.decimals), min(vd.min), max(vd.max),
      minReferenceName(vd.minReferenceName), maxReferenceName(vd.maxReferenceName), hasMin(vd.hasMin),
      hasMax(vd.hasMax), bit(vd.bit), mask(vd.mask), shift(vd.shift), access(vd.access), refresh(vd.refresh),
      refresh_visible(vd.refresh_visible), do_log(vd.do_log), notes(vd.notes), recipes(vd.recipes),
      remote(vd.remote), transformer(vd.transformer), hasTransformer(vd.hasTransformer), trace(vd.trace()),
      native_unit_name(vd.unit()), linear_xform(vd.linearUnitScale(), vd.linearUnitOffset()),
      str_f(static_cast<int32_t>(vd.strKind), vd.maxLength, vd.headReference)
{
    // Choices are converted one by one into their record form; the unit is kept only as name,
    // scale and offset.
    choices.reserve(vd.choices.size());
    for (const VariableDescr::choice_t& choice : vd.choices)
        choices.emplace_back(choice);
}

namespace {

// Both conversions of a descriptor record: members of an rvalue record are moved.
template <typename Record> VariableDescr descr_from_record(Record&& r)
{
    // Starts from a descriptor of the recorded kind. Each value record becomes a VariableValue
    // through toObject before clone takes it in.
    VariableDescr vd(static_cast<plc_kind_t>(r.kind));
    // The record is forwarded once per string member. That is sound although it happens many
    // times: each use moves only the one member it names.
    vd.name = std::forward<Record>(r).name;
    vd.description = std::forward<Record>(r).description;
    vd.defaultValue.clone(r.defaultValue.toObject());
    vd.hasDefault = r.hasDefault;
    vd.mode = static_cast<variable_mode_t>(r.mode);
    vd.decimals = r.decimals;
    vd.min.clone(r.min.toObject());
    vd.max.clone(r.max.toObject());
    vd.minReferenceName = std::forward<Record>(r).minReferenceName;
    vd.maxReferenceName = std::forward<Record>(r).maxReferenceName;
    vd.hasMin = r.hasMin;
    vd.hasMax = r.hasMax;
    vd.bit = r.bit;
    vd.mask = r.mask;
    vd.shift = r.shift;
    vd.access = r.access;
    vd.refresh = r.refresh;
    vd.refresh_visible = r.refresh_visible;
    vd.do_log = r.do_log;
    vd.notes = std::forward<Record>(r).notes;
    vd.recipes = std::forward<Record>(r).recipes;
    vd.remote = r.remote.toObject();
    // The choices are built in a local vector and moved in whole.
    VariableDescr::choices_t choices;
    choices.reserve(r.choices.size());
    for (const mp_choice_t& choice : r.choices)
        choices.push_back(choice.toObject());
    vd.choices = std::move(choices);
    vd.transformer = std::forward<Record>(r).transformer;
    vd.hasTransformer = r.hasTransformer;
    vd.m_trace = r.trace;
    // The unit object is the registered unit of that name, or none; name, scale and offset stay.
    vd.unit(r.native_unit_name, r.linear_xform.linear_unit_scale, r.linear_xform.linear_unit_offset);
    vd.strKind = static_cast<plc_string_kind_t>(r.str_f.strKind);
    vd.maxLength = r.str_f.maxLength;
    vd.headReference = r.str_f.headReference;
    return vd;
}

} // namespace

VariableDescr mp_VariableDescr::toObject() const&
{
    return descr_from_record(*this);
}

VariableDescr mp_VariableDescr::toObject() &&
{
    // Reached through std::move(record).toObject(). The record's strings are moved out, so it must
    // not be read for them afterwards.
    return descr_from_record(std::move(*this));
}

void mp_VariableDescr::msgpack_pack(mp_packer& pk) const
{
    // The fields go in a fixed order, and msgpack_unpack reads the same positions, e[0] to e[29].
    // A field added here must be added there too, at the same place, and N_ELEMENTS changed with
    // it.
    pk.pack_array(N_ELEMENTS);
    pk.pack(kind);
    pk.pack(name);
    pk.pack(description);
    defaultValue.msgpack_pack(pk);
    pk.pack(hasDefault);
    pk.pack(mode);
    pk.pack(decimals);
    min.msgpack_pack(pk);
    max.msgpack_pack(pk);
    pk.pack(minReferenceName);
    pk.pack(maxReferenceName);
    pk.pack(hasMin);
    pk.pack(hasMax);
    pk.pack(bit);
    pk.pack(mask);
    pk.pack(shift);
    pk.pack(access);
    pk.pack(refresh);
    pk.pack(refresh_visible);
    pk.pack(do_log);
    pk.pack(notes);
    pk.pack(recipes);
    remote.msgpack_pack(pk);
    // The choices go as a nested array of choice records, with its length first.
    pk.pack_array(static_cast<uint32_t>(choices.size()));
    for (const mp_choice_t& choice : choices)
        choice.msgpack_pack(pk);
    pk.pack(transformer);
    pk.pack(hasTransformer);
    pk.pack(trace);
    pk.pack(native_unit_name);
    linear_xform.msgpack_pack(pk);
    str_f.msgpack_pack(pk);
}

void mp_VariableDescr::msgpack_unpack(const object& o)
{
    const object* e = array_of(o, N_ELEMENTS, "descriptor record");
    kind = as_int(e[0], "kind");
    // An unknown kind is refused before any other field is read, since the value and shape checks
    // below depend on it.
    if (!is_kind(kind))
        throw std::runtime_error("kind " + std::to_string(kind) + " is not a kind (0..9)");
    // The name is read outside the try block, so that every later error can be prefixed with it;
    // an error in the name itself comes out unprefixed.
    as_str(e[1], "name", name);
    try {
        as_str(e[2], "description", description);
        in_element("defaultValue", [&] { defaultValue.msgpack_unpack(e[3]); });
        hasDefault = as_bool(e[4], "hasDefault");
        mode = as_uint(e[5], "mode");
        decimals = as_int(e[6], "decimals");
        in_element("min", [&] { min.msgpack_unpack(e[7]); });
        in_element("max", [&] { max.msgpack_unpack(e[8]); });
        as_str(e[9], "minReferenceName", minReferenceName);
        as_str(e[10], "maxReferenceName", maxReferenceName);
        hasMin = as_bool(e[11], "hasMin");
        hasMax = as_bool(e[12], "hasMax");
        bit = as_int(e[13], "bit");
        mask = as_uint(e[14], "mask");
        shift = as_int(e[15], "shift");
        access = as_int(e[16], "access");
        refresh = as_int(e[17], "refresh");
        refresh_visible = as_int(e[18], "refresh_visible");
        do_log = as_bool(e[19], "do_log");
        as_str(e[20], "notes", notes);
        if (e[21].type != mtype::ARRAY)
            bad_element("recipes", "an array");
        // The recipes are an array of strings, each read into its slot of the resized vector.
        recipes.resize(e[21].via.array.size);
        for (uint32_t i = 0; i < e[21].via.array.size; ++i)
            as_str(e[21].via.array.ptr[i], "recipes", recipes[i]);
        in_element("remote", [&] { remote.msgpack_unpack(e[22]); });
        if (e[23].type != mtype::ARRAY)
            bad_element("choices", "an array");
        choices.resize(e[23].via.array.size);
        for (uint32_t i = 0; i < e[23].via.array.size; ++i)
            in_element("choices", [&] { choices[i].msgpack_unpack(e[23].via.array.ptr[i]); });
        as_str(e[24], "transformer", transformer);
        hasTransformer = as_bool(e[25], "hasTransformer");
        trace = as_bool(e[26], "trace");
        as_str(e[27], "native_unit_name", native_unit_name);
        in_element("linear_xform", [&] { linear_xform.msgpack_unpack(e[28]); });
        in_element("str_f", [&] { str_f.msgpack_unpack(e[29]); });

        // Gathers the kinds of the record, its default and its limits, the mode, the decimals, the
        // string settings, and each choice's index and kind. check_record_shape then judges the
        // record as a whole.
        RecordShape shape{kind, defaultValue.kind, min.kind, max.kind, mode, decimals, str_f.strKind, str_f.maxLength, {}};
        shape.choices.reserve(choices.size());
        for (const mp_choice_t& choice : choices)
            shape.choices.emplace_back(choice.index, choice.vk.kind);
        check_record_shape(shape);
    } catch (const std::runtime_error& err) {
        // Each runtime error from these fields comes out as, for example, "variable 'x': ..." so
        // the failing record can be found.
        throw std::runtime_error("variable '" + name + "': " + err.what());
    }
}

// ---- mp_VariableBlock

mp_VariableBlock::mp_VariableBlock()
    : start(-1), end(-1), refresh(-1), refresh_visible(-1), refresh_current(-1), index(-1), m_trace(false)
{
}

// maxVariables and session are not part of the record. A rebuilt block gets -1 and 0 from the
// constructor and the member initializer.
mp_VariableBlock::mp_VariableBlock(const VariableBlock& block)
    : start(block.start), end(block.end), refresh(block.refresh), refresh_visible(block.refresh_visible),
      refresh_current(block.refresh_current), index(block.index), m_trace(block.m_trace)
{
}

VariableBlock mp_VariableBlock::toObject() const
{
    // Built without a store; the loader sets dsP before any accessor, each of which asserts it, is
    // called.
    VariableBlock block(nullptr, start, end);
    block.refresh = refresh;
    block.refresh_visible = refresh_visible;
    block.refresh_current = refresh_current;
    block.index = index;
    block.m_trace = m_trace;
    return block;
}

void mp_VariableBlock::msgpack_pack(mp_packer& pk) const
{
    // Layout: [start, end, refresh, refresh_visible, refresh_current, index, m_trace].
    pk.pack_array(7);
    pk.pack(start);
    pk.pack(end);
    pk.pack(refresh);
    pk.pack(refresh_visible);
    pk.pack(refresh_current);
    pk.pack(index);
    pk.pack(m_trace);
}

void mp_VariableBlock::msgpack_unpack(const object& o)
{
    const object* e = array_of(o, 7, "block record");
    start = as_int(e[0], "start");
    end = as_int(e[1], "end");
    refresh = as_int(e[2], "refresh");
    refresh_visible = as_int(e[3], "refresh_visible");
    refresh_current = as_int(e[4], "refresh_current");
    index = as_int(e[5], "index");
    m_trace = as_bool(e[6], "m_trace");
}

// ---- the store's reader and writer

namespace {

// Strings are read in place: the objects only live while the file's bytes do.
bool reference_strings(mtype::object_type, std::size_t, void*)
{
    // Returning true makes the unpacker point string objects into the buffer instead of copying
    // them.
    return true;
}

// A twin read and checked: its bytes, its descriptors with a summary of each record, and the blocks.
struct CompiledConfig {
    // The file is mapped at construction. bytes is declared first, so it is destroyed last, after
    // every member that may point into it.
    explicit CompiledConfig(const std::string& file) : bytes(file) {}

    MappedFile bytes;
    DecodedDescriptors decoded;
    descr_map_t names;   // the descriptors by name, as the registry takes them
    std::vector<mp_VariableBlock> blocks;
};

std::string text(std::string_view view)
{
    return std::string(view);
}

// Everything the records refer to across each other: C- and Z-string runs, limit references and
// blocks must all stay inside the variables, and a block must hold variables the transfer can treat
// alike (one kind, all local or all remote, within one Modbus request). Fills the names of cc on the way.
void check_cross_references(CompiledConfig& cc)
{
    const std::vector<RecordSummary>& rs = cc.decoded.records;
    const size_t n = rs.size();

    for (size_t i = 0; i < n; ++i) {
        // A nonzero nRunVars opens a string run of that many variables, from i to i + nVars - 1.
        // With 10 variables, a run of 4 at index 7 would end at 10, so it is refused.
        const size_t nVars = static_cast<size_t>(rs[i].nRunVars);
        if (nVars == 0)
            continue;
        if (i + nVars > n)
            throw std::runtime_error("variable '" + text(rs[i].name) + "': its string run of " + std::to_string(nVars) +
                                     " variables ends beyond the last variable");
        // Every element of a run must share the kind of its head.
        for (size_t j = i + 1; j < i + nVars; ++j)
            if (rs[j].kind != rs[i].kind)
                throw std::runtime_error("variable '" + text(rs[i].name) + "': element '" + text(rs[j].name) +
                                         "' of its string run is of another kind");
    }

    // One variable per name, as the text reader takes them: twins written before names were checked may
    // hold a name twice.
    const std::vector<VariableDescrSPtr>& descriptors = cc.decoded.descriptors;
    descr_map_t& names = cc.names;
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // emplace fails on a repeated name. The earlier holder is then found by its pointer, so
        // the error can give both indices.
        const auto known = names.emplace(text(rs[i].name), descriptors[i]);
        if (!known.second) {
            const auto first = std::find(descriptors.begin(), descriptors.end(), known.first->second);
            throw std::runtime_error("variable '" + text(rs[i].name) + "' is defined twice (index " +
                                     std::to_string(first - descriptors.begin()) + " and index " +
                                     std::to_string(i) + ")");
        }
    }
    // Limit references are checked only after every name is in the map, so a reference to a later
    // variable is found.
    for (const RecordSummary& r : rs)
        for (const std::string_view ref : {r.minReferenceName, r.maxReferenceName})
            if (!ref.empty() && names.find(text(ref)) == names.end())
                throw std::runtime_error("variable '" + text(r.name) + "': referencing inexistent variable '" +
                                         text(ref) + "'");

    // As the text reader takes them: a twin written before addresses were checked may hold any.
    for (const VariableDescrSPtr& vd : cc.decoded.descriptors) {
        const std::string fault = variable_remote_fault(*vd);
        // An empty fault text means the address is accepted.
        if (!fault.empty())
            throw std::runtime_error("variable '" + vd->name + "' remote address: " + fault);
    }

    // Registers per variable by kind, as the descriptor counts them.
    int registersOf[PLC_STRING + 1];
    for (int k = 0; k <= static_cast<int>(PLC_STRING); ++k)
        registersOf[k] = VariableDescr(static_cast<plc_kind_t>(k)).nRegisters();

    // covered marks each variable that is already in a block, so a second claim on one is an
    // overlap. Variables in no block are allowed.
    std::vector<bool> covered(n, false);
    for (size_t b = 0; b < cc.blocks.size(); ++b) {
        const mp_VariableBlock& block = cc.blocks[b];
        const std::string which = "block " + std::to_string(b);
        // Each block must sit at its own position in the list, since index is read as that
        // position.
        if (block.index != static_cast<int32_t>(b))
            throw std::runtime_error(which + " has index " + std::to_string(block.index));
        // Needs 0 <= start <= end < n; with 10 variables, 8:10 is refused.
        if (block.start < 0 || block.start > block.end || static_cast<size_t>(block.end) >= n)
            throw std::runtime_error(which + " covers " + std::to_string(block.start) + ":" + std::to_string(block.end) +
                                     " outside the " + std::to_string(n) + " variables");
        const RecordSummary& first = rs[static_cast<size_t>(block.start)];
        for (int32_t i = block.start; i <= block.end; ++i) {
            const RecordSummary& r = rs[static_cast<size_t>(i)];
            if (covered[static_cast<size_t>(i)])
                throw std::runtime_error(which + " overlaps another block at variable '" + text(r.name) + "'");
            covered[static_cast<size_t>(i)] = true;
            // Within a block, every variable must match the first one in kind and in being remote
            // or local.
            if (r.kind != first.kind || r.remote != first.remote)
                throw std::runtime_error(which + " mixes variable '" + text(r.name) + "' with '" + text(first.name) +
                                         "' of another kind or place");
        }
        // Computed in 64 bits so that a large block cannot overflow. For a kind of 2 registers, 60
        // variables need 120 and pass, while 63 need 126 and are refused.
        const int64_t registers = static_cast<int64_t>(block.end - block.start + 1) * registersOf[first.kind];
        // Local blocks have no limit. Remote ones are held to the Modbus maximum for one request:
        // 2000 for a bool kind (coils), 125 for the rest (registers).
        if (first.remote && registers > (first.kind == PLC_BOOL ? 2000 : 125))
            throw std::runtime_error(which + " needs " + std::to_string(registers) +
                                     " registers, more than one Modbus request reads");
    }
}

// The twin's own checksum against the CRC of the bytes before it; false, with why, when they differ or
// the file does not end with one.
bool checksum_holds(const char* bytes, size_t size, std::string& why)
{
    std::ostringstream text;
    // The classic locale keeps the hex numbers in the message free of locale formatting.
    text.imbue(std::locale::classic());
    // The caller has checked that the trailer fits. It holds 0xce, msgpack's uint32 marker, then
    // the CRC in big-endian order, as pack_fix_uint32 writes it.
    const unsigned char* tail = reinterpret_cast<const unsigned char*>(bytes + size - BIN_CONFIG_CHECKSUM_SIZE);
    if (tail[0] != 0xceu) {
        why = "does not end with its checksum";
        return false;
    }
    const uint32_t stored = uint32_t(tail[1]) << 24 | uint32_t(tail[2]) << 16 | uint32_t(tail[3]) << 8 | tail[4];
    // The CRC covers every byte before the trailer, the version included, just as _saveConfigBin
    // computes it before appending it.
    const uint32_t computed = crc32c(bytes, size - BIN_CONFIG_CHECKSUM_SIZE);
    if (stored == computed)
        return true;
    text << "fails its checksum (stored 0x" << std::hex << stored << ", computed 0x" << computed
         << "): it was changed after it was written";
    why = text.str();
    return false;
}

// The three objects of the file, every record checked; false, with why, for a twin this reader does
// not take: one of a format version it does not know, or one whose checksum fails.
bool read_compiled_config(CompiledConfig& cc, const std::string& file, std::string& refusal)
{
    // An array or string can never claim more elements or bytes than the file has.
    const char* const bytes = cc.bytes.data();
    size_t size = cc.bytes.size();
    // Caps arrays, maps, strings, binaries and extensions at the file size, and the nesting depth
    // at 16.
    const msgpack::unpack_limit limit(size, size, size, size, size, 16);
    size_t off = 0;

    // A first object that is no version (a changed first byte, an empty or cut file) makes the twin one of
    // an unknown version, as a version this reader does not know does.
    msgpack::object_handle versionH;
    try {
        versionH = msgpack::unpack(bytes, size, off, reference_strings, nullptr, limit);
    } catch (const msgpack::unpack_error&) {
    }
    // After an unpack error the handle is still empty and its object is nil, so the type check
    // below refuses it.
    const object& versionO = versionH.get();
    if (versionO.type != mtype::POSITIVE_INTEGER || versionO.via.u64 > UINT32_MAX) {
        refusal = "has no format version: its first object is not an unsigned 32-bit integer";
        log_err("compiled config '" + file + "' " + refusal);
        return false;
    }
    const uint32_t version = static_cast<uint32_t>(versionO.via.u64);
    // Only these two versions are read. Any other is reported through refusal rather than thrown,
    // so the caller can fall back to the text.
    if (version != BIN_CONFIG_VERSION && version != BIN_CONFIG_VERSION_UNCHECKED) {
        std::ostringstream line;
        line.imbue(std::locale::classic());
        line << "compiled config version 0x" << std::hex << version << " not supported";
        log_err(line.str());
        std::ostringstream why;
        why.imbue(std::locale::classic());
        why << "has format version 0x" << std::hex << version << ", this engine reads versions 0x"
            << BIN_CONFIG_VERSION_UNCHECKED << " and 0x" << BIN_CONFIG_VERSION;
        refusal = why.str();
        return false;
    }
    // Only BIN_CONFIG_VERSION carries a checksum; BIN_CONFIG_VERSION_UNCHECKED is read without
    // one.
    if (version == BIN_CONFIG_VERSION) {
        // Checked before anything is decoded: a changed byte may be any of them.
        if (size < off + BIN_CONFIG_CHECKSUM_SIZE) {
            refusal = "does not end with its checksum";
        } else if (checksum_holds(bytes, size, refusal)) {
            // Dropping the trailer from size keeps the decoders below from taking it as a further
            // object.
            size -= BIN_CONFIG_CHECKSUM_SIZE;
        }
        // refusal comes in empty from the caller, so here it is still empty only when the checksum
        // held.
        if (!refusal.empty()) {
            log_err("compiled config '" + file + "' " + refusal);
            return false;
        }
    }

    // The descriptors and then the block array must fill the rest of the file exactly.
    decode_descriptors(bytes, size, off, cc.decoded);
    const msgpack::object_handle blocksH = msgpack::unpack(bytes, size, off, reference_strings, nullptr, limit);
    // Bytes still left after the blocks would be an object no record accounts for, so they are
    // refused.
    if (off != size)
        throw std::runtime_error(std::to_string(size - off) + " bytes follow the block records");
    // decode_descriptors records its fault instead of throwing. The fault is raised here, once the
    // whole file has parsed.
    if (!cc.decoded.fault.empty())
        throw std::runtime_error(cc.decoded.fault);

    const object& blocksO = blocksH.get();
    if (blocksO.type != mtype::ARRAY)
        throw std::runtime_error("the block records are not an array");
    cc.blocks.resize(blocksO.via.array.size);
    for (uint32_t i = 0; i < blocksO.via.array.size; ++i) {
        try {
            cc.blocks[i].msgpack_unpack(blocksO.via.array.ptr[i]);
        } catch (const std::runtime_error& e) {
            // The error names the position of the failing block record.
            throw std::runtime_error("block record " + std::to_string(i) + ": " + e.what());
        }
    }
    // A structural failure throws, so reaching true means every record and every reference between
    // them holds.
    check_cross_references(cc);
    return true;
}

// A string value of the descriptor takes one more id, as a copy of it takes one: the ids a twin load hands
// out stay those it has always handed out, which the backing file and the string file hold.
void take_copied_string_ids(VariableDescr& vd)
{
    // The default and the two limits are the descriptor's only values that can hold a string.
    for (VariableValue* value : {&vd.defaultValue, &vd.min, &vd.max}) {
        if (value->kind != PLC_STRING)
            continue;
        // The copy takes a new id. The swap gives that id to the descriptor and the old one to the
        // copy, which goes away at the end of the iteration.
        VariableValue copy(*value);
        std::swap(value->v.str_id, copy.v.str_id);
    }
}

} // namespace

DataStore& DataStore::_saveConfigBin(const std::string& pathname)
{
    // The buffer starts at 8 KiB and grows as the records need.
    msgpack::sbuffer buffer(8192);
    mp_packer pk(buffer);
    // The file is laid out as: version, array of descriptor records, array of block records, CRC.
    // The fixed-width uint32 always takes five bytes.
    pk.pack_fix_uint32(BIN_CONFIG_VERSION);
    pk.pack_array(static_cast<uint32_t>(descr_v.size()));
    for (const VariableDescrSPtr& vd : descr_v)
        mp_VariableDescr(*vd).msgpack_pack(pk);
    pk.pack_array(static_cast<uint32_t>(m_vblocks.size()));
    for (const VariableBlockSPtr& block : m_vblocks)
        mp_VariableBlock(*block).msgpack_pack(pk);
    // The CRC of every byte packed so far, written fixed-width as the 0xce trailer that
    // checksum_holds expects.
    pk.pack_fix_uint32(crc32c(buffer.data(), buffer.size()));

    const std::string file = bin_config_pathname(pathname);
    log_out("saving compiled config: '" + file + "'");
    std::string error;
    // A twin that could not be written only costs the next start a text load.
    // Replaced whole: a crash never leaves a truncated twin that, being the newer, would be read on
    // every later start.
    if (!replace_file_contents(file, buffer.data(), buffer.size(), error))
        log_err("WARNING: compiled config not saved: " + error);
    return *this;
}

DataStore& DataStore::_loadConfigBin(const std::string& pathname)
{
    const std::string file = bin_config_pathname(pathname);
    refuse_load_into_filled_store(*this, file);
    log_out("loading compiled config: '" + file + "'");

    // Everything is read and checked before the store changes: a bad twin leaves it as it was.
    // A twin of another version (written by another engine), one changed since it was written, or one whose
    // content is refused is no configuration of this one: the text, when there is one, is, and its load
    // replaces the twin.
    const std::string text = txt_config_pathname(pathname);
    // hasText is false when both paths name the same file, so a refused twin never falls back to
    // itself.
    const bool hasText = text != file && file_exists(text);
    std::unique_ptr<CompiledConfig> cc;
    std::string refusal;
    bool taken = false;
    try {
        cc.reset(new CompiledConfig(file));
        // A refusal returns false, and a malformed twin throws. Both end in the text fallback when
        // a text file exists.
        taken = read_compiled_config(*cc, file, refusal);
    } catch (const std::exception& e) {
        // With no text to fall back to, the error propagates with the file named.
        if (!hasText)
            throw std::runtime_error("compiled config '" + file + "': " + e.what());
        log_err("WARNING: compiled config '" + file + "' refused: " + e.what());
    }
    if (!taken) {
        if (hasText) {
            // The mapped twin is released before the text load begins.
            cc.reset();
            log_out("loading text config '" + text + "' in place of the compiled config");
            return _loadConfigTxt(pathname);
        }
        throw std::runtime_error("compiled config '" + file + "' " + refusal + ", and there is no text config '" +
                                 text + "'");
    }

    _freeStorage();
    m_db_config_pathname = file;
    descr_vector_t& descriptors = cc->decoded.descriptors;
    for (size_t n = 0; n < descriptors.size(); ++n) {
        VariableDescr& vd = *descriptors[n];
        // Each descriptor's index is its position; a block's nVariables counts by these indices.
        vd.index = static_cast<int>(n);
        if (vd.hasTransformer) {
            // Transformer functions are not stored in the twin, so they are looked up by name on
            // each load.
            vd.getter = getValueTransformerGetter(vd.transformer);
            vd.setter = getValueTransformerSetter(vd.transformer);
        }
        take_copied_string_ids(vd);
    }
    // The descriptors and the name map are moved, not copied, into the store.
    _addVariables(std::move(descriptors), std::move(cc->names));
    place_czstring_elements_of_old_twin(*this);
    point_czstring_elements_at_heads(*this);
    // The block records are kept past cc.reset(), which releases the mapped file and the decoded
    // records.
    const std::vector<mp_VariableBlock> blockRecords = std::move(cc->blocks);
    cc.reset();

    log_err("restoring variables blocks");
    log_err("# blocks:" + std::to_string(blockRecords.size()));
    m_vblocks.reserve(m_vblocks.size() + blockRecords.size());
    for (const mp_VariableBlock& blockRecord : blockRecords) {
        VariableBlockSPtr block = std::make_shared<VariableBlock>(blockRecord.toObject());
        // Each block is bound to this store before any accessor runs, since every accessor asserts
        // dsP.
        block->dsP = this;
        m_vblocks.push_back(block);
        log_found_block(*block, false);
    }
    // Each variable covered by a block gets a pointer back to that block.
    for (const VariableBlockSPtr& block : m_vblocks)
        for (int i = block->start; i <= block->end; ++i)
            descr_v[static_cast<size_t>(i)]->m_vblock_ptr = block;
    // A twin written without blocks (tablecompile's) would leave its PLC variables unread: their blocks are
    // detected as a text load detects them, and the twin is written again with them.
    const auto isRemote = [](const VariableDescrSPtr& vd) { return vd->isRemote(); };
    // Detection runs only when the twin holds no blocks at all and at least one variable is
    // remote.
    const bool detect = m_vblocks.empty() && std::any_of(descr_v.begin(), descr_v.end(), isRemote);
    if (detect) {
        log_out("compiled config '" + file + "' holds no blocks: detecting them");
        _detectContiguousBlocks();
    }

    // Limit references are resolved before storage is allocated. Dependents are registered and
    // defaults applied after it.
    resolve_limit_references(*this);
    _allocStorage();
    register_limit_dependents(*this);
    apply_defaults_to_new_values(*this);
    if (detect)
        _saveConfigBin(pathname);
    log_out("loading compiled config COMPLETED: '" + file + "'");
    return *this;
}

} // namespace KRV
