/*
 * Builds, for each value text, a recipe file holding only this variable, packed with msgpack, and
 * later applies it to a DataStore through loadRecipe under the recipe name RAW_WRITES_RECIPE. The
 * constructor fixes the folder, the name and the kind. prepare writes each distinct value once and
 * records its path in m_files. write only looks that path up, so a value must be prepared before
 * it is written.
 */
#include "raw_writes.h"

#include <stdexcept>

#include <msgpack.hpp>

#include "config_files.h"
#include "recipe_file_private.h"

namespace krvtest {

const char* const RAW_WRITES_RECIPE = "raw";

RawWrites::RawWrites(const std::string& dir, const std::string& name, KRV::plc_kind_t kind)
    : m_dir(dir), m_name(name), m_kind(kind)
{
    // prepare encodes only a string or an int32, so any other kind is refused here.
    if (m_kind != KRV::PLC_I32 && m_kind != KRV::PLC_STRING)
        throw std::invalid_argument("raw writes of variable '" + m_name + "': I32 or STRING only");
}

void RawWrites::prepare(const std::string& text)
{
    // A value prepared a second time keeps its first file.
    if (m_files.count(text) != 0)
        return;
    KRV::MPRecipeHeader header;
    header.v_major = 1;
    header.v_minor = 1;
    header.name = RAW_WRITES_RECIPE;
    header.size = 1;
    KRV::MPVariable_1_1_0 record;
    record.name = m_name;
    record.kind = static_cast<int32_t>(m_kind);
    if (m_kind == KRV::PLC_STRING)
        record.str_value = text;
    else
        record.value = KRV::v_pack(static_cast<int32_t>(std::stol(text)));
    msgpack::sbuffer buf;
    msgpack::pack(buf, header);
    msgpack::pack(buf, record);
    // Files are numbered by how many exist already: for variable "x", the first value goes to
    // dir/x-0.rcp and the second to dir/x-1.rcp.
    const std::string path = m_dir + "/" + m_name + "-" + std::to_string(m_files.size()) + ".rcp";
    write_file(path, std::string(buf.data(), buf.size()));
    m_files[text] = path;
}

bool RawWrites::write(KRV::DataStore& ds, const std::string& text) const
{
    const auto file = m_files.find(text);
    if (file == m_files.end())
        throw std::logic_error("raw write of '" + text + "' to variable '" + m_name + "' was not prepared");
    return ds.loadRecipe(file->second, RAW_WRITES_RECIPE);
}

} // namespace krvtest
