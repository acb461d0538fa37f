// Included first, as an application's file would: what the header brings along is all that is defined here.
#include <KRV/Widgets/GraphPlotter/DataSetIO.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

namespace {

// The Boost tokenizer defines thousands of BOOST_ macros in every file that includes it: it stays in the source.
#if defined(BOOST_VERSION) || defined(BOOST_CONFIG_HPP) || defined(BOOST_TOKEN_FUNCTIONS_JRB120303_HPP_)
constexpr bool BOOST_INCLUDED = true;
#else
constexpr bool BOOST_INCLUDED = false;
#endif

} // namespace

TEST(DataSetIOHeader, KeepsBoostOut)
{
    EXPECT_FALSE(BOOST_INCLUDED);
    // Callers catch reading errors as the standard error they are.
    EXPECT_TRUE((std::is_base_of<std::runtime_error, KRV::Widgets::Plot::DataSetIO::CSVError>::value));
}
