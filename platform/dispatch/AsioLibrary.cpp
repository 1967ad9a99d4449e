// Asio's and Beast's compiled parts, built once here instead of in every file that includes
// their headers (BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION are set
// for the whole project).
#include <utility>  // before Asio in C++20

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
