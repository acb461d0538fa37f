#ifndef KRV_TEST_VALUE_STORE_FIXTURE_H
#define KRV_TEST_VALUE_STORE_FIXTURE_H

// A store built from descriptors made in the test, with its value arrays on the heap (no backing file).

#include <memory>
#include <string>
#include <vector>

#include "engine.h"

namespace KRV {
namespace test {

class ValueStoreBuilder {
public:
    // Appends a variable; the reference stays valid while the builder lives.
    VariableDescr& add(plc_kind_t kind, const std::string& name)
    {
        m_descrs.emplace_back(new VariableDescr(kind));
        VariableDescr& vd = *m_descrs.back();
        vd.index = static_cast<int>(m_descrs.size()) - 1;
        vd.name = name;
        return vd;
    }

    // A C-string head and its elements (name__1, name__2, ...), as the configuration loader makes them.
    VariableDescr& addCString(plc_kind_t kind, const std::string& name, int maxLength,
                              plc_string_kind_t strKind = PLC_CSTRING)
    {
        VariableDescr& head = add(kind, name);
        head.strKind = strKind;
        head.maxLength = maxLength;
        const int headIndex = head.index;
        const int nVars = head.CZStringNVars();
        for (int j = 1; j < nVars; j++) {
            VariableDescr& element = add(kind, name + "__" + std::to_string(j));
            element.strKind = strKind;
            element.maxLength = maxLength;
            element.headReference = headIndex;
        }
        return *m_descrs[headIndex];
    }

    std::unique_ptr<DataStore> build() const
    {
        std::unique_ptr<DataStore> ds(new DataStore());
        ds->backingStore(false);
        for (const std::unique_ptr<VariableDescr>& vd : m_descrs)
            ds->addVariable(*vd);
        ds->_allocStorage();
        return ds;
    }

private:
    std::vector<std::unique_ptr<VariableDescr>> m_descrs;
};

} // namespace test
} // namespace KRV

#endif
