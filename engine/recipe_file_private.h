#ifndef KRV_RECIPE_FILE_PRIVATE_H
#define KRV_RECIPE_FILE_PRIVATE_H

// The recipe file: msgpack arrays back to back, one header record, then one record per variable.
// Format 1.1.0 is written; 1.0.0 and 1.1.0 are read.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include <msgpack.hpp>

#include "types.h"

namespace KRV {

enum RecipeVersion {
    Recipe_Version_Unknown = 0,
    Recipe_Version_1_0_0 = 100,
    Recipe_Version_1_1_0 = 110,
};

static const char* const RECIPE_MAGIC = "RCPMPLOMA";

// A record that does not end within this many bytes cannot be read.
constexpr size_t RECIPE_MAX_RECORD_SIZE = 1023;

struct MPRecipeHeader {
    static constexpr uint32_t N_FIELDS = 9;

    std::string h_magic;
    int32_t v_major;
    int32_t v_minor;
    int32_t v_micro;
    int32_t year;
    int32_t month;
    int32_t day;
    std::string name;
    int32_t size;   // number of variable records that follow

    MPRecipeHeader()
        : h_magic(RECIPE_MAGIC), v_major(0), v_minor(0), v_micro(0), year(0), month(0), day(0), size(0) {}

    // The format number of v_major.v_minor.v_micro; Recipe_Version_Unknown for any other triple.
    RecipeVersion version() const;
    // "x.y.z"
    std::string versionStr() const;

    MSGPACK_DEFINE(h_magic, v_major, v_minor, v_micro, year, month, day, name, size);
};

struct MPVariableBase {};

struct MPVariable_1_0_0 : public MPVariableBase {
    static constexpr uint32_t N_FIELDS = 3;

    std::string name;
    int32_t kind;     // plc_kind_t number
    uint32_t value;   // see v_pack

    MPVariable_1_0_0() : kind(-1), value(0) {}

    MSGPACK_DEFINE(name, kind, value);
};

struct MPVariable_1_1_0 : public MPVariableBase {
    static constexpr uint32_t N_FIELDS = 4;

    std::string name;
    int32_t kind;
    uint32_t value;
    std::string str_value;   // the text of a STRING variable, empty otherwise

    MPVariable_1_1_0() : kind(-1), value(0) {}

    MSGPACK_DEFINE(name, kind, value, str_value);
};

// The `value` field of a record: integers zero- or sign-extended to 32 bits, floats as their
// IEEE-754 single-precision bits.
uint32_t v_pack(bool value);
uint32_t v_pack(int8_t value);
uint32_t v_pack(uint8_t value);
uint32_t v_pack(int16_t value);
uint32_t v_pack(uint16_t value);
uint32_t v_pack(int32_t value);
uint32_t v_pack(uint32_t value);
uint32_t v_pack(plc_float_t value);
plc_float_t v_unpack(uint32_t value);

// The packed size of a default record: the fewest bytes the reader asks for at once
// (19 for the header, 4 for a 1.0.0 record, 5 for a 1.1.0 record).
size_t recipe_entity_min_size(const MPRecipeHeader&);
size_t recipe_entity_min_size(const MPVariable_1_0_0&);
size_t recipe_entity_min_size(const MPVariable_1_1_0&);

// Reads exactly one record from the stream's position, which then stands right after it.
// False when no complete msgpack object arrives within RECIPE_MAX_RECORD_SIZE bytes or before the
// end of the stream, or when the bytes are not msgpack. An object that is not an array of at least
// the record's fields, or whose fields have the wrong types, throws msgpack::type_error; extra
// elements are ignored.
bool stream_read_recipe_entity(MPRecipeHeader& header, std::istream& file);
bool stream_read_recipe_entity(MPVariable_1_0_0& record, std::istream& file);
bool stream_read_recipe_entity(MPVariable_1_1_0& record, std::istream& file);

} // namespace KRV

#endif
