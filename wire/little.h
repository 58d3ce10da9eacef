#pragma once
// Reading little-endian integers off the front of a payload already checked to be long enough.
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace ferrow {

template <class T>
T takeLE(std::string_view& s) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<U>(static_cast<unsigned char>(s[i])) << (8 * i);
  s.remove_prefix(sizeof(T));
  return static_cast<T>(v);
}

}  // namespace ferrow
