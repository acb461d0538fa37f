#include "recipe_file_private.h"

#include <cstring>
#include <istream>

#include "packer_private.h"

namespace KRV {

RecipeVersion MPRecipeHeader::version() const
{
    if (v_major == 1 && v_minor == 0 && v_micro == 0)
        return Recipe_Version_1_0_0;
    if (v_major == 1 && v_minor == 1 && v_micro == 0)
        return Recipe_Version_1_1_0;
    return Recipe_Version_Unknown;
}

std::string MPRecipeHeader::versionStr() const
{
    return std::to_string(v_major) + "." + std::to_string(v_minor) + "." + std::to_string(v_micro);
}

uint32_t v_pack(bool value) { return value ? 1u : 0u; }
uint32_t v_pack(int8_t value) { return static_cast<uint32_t>(static_cast<int32_t>(value)); }
uint32_t v_pack(uint8_t value) { return value; }
uint32_t v_pack(int16_t value) { return static_cast<uint32_t>(static_cast<int32_t>(value)); }
uint32_t v_pack(uint16_t value) { return value; }
uint32_t v_pack(int32_t value) { return static_cast<uint32_t>(value); }
uint32_t v_pack(uint32_t value) { return value; }
uint32_t v_pack(plc_float_t value) { return pack754_32(value); }
plc_float_t v_unpack(uint32_t value) { return unpack754_32(value); }

namespace {

template <typename Record> size_t packed_default_size()
{
    msgpack::sbuffer buf;
    msgpack::pack(buf, Record());
    return buf.size();
}

// No element of a record that fits RECIPE_MAX_RECORD_SIZE can exceed these; without them a few
// hostile bytes announcing a huge array would make the unpacker allocate room for all its elements.
// Records are flat arrays; the depth only has to leave room for a nested element to be rejected as
// a type error rather than parsed without bound.
const msgpack::unpack_limit RECORD_LIMITS(RECIPE_MAX_RECORD_SIZE, RECIPE_MAX_RECORD_SIZE / 2,
                                          RECIPE_MAX_RECORD_SIZE, RECIPE_MAX_RECORD_SIZE,
                                          RECIPE_MAX_RECORD_SIZE, 8);

// Strings are copied into the object's zone: the object outlives the unpacker that read it.
bool copy_all(msgpack::type::object_type, std::size_t, void*)
{
    return false;
}

// Next complete object of the stream, grown from min bytes one byte at a time.
bool read_object(msgpack::object_handle& oh, std::istream& file, size_t min)
{
    msgpack::unpacker unpacker(&copy_all, nullptr, RECIPE_MAX_RECORD_SIZE + 1, RECORD_LIMITS);
    size_t fed = 0;
    for (size_t l = min; l <= RECIPE_MAX_RECORD_SIZE; l++) {
        const size_t want = l - fed;
        unpacker.reserve_buffer(want);
        file.read(unpacker.buffer(), static_cast<std::streamsize>(want));
        const size_t got = static_cast<size_t>(file.gcount());
        if (got < want)
            return false;
        unpacker.buffer_consumed(got);
        fed = l;
        try {
            if (!unpacker.next(oh))
                continue;
        } catch (const msgpack::unpack_error&) {
            return false;   // not msgpack, or beyond the limits: no record here
        }
        // An object shorter than min: give back the bytes that belong to the next record.
        const size_t rest = unpacker.nonparsed_size();
        if (rest > 0) {
            file.clear();
            file.seekg(-static_cast<std::streamoff>(rest), std::ios::cur);
            if (!file)
                return false;
        }
        return true;
    }
    return false;
}

template <typename Record> bool read_entity(Record& record, std::istream& file)
{
    msgpack::object_handle oh;
    if (!read_object(oh, file, recipe_entity_min_size(record)))
        return false;
    const msgpack::object& obj = oh.get();
    // Missing fields would silently keep their defaults (an empty name, a zero value).
    if (obj.type != msgpack::type::ARRAY || obj.via.array.size < Record::N_FIELDS)
        throw msgpack::type_error();
    Record converted;
    obj.convert(converted);
    record = converted;
    return true;
}

} // namespace

size_t recipe_entity_min_size(const MPRecipeHeader&)
{
    static const size_t size = packed_default_size<MPRecipeHeader>();
    return size;
}

size_t recipe_entity_min_size(const MPVariable_1_0_0&)
{
    static const size_t size = packed_default_size<MPVariable_1_0_0>();
    return size;
}

size_t recipe_entity_min_size(const MPVariable_1_1_0&)
{
    static const size_t size = packed_default_size<MPVariable_1_1_0>();
    return size;
}

bool stream_read_recipe_entity(MPRecipeHeader& header, std::istream& file)
{
    return read_entity(header, file);
}

bool stream_read_recipe_entity(MPVariable_1_0_0& record, std::istream& file)
{
    return read_entity(record, file);
}

bool stream_read_recipe_entity(MPVariable_1_1_0& record, std::istream& file)
{
    return read_entity(record, file);
}

} // namespace KRV
