// The "latest" answer as it comes off the network, before and after the signature check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ferrow::Client c = [] {
    ferrow::Client x;
    x.Origin = "https://u.example.org";
    // RFC 8032's first test key.
    x.Key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    x.Track = "stable";
    x.Platform = "linux";
    x.Current = "1.0.0";
    return x;
  }();
  (void)ferrow::readStatement(std::string_view(reinterpret_cast<const char*>(data), size), c);
  return 0;
}
