/*
 * Decodes the descriptor records of a compiled twin while msgpack-c parses them, with no object
 * tree. Each visit_ callback wraps its scalar or container header in a msgpack::object and hands
 * it to take(), which reads it according to the frame on top of m_frames. Starting an array that
 * the format expects pushes a frame, end_array_item advances that frame's item index, and
 * end_array calls close(), which moves what the container held into the current descriptor and
 * pops the frame. Per-record state in the m_ fields is reset at each record's kind element, then
 * checked and applied when the record closes. The first reading fault is kept with its location
 * and later elements are only parsed, while msgpack's size, depth and byte faults are thrown out
 * of decode_descriptors.
 */
#include "config_bin_decode_private.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

#include <msgpack.hpp>

#include "config_bin_private.h"
#include "config_bin_elements_private.h"
#include "linear_unit_private.h"

namespace KRV {

using namespace twin;

namespace {

using msgpack::object;
namespace mtype = msgpack::type;

// The unpack limits of the twin reader: depth 16, and no array, map, text or blob larger than the file.
const size_t MAX_DEPTH = 16;
// The least a descriptor record takes: an array 16 header and thirty one-byte elements.
const size_t MIN_RECORD_BYTES = 33;

// The containers of the format, each with the element that holds it as its faults name it.
enum class Node { Records, Record, Value, Recipes, Remote, Choices, Choice, Linear, StrF };

// One open container on the decoder's stack; at counts the items of that container already ended,
// so it is the index of the item being read.
struct Frame {
    Node node;
    uint32_t at;          // the element being read
    const char* element;  // the element's name in the faults of what it holds; null for none
};

// Which value a value record fills.
enum class ValueOf { Default, Min, Max, Choice };

class DescriptorDecoder {
public:
    // limit is the file's size, and any array, map, text, blob or extension longer than it is
    // refused; the unit of the empty name is fetched once here for close().
    DescriptorDecoder(size_t limit, DecodedDescriptors& out)
        : m_limit(limit), m_out(out), m_empty_name_unit(DisplayUnitManager::Get(std::string()))
    {
    }

    // ---- msgpack-c's visitor interface
    bool visit_nil() { return element(typed(mtype::NIL)); }
    bool visit_boolean(bool v)
    {
        object o = typed(mtype::BOOLEAN);
        o.via.boolean = v;
        return element(o);
    }
    bool visit_positive_integer(uint64_t v)
    {
        object o = typed(mtype::POSITIVE_INTEGER);
        o.via.u64 = v;
        return element(o);
    }
    bool visit_negative_integer(int64_t v)
    {
        object o = typed(mtype::NEGATIVE_INTEGER);
        o.via.i64 = v;
        return element(o);
    }
    bool visit_float32(float v)
    {
        object o = typed(mtype::FLOAT32);
        // A float32 is widened into f64, the field as_float reads for both float types.
        o.via.f64 = v;
        return element(o);
    }
    bool visit_float64(double v)
    {
        object o = typed(mtype::FLOAT64);
        o.via.f64 = v;
        return element(o);
    }
    bool visit_str(const char* v, uint32_t size)
    {
        // Size checks throw before element() and outside guarded, so msgpack's overflows leave the
        // parse instead of becoming the kept fault.
        if (size > m_limit)
            throw msgpack::str_size_overflow("str size overflow");
        object o = typed(mtype::STR);
        o.via.str.ptr = v;
        o.via.str.size = size;
        return element(o);
    }
    bool visit_bin(const char* v, uint32_t size)
    {
        if (size > m_limit)
            throw msgpack::bin_size_overflow("bin size overflow");
        object o = typed(mtype::BIN);
        o.via.bin.ptr = v;
        o.via.bin.size = size;
        return element(o);
    }
    bool visit_ext(const char* v, uint32_t size)
    {
        if (size > m_limit)
            throw msgpack::ext_size_overflow("ext size overflow");
        object o = typed(mtype::EXT);
        o.via.ext.ptr = v;
        // The visitor's size counts the extension's type byte and the object's size counts only
        // the data after it; a size of 0 stays 0 instead of wrapping around.
        o.via.ext.size = size > 0 ? size - 1 : 0;
        return element(o);
    }
    bool start_array(uint32_t n)
    {
        if (n > m_limit)
            throw msgpack::array_size_overflow("array size overflow");
        // The depth check comes first and throws out of the parse; the header then goes through
        // element() like a scalar, with a null item pointer because no items are collected.
        open();
        object o = typed(mtype::ARRAY);
        o.via.array.size = n;
        o.via.array.ptr = nullptr;
        return element(o);
    }
    bool start_array_item() { return true; }
    bool end_array_item()
    {
        // A nested container has already closed and popped its own frame when its item ends, so
        // this advances the container that holds the item; after a fault the frames no longer
        // move.
        if (m_fault.empty())
            ++m_frames.back().at;
        return true;
    }
    bool end_array()
    {
        // m_open falls even after a fault, so the depth limit keeps counting the real nesting.
        --m_open;
        if (m_fault.empty())
            guarded([this] { close(); });
        return true;
    }
    bool start_map(uint32_t n)
    {
        if (n > m_limit)
            throw msgpack::map_size_overflow("map size overflow");
        open();
        object o = typed(mtype::MAP);
        o.via.map.size = n;
        o.via.map.ptr = nullptr;
        return element(o);   // no element of the format is a map: a fault
    }
    bool start_map_key() { return true; }
    bool end_map_key() { return true; }
    bool start_map_value() { return true; }
    bool end_map_value() { return true; }
    bool end_map()
    {
        // Maps only count toward the depth limit here.
        --m_open;
        return true;
    }
    // Thrown rather than returned, so the caller of decode_descriptors sees msgpack's own fault
    // types.
    void parse_error(size_t, size_t) { throw msgpack::parse_error("parse error"); }
    void insufficient_bytes(size_t, size_t) { throw msgpack::insufficient_bytes("insufficient bytes"); }

    const std::string& fault() const { return m_fault; }

private:
    static object typed(mtype::object_type type)
    {
        object o;
        o.type = type;
        return o;
    }

    void open()
    {
        if (m_open >= MAX_DEPTH)
            throw msgpack::depth_size_overflow("depth size overflow");
        ++m_open;
    }

    // A new frame starts at item 0; element names the field in faults of everything read inside
    // it.
    void push(Node node, const char* element = nullptr) { m_frames.push_back(Frame{node, 0, element}); }

    // Runs f; a fault it raises is kept, with the records and elements that hold it, and ends the decoding
    // (the rest of the object is only parsed).
    template <typename F> void guarded(F f)
    {
        // Only runtime_error is kept, prefixed with where() while the failing container's frame is
        // still on the stack.
        try {
            f();
        } catch (const std::runtime_error& e) {
            m_fault = where() + e.what();
        }
    }

    bool element(const object& o)
    {
        // Once a fault is kept, later elements are still parsed so msgpack can check them, but
        // they are not read.
        if (m_fault.empty())
            guarded([&] { take(o); });
        return true;
    }

    // Walks the frames outermost first. Example: a kind of 300 in the value of choice 1 of record
    // 4, variable 'x', gives "descriptor record 4: variable 'x': element 'choices': element 'vk':
    // value kind 300 is not a kind (0..9)". The name appears only once the Record frame is past
    // item 1, the name element.
    std::string where() const
    {
        std::string text;
        for (const Frame& f : m_frames) {
            if (f.node == Node::Records)
                text += "descriptor record " + std::to_string(f.at) + ": ";
            else if (f.node == Node::Record && f.at > 1)
                text += "variable '" + m_out.descriptors.back()->name + "': ";
            if (f.element != nullptr)
                text += std::string("element '") + f.element + "': ";
        }
        return text;
    }

    void take(const object& o);
    void takeRecordElement(const object& o, uint32_t at);
    void openValue(const object& o, ValueOf target, const char* element);
    void close();

    // The descriptor of the record being read, pushed at its element 0 and only valid after that.
    VariableDescr& vd() { return *m_out.descriptors.back(); }

    size_t m_limit;
    DecodedDescriptors& m_out;
    const DisplayUnitPtr m_empty_name_unit;
    // Empty until the first fault; once set it is never replaced.
    std::string m_fault;
    size_t m_open = 0;   // containers open, at any depth
    // Outermost first: Records, then Record, then any nested container.
    std::vector<Frame> m_frames;

    // The parts of the record being read that are set on the descriptor once complete.
    RecordShape m_shape;
    RecordSummary m_summary;
    mp_VariableValue m_value;
    // Set by openValue, so that close() knows where a finished value goes.
    ValueOf m_value_of = ValueOf::Default;
    mp_VariableRemoteInfo m_remote;
    std::vector<std::string> m_recipes;
    VariableDescr::choices_t m_choices;
    // Parts of the choice being read, combined when its Choice frame closes.
    int32_t m_choice_index = 0;
    VariableValue m_choice_value;
    std::string m_choice_text;
    linear_xform_fields m_linear;
    str_fields m_str;
    // Kept until the record closes, because the scale and offset of element 28 come after it.
    std::string m_unit;
};

void DescriptorDecoder::take(const object& o)
{
    // The first element is the top-level array itself.
    if (m_frames.empty()) {
        if (o.type != mtype::ARRAY)
            throw std::runtime_error("the descriptor records are not an array");
        if (o.via.array.size > static_cast<uint32_t>(INT32_MAX))
            throw std::runtime_error("too many descriptor records");
        // Room for no more records than the file can hold, whatever the array claims: each record takes
        // MIN_RECORD_BYTES at least, the last one read may be cut short.
        const size_t room = std::min<size_t>(o.via.array.size, m_limit / MIN_RECORD_BYTES + 1);
        // Example: a 1000-byte file that claims 5000 records gets room for min(5000, 1000 / 33 +
        // 1) = 31 descriptors; the second argument is whether room equals the claimed count.
        m_out.arena = std::make_shared<DescriptorArena>(room, room == o.via.array.size);
        m_out.descriptors.reserve(room);
        // Summaries reserve the claimed count, which start_array has already bounded by the file
        // size.
        m_out.records.reserve(o.via.array.size);
        push(Node::Records);
        return;
    }
    Frame& f = m_frames.back();
    switch (f.node) {
    case Node::Records:
        // Every record must have exactly the fixed element count.
        array_of(o, mp_VariableDescr::N_ELEMENTS, "descriptor record");
        push(Node::Record);
        return;
    case Node::Record:
        takeRecordElement(o, f.at);
        return;
    case Node::Value:
        // A value record is its kind followed by its payload, and the payload is read against the
        // kind already taken.
        if (f.at == 0) {
            m_value.kind = value_kind(o);
        } else {
            value_payload(m_value.kind, o, m_value.payload, m_value.str);
        }
        return;
    case Node::Recipes:
        // Each recipe is appended first, so that as_str writes into it in place.
        m_recipes.emplace_back();
        as_str(o, "recipes", m_recipes.back());
        return;
    case Node::Remote:
        switch (f.at) {
        case 0: m_remote.m_remote = as_bool(o, "m_remote"); break;
        case 1: as_str(o, "m_protocol", m_remote.m_protocol); break;
        case 2: as_str(o, "m_connection", m_remote.m_connection); break;
        case 3: m_remote.m_port = as_int(o, "m_port"); break;
        case 4: m_remote.m_node = as_int(o, "m_node"); break;
        case 5: m_remote.m_slave = as_int(o, "m_slave"); break;
        case 6: m_remote.m_area = as_int(o, "m_area"); break;
        // Reached only for index 7, because array_of fixed the remote record at 8 elements.
        default: m_remote.m_address = as_uint(o, "m_address"); break;
        }
        return;
    case Node::Choices:
        // Each choice is an array of an index, a value record and a text.
        in_element("choices", [&] { array_of(o, 3, "choice record"); });
        push(Node::Choice, "choices");
        return;
    case Node::Choice:
        switch (f.at) {
        case 0: m_choice_index = as_int(o, "index"); break;
        // The choice's value record gets its own Value frame, and close() leaves its result in
        // m_choice_value.
        case 1: openValue(o, ValueOf::Choice, "vk"); break;
        default: as_str(o, "text", m_choice_text); break;
        }
        return;
    // Item 0 is the scale and item 1 the offset.
    case Node::Linear:
        (f.at == 0 ? m_linear.linear_unit_scale : m_linear.linear_unit_offset) =
            as_float(o, f.at == 0 ? "linear_unit_scale" : "linear_unit_offset");
        return;
    case Node::StrF:
        switch (f.at) {
        case 0: m_str.strKind = as_int(o, "strKind"); break;
        case 1: m_str.maxLength = as_int(o, "maxLength"); break;
        // Index 2, the last of the three str_f items.
        default: m_str.headReference = as_int(o, "headReference"); break;
        }
        return;
    }
}

void DescriptorDecoder::openValue(const object& o, ValueOf target, const char* element)
{
    // m_value is reset, so a kind from an earlier value cannot carry over into this one.
    in_element(element, [&] { array_of(o, 2, "value record"); });
    m_value = mp_VariableValue();
    m_value_of = target;
    push(Node::Value, element);
}

std::string_view text_of(const object& o)
{
    // A view of the text bytes in the parsed buffer, valid only as long as that buffer lives.
    return std::string_view(o.via.str.ptr, o.via.str.size);
}

void DescriptorDecoder::takeRecordElement(const object& o, uint32_t at)
{
    // Element 0, the kind, starts a record: the descriptor is created here and every per-record
    // part is reset, so each later element finds them in a known state.
    if (at == 0) {
        const int32_t kind = as_int(o, "kind");
        if (!is_kind(kind))
            throw std::runtime_error("kind " + std::to_string(kind) + " is not a kind (0..9)");
        // The capacity is the room set at the top level, so a file that claims more records than
        // its bytes can hold faults here instead of growing the arena.
        if (m_out.arena->full())
            throw std::runtime_error("more records than the file has bytes for");
        m_out.descriptors.push_back(make_descriptor(m_out.arena, static_cast<plc_kind_t>(kind)));
        // The value kinds start from the variable's kind and are replaced as each value record
        // closes.
        m_shape = RecordShape{kind, kind, limit_kind(kind), limit_kind(kind), VARIABLE_MODE_RW, 0, 0, 0, {}};
        m_summary = RecordSummary{static_cast<plc_kind_t>(kind), false, 0, {}, {}, {}};
        m_choices.clear();
        m_recipes.clear();
        m_linear = linear_xform_fields();
        m_str = str_fields();
        return;
    }
    VariableDescr& d = vd();
    std::string text;
    switch (at) {
    case 1:
        as_str(o, "name", d.name);
        // The summary keeps a view of the name bytes instead of a copy.
        m_summary.name = text_of(o);
        break;
    case 2: as_str(o, "description", d.description); break;
    case 3: openValue(o, ValueOf::Default, "defaultValue"); break;
    case 4: d.hasDefault = as_bool(o, "hasDefault"); break;
    case 5:
        // The raw mode is kept in the shape so that check_record_shape can check its range at
        // close.
        m_shape.mode = as_uint(o, "mode");
        d.mode = static_cast<variable_mode_t>(m_shape.mode);
        break;
    case 6:
        m_shape.decimals = as_int(o, "decimals");
        d.decimals = m_shape.decimals;
        break;
    case 7: openValue(o, ValueOf::Min, "min"); break;
    case 8: openValue(o, ValueOf::Max, "max"); break;
    case 9:
        as_str(o, "minReferenceName", text);
        d.minReferenceName = std::move(text);
        m_summary.minReferenceName = text_of(o);
        break;
    case 10:
        as_str(o, "maxReferenceName", text);
        d.maxReferenceName = std::move(text);
        m_summary.maxReferenceName = text_of(o);
        break;
    case 11: d.hasMin = as_bool(o, "hasMin"); break;
    case 12: d.hasMax = as_bool(o, "hasMax"); break;
    case 13: d.bit = as_int(o, "bit"); break;
    case 14: d.mask = as_uint(o, "mask"); break;
    case 15: d.shift = as_int(o, "shift"); break;
    case 16: d.access = as_int(o, "access"); break;
    case 17: d.refresh = as_int(o, "refresh"); break;
    case 18: d.refresh_visible = as_int(o, "refresh_visible"); break;
    case 19: d.do_log = as_bool(o, "do_log"); break;
    case 20:
        as_str(o, "notes", text);
        d.notes = std::move(text);
        break;
    case 21:
        // Only the array type is checked here; each recipe is read by the Recipes frame.
        if (o.type != mtype::ARRAY)
            bad_element("recipes", "an array");
        push(Node::Recipes);
        break;
    case 22:
        in_element("remote", [&] { array_of(o, 8, "remote record"); });
        m_remote = mp_VariableRemoteInfo();
        push(Node::Remote, "remote");
        break;
    case 23:
        if (o.type != mtype::ARRAY)
            bad_element("choices", "an array");
        // The count has already been bounded by the file size in start_array.
        m_choices.reserve(o.via.array.size);
        push(Node::Choices);
        break;
    case 24:
        as_str(o, "transformer", text);
        d.transformer = std::move(text);
        break;
    case 25: d.hasTransformer = as_bool(o, "hasTransformer"); break;
    case 26: d.m_trace = as_bool(o, "trace"); break;
    // The unit is resolved only at close, after its scale and offset have been read.
    case 27: as_str(o, "native_unit_name", m_unit); break;
    case 28:
        in_element("linear_xform", [&] { array_of(o, 2, "linear_xform"); });
        push(Node::Linear, "linear_xform");
        break;
    // Every later index is str_f.
    default:
        in_element("str_f", [&] { array_of(o, 3, "str_f"); });
        push(Node::StrF, "str_f");
        break;
    }
}

// The end of a container: what it held goes to the descriptor.
void DescriptorDecoder::close()
{
    // The frame stays on the stack until the end, so where() still names this container if a check
    // below throws.
    const Frame f = m_frames.back();
    switch (f.node) {
    case Node::Records:
        // A variable may name a linear unit that a later record's scale and offset make.
        for (const VariableDescrSPtr& d : m_out.descriptors)
            if (!d->unitPtr() && !d->unit().empty())
                d->unit(std::string(d->unit()), d->linearUnitScale(), d->linearUnitOffset());
        break;
    case Node::Record: {
        VariableDescr& d = vd();
        // Moved out and then reset, so the next record starts from empty containers.
        d.choices = std::move(m_choices);
        m_choices = VariableDescr::choices_t();
        d.recipes = std::move(m_recipes);
        m_recipes = std::vector<std::string>();
        d.strKind = static_cast<plc_string_kind_t>(m_str.strKind);
        d.maxLength = m_str.maxLength;
        d.headReference = m_str.headReference;
        m_shape.strKind = m_str.strKind;
        m_shape.maxLength = m_str.maxLength;
        // Throws inside guarded, and the fault then names this record's variable.
        check_record_shape(m_shape);
        // Most variables have no unit: the empty name was looked up once.
        if (m_unit.empty() && !m_empty_name_unit) {
            d.m_linear_unit_scale = m_linear.linear_unit_scale;
            d.m_linear_unit_offset = m_linear.linear_unit_offset;
        } else {
            // A configured linear unit is made from its stored scale and offset, as the text reader makes it,
            // when this process has not met it yet; any other unit is the registered unit of its name, or none.
            const double scale = m_linear.linear_unit_scale;
            const double offset = m_linear.linear_unit_offset;
            if (is_configured_linear_unit(m_unit, scale, offset)) {
                // Checked before registering, so a scale that is zero or not finite never becomes
                // a unit.
                if (!linear_unit_usable(scale, offset))
                    throw std::runtime_error("the linear unit '" + m_unit +
                                             "' cannot convert (the scale must be finite and not 0)");
                configured_linear_unit(m_unit, scale, offset);
            }
            d.unit(m_unit, scale, offset);
        }
        // Summaries are pushed only for completed records, in order.
        m_summary.remote = d.remote.isRemote();
        // Example: a C- or Z-string that heads its run (headReference below 0) records
        // CZStringNVars(), and every other record records 0.
        m_summary.nRunVars = d.headReference < 0 && d.isCZString() ? d.CZStringNVars() : 0;
        m_out.records.push_back(m_summary);
        break;
    }
    case Node::Value: {
        // Converted once, then cloned into the target that openValue chose.
        const VariableValue value = m_value.toObject();
        switch (m_value_of) {
        case ValueOf::Default:
            m_shape.defaultKind = m_value.kind;
            vd().defaultValue.clone(value);
            break;
        case ValueOf::Min:
            m_shape.minKind = m_value.kind;
            vd().min.clone(value);
            break;
        case ValueOf::Max:
            m_shape.maxKind = m_value.kind;
            vd().max.clone(value);
            break;
        case ValueOf::Choice:
            m_choice_value.clone(value);
            break;
        }
        break;
    }
    case Node::Recipes:
    case Node::Choices:
    case Node::Linear:
    case Node::StrF:
        break;
    case Node::Remote:
        vd().remote = m_remote.toObject();
        break;
    case Node::Choice:
        // The index and kind go to the shape for the order and kind checks at record close.
        m_shape.choices.emplace_back(m_choice_index, m_choice_value.kind);
        m_choices.emplace_back(m_choice_index, m_choice_value, m_choice_text);
        break;
    }
    m_frames.pop_back();
}

} // namespace

void decode_descriptors(const char* data, size_t size, size_t& off, DecodedDescriptors& out)
{
    // The file's size is the limit for every length, as in an unpack of the same file.
    DescriptorDecoder decoder(size, out);
    // msgpack::parse moves off past the array; its exceptions propagate, and out.fault is then
    // left as it was.
    msgpack::parse(data, size, off, decoder);
    // Empty when every record was read without a fault.
    out.fault = decoder.fault();
}

} // namespace KRV
