// tools/zupmon/web_assets.h: the web console's page and its assets, compiled into zupmon.
#pragma once

#include <string_view>

namespace zup {

struct WebAsset {
  std::string_view path;         // as requested: "/console.js"
  std::string_view contentType;
  std::string_view body;
};

// The asset at `path` ("/" is the page); nullptr when there is none.
const WebAsset* findWebAsset(std::string_view path);

}  // namespace zup
